/*
 * Writes and reads the public key file as one fixed layout, so parsing checks the total length,
 * the header and the final line feed before decoding the hex between them.
 */
#include "PublicKeyFile.h"

#include <stdexcept>

#include "Hex.h"

namespace zendral {

namespace {
constexpr std::string_view kPublicHeader = "zendral-public-key 1\n04";
}  // namespace

std::string FormatPublicKeyFile(const PublicKeyPoint& key) {
    return std::string(kPublicHeader) + ToHex(key.data(), key.size()) + "\n";
}

PublicKeyPoint ParsePublicKeyFile(std::string_view text) {
    const std::size_t hexSize = 2 * std::tuple_size_v<PublicKeyPoint>;
    // The only length accepted is 23 + 128 + 1 = 152, so CRLF line ends are refused; testing it
    // first also keeps back() off an empty text.
    if (text.size() != kPublicHeader.size() + hexSize + 1 || text.substr(0, kPublicHeader.size()) != kPublicHeader ||
        text.back() != '\n')
        throw std::runtime_error("not a public key file");
    const auto key = ArrayFromHex<std::tuple_size_v<PublicKeyPoint>>(text.substr(kPublicHeader.size(), hexSize));
    if (!key) throw std::runtime_error("not a public key file");
    return *key;
}

}  // namespace zendral
