#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace zendral {

std::string ToUtf8(std::wstring_view text);
// Nothing when `text` is not well-formed UTF-8.
std::optional<std::wstring> FromUtf8(std::string_view text);

}  // namespace zendral
