#pragma once
// Release numbers: one manifest line read as a decimal number in extended precision.
// Syntax: blanks, an optional sign, digits with at most one decimal symbol, an optional
// exponent (E or e, optional sign, any number of digits), blanks. Nothing else.
#include <string_view>

namespace zendral {

using ReleaseNumber = long double;

// Raises EConvertError when `text` is not a release number under `decimalSymbol`.
ReleaseNumber ReadReleaseNumber(std::wstring_view text, wchar_t decimalSymbol);

// Newer means strictly greater. The candidate is read first, as the check does.
bool IsNewer(std::wstring_view candidate, std::wstring_view than, wchar_t decimalSymbol);

}  // namespace zendral
