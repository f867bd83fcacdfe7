/*
 * Converts text between UTF-8 and one numbered code page through iconv. Both directions go through
 * Convert, which opens a converter for each call, so the object holds only the number and the
 * iconv name made from it.
 */
#include "CodePage.h"

#include <cerrno>
#include <memory>
#include <stdexcept>
#include <vector>

#include <iconv.h>

namespace zendral::publish {

namespace {

std::optional<std::string> Convert(const std::string& to, const std::string& from, std::string_view text) {
    const iconv_t converter = iconv_open(to.c_str(), from.c_str());
    if (converter == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("no converter from " + from + " to " + to);
    const std::unique_ptr<void, int (*)(iconv_t)> owner(converter, iconv_close);
    std::vector<char> input(text.begin(), text.end());
    std::string output;
    char* in = input.data();
    std::size_t inLeft = input.size();
    char buffer[4096];
    // E2BIG only means the 4096-byte buffer is full: its bytes are kept and the next pass goes on
    // from the advanced `in`. Another error, such as an invalid or cut-off sequence, discards the
    // whole text.
    while (inLeft > 0) {
        char* out = buffer;
        std::size_t outLeft = sizeof buffer;
        const std::size_t result = iconv(converter, &in, &inLeft, &out, &outLeft);
        output.append(buffer, static_cast<std::size_t>(out - buffer));
        if (result == static_cast<std::size_t>(-1) && errno != E2BIG) return std::nullopt;
    }
    char* out = buffer;
    std::size_t outLeft = sizeof buffer;
    // A null input makes iconv write the closing shift sequence that a stateful encoding may need.
    if (iconv(converter, nullptr, nullptr, &out, &outLeft) == static_cast<std::size_t>(-1)) return std::nullopt;
    output.append(buffer, static_cast<std::size_t>(out - buffer));
    return output;
}

}  // namespace

CodePage::CodePage(unsigned number) : number_(number), name_("CP" + std::to_string(number)) {
    Convert("UTF-8", name_, "");  // raises when the system cannot convert it
}

std::optional<std::string> CodePage::FromUtf8(std::string_view utf8) const { return Convert(name_, "UTF-8", utf8); }

std::optional<std::string> CodePage::ToUtf8(std::string_view ansi) const { return Convert("UTF-8", name_, ansi); }

}  // namespace zendral::publish
