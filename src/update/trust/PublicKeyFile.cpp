#include "PublicKeyFile.h"

#include <stdexcept>

namespace zendral {

namespace {
constexpr std::string_view kPublicHeader = "zendral-public-key 1\n04";
}  // namespace

std::string FormatPublicKeyFile(const PublicKeyPoint& key) {
    return std::string(kPublicHeader) + ToHex(key.data(), key.size()) + "\n";
}

PublicKeyPoint ParsePublicKeyFile(std::string_view text) {
    const std::size_t hexSize = 2 * std::tuple_size_v<PublicKeyPoint>;
    if (text.size() != kPublicHeader.size() + hexSize + 1 || text.substr(0, kPublicHeader.size()) != kPublicHeader ||
        text.back() != '\n')
        throw std::runtime_error("not a public key file");
    PublicKeyPoint key{};
    const std::string_view hex = text.substr(kPublicHeader.size(), hexSize);
    for (std::size_t i = 0; i < key.size(); ++i) {
        const auto value = [&](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            throw std::runtime_error("not a public key file");
        };
        key[i] = static_cast<std::uint8_t>(value(hex[2 * i]) * 16 + value(hex[2 * i + 1]));
    }
    return key;
}

}  // namespace zendral
