#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace zendral {

// UTF-8 for names kept on disk. A Windows name may hold a lone surrogate; it is kept
// on purpose, written as three bytes like any other 16-bit unit, so that every name
// comes back as it was.
std::string ToUtf8(std::wstring_view text);
// Nothing for a bad sequence, an overlong form or a value above U+10FFFF. Encoded
// surrogates are accepted, as ToUtf8 writes them.
std::optional<std::wstring> FromUtf8(std::string_view text);

}  // namespace zendral
