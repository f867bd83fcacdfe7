#pragma once
// Fuzz bytes as wide text: UTF-8 where the bytes spell it, so seeds stay readable and
// any character can be reached; a byte that starts no sequence stands for itself.
#include <cstddef>
#include <cstdint>
#include <string>

inline std::wstring WideFromFuzzBytes(const std::uint8_t* data, std::size_t size) {
    std::wstring text;
    for (std::size_t i = 0; i < size;) {
        const unsigned lead = data[i];
        const std::size_t extra = lead >= 0xF0 && lead <= 0xF4 ? 3 : lead >= 0xE0 && lead < 0xF0 ? 2
                                : lead >= 0xC0 && lead < 0xE0 ? 1 : 0;
        char32_t cp = extra == 3 ? lead & 0x07 : extra == 2 ? lead & 0x0F : extra == 1 ? lead & 0x1F : lead;
        bool whole = i + extra < size;
        for (std::size_t k = 1; whole && k <= extra; ++k) {
            whole = (data[i + k] & 0xC0) == 0x80;
            cp = (cp << 6) | (data[i + k] & 0x3F);
        }
        if (!whole || cp > 0x10FFFF) {
            text.push_back(static_cast<wchar_t>(lead));
            ++i;
            continue;
        }
        if (sizeof(wchar_t) == 2 && cp > 0xFFFF) {  // as Windows holds it: a surrogate pair
            text.push_back(static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10)));
            text.push_back(static_cast<wchar_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            text.push_back(static_cast<wchar_t>(cp));
        }
        i += extra + 1;
    }
    return text;
}
