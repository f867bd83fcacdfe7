/*
 * Converts text to UTF-16 in two calls, one to measure and one to fill.
 */
#include "AnsiText.h"

#include <windows.h>

#include <climits>
#include <stdexcept>

namespace zendral {

std::wstring WidenAnsi(std::string_view text) {
    // MultiByteToWideChar fails on a zero length, so empty text returns early.
    if (text.empty()) return {};
    if (text.size() > INT_MAX) throw std::length_error("line too long to convert");
    const int size = static_cast<int>(text.size());
    // With an explicit length, no terminator is counted.
    const int needed = MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(needed), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), size, wide.data(), needed);
    return wide;
}

}  // namespace zendral
