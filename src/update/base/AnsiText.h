#pragma once
// Manifest lines are 8-bit text in the system's ANSI code page.
#include <string>
#include <string_view>

namespace zendral {

std::wstring WidenAnsi(std::string_view text);

}  // namespace zendral
