/*
 * Turns a manifest's release line into a long double and compares two of them. The text is checked
 * character by character while a plain copy with '.' as its point is built, and only that copy
 * reaches strtold. Anything left over, or a value that isn't finite, raises EConvertError.
 */
#include "ReleaseNumber.h"

#include <cmath>
#include <cstdlib>
#include <string>

#include "Errors.h"

namespace zendral {

namespace {

bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

[[noreturn]] void NotANumber(std::wstring_view text) {
    std::string narrow;
    for (wchar_t c : text) narrow.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    throw EConvertError("'" + narrow + "' is not a valid floating point value");
}

}  // namespace

ReleaseNumber ReadReleaseNumber(std::wstring_view text, wchar_t decimalSymbol) {
    // Validate the exact syntax and build a plain "C" spelling of it for strtold,
    // which rounds correctly to nearest in long double.
    std::string plain;
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n && text[i] == L' ') ++i;
    if (i < n && (text[i] == L'+' || text[i] == L'-')) plain.push_back(static_cast<char>(text[i++]));

    bool anyDigit = false;
    bool seenSymbol = false;
    for (; i < n; ++i) {
        if (IsDigit(text[i])) {
            plain.push_back(static_cast<char>(text[i]));
            anyDigit = true;
        } else if (text[i] == decimalSymbol && !seenSymbol) {
            if (!anyDigit) plain.push_back('0');  // strtold wants a digit before a lone point
            plain.push_back('.');
            seenSymbol = true;
        } else {
            break;
        }
    }
    // A lone decimal symbol passes and reads as zero, because the plain copy is "0." by now. A
    // sign alone or an empty text doesn't pass.
    if (!anyDigit && !seenSymbol) NotANumber(text);

    if (i < n && (text[i] == L'E' || text[i] == L'e')) {
        ++i;
        std::string exponent = "e";
        if (i < n && (text[i] == L'+' || text[i] == L'-')) exponent.push_back(static_cast<char>(text[i++]));
        bool anyExponentDigit = false;
        for (; i < n && IsDigit(text[i]); ++i) {
            exponent.push_back(static_cast<char>(text[i]));
            anyExponentDigit = true;
        }
        // Appended only when it has digits: "5e+" reads as 5, while "5e2" reads as 500.
        if (anyExponentDigit) plain += exponent;  // no digits counts as exponent zero
    }
    while (i < n && text[i] == L' ') ++i;
    // Catches whatever stopped the scan, such as the second symbol in "1.2.3".
    if (i != n) NotANumber(text);

    const ReleaseNumber value = std::strtold(plain.c_str(), nullptr);
    // An exponent of any length is accepted above, so "1e99999" gets here and overflows to
    // infinity.
    if (!std::isfinite(value)) NotANumber(text);
    return value;
}

bool IsNewer(std::wstring_view candidate, std::wstring_view than, wchar_t decimalSymbol) {
    const ReleaseNumber a = ReadReleaseNumber(candidate, decimalSymbol);
    const ReleaseNumber b = ReadReleaseNumber(than, decimalSymbol);
    return a > b;
}

}  // namespace zendral
