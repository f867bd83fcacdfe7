// Release numbers under '.' and ',': each line of the input is read as it stands and
// respelt in ways that keep or flip its value, and the answers must agree. A separate
// recognizer of the syntax says which texts must be taken, and roughly what value.
#include <cmath>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Errors.h"
#include "FuzzCheck.h"
#include "FuzzText.h"
#include "ReleaseNumber.h"

namespace {

using zendral::EConvertError;
using zendral::ReadReleaseNumber;
using Outcome = std::optional<long double>;  // nothing: EConvertError

Outcome Read(std::wstring_view text, wchar_t symbol) {
    try {
        const long double value = ReadReleaseNumber(text, symbol);
        FUZZ_CHECK(std::isfinite(value));
        return value;
    } catch (const EConvertError&) {
        return std::nullopt;
    } catch (...) {
        FUZZ_CHECK(!"an exception other than EConvertError");
    }
    return std::nullopt;
}

bool Same(const Outcome& a, const Outcome& b) { return a.has_value() == b.has_value() && (!a || *a == *b); }

bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// A text cut along the syntax: blanks, sign, digits, symbol, digits, exponent, blanks.
struct Spelling {
    std::wstring lead, sign, integer;
    bool symbol = false;
    std::wstring fraction;
    bool exponent = false;
    std::wstring exponentSign, exponentDigits, trail;

    std::wstring Text(wchar_t decimalSymbol) const {
        std::wstring t = lead + sign + integer;
        if (symbol) t += decimalSymbol;
        t += fraction;
        if (exponent) t += L"E" + exponentSign + exponentDigits;
        return t + trail;
    }
};

std::optional<Spelling> Cut(std::wstring_view t, wchar_t symbol) {
    Spelling s;
    std::size_t i = 0;
    auto take = [&](auto accepts, std::wstring& into, std::size_t most) {
        for (; i < t.size() && into.size() < most && accepts(t[i]); ++i) into += t[i];
    };
    const auto blank = [](wchar_t c) { return c == L' '; };
    const auto sign = [](wchar_t c) { return c == L'+' || c == L'-'; };
    const auto digit = [](wchar_t c) { return IsDigit(c); };
    take(blank, s.lead, std::wstring::npos);
    take(sign, s.sign, 1);
    take(digit, s.integer, std::wstring::npos);
    if (i < t.size() && t[i] == symbol) {
        s.symbol = true;
        ++i;
        take(digit, s.fraction, std::wstring::npos);
    }
    if (s.integer.empty() && !s.symbol && s.fraction.empty()) return std::nullopt;
    if (i < t.size() && (t[i] == L'E' || t[i] == L'e')) {
        s.exponent = true;
        ++i;
        take(sign, s.exponentSign, 1);
        take(digit, s.exponentDigits, std::wstring::npos);
    }
    take(blank, s.trail, std::wstring::npos);
    if (i != t.size()) return std::nullopt;
    return s;
}

long long ExponentOf(const Spelling& s) {
    long long e = 0;
    for (wchar_t c : s.exponentDigits) e = std::min(e * 10 + (c - L'0'), 1'000'000'000'000LL);
    return s.exponentSign == L"-" ? -e : e;
}

// The power of ten of the leading nonzero digit; nothing when the value is zero.
std::optional<long long> OrderOf(const Spelling& s) {
    auto nonzero = s.integer.find_first_not_of(L'0');
    if (nonzero != std::wstring::npos) return ExponentOf(s) + static_cast<long long>(s.integer.size() - 1 - nonzero);
    nonzero = s.fraction.find_first_not_of(L'0');
    if (nonzero != std::wstring::npos) return ExponentOf(s) - static_cast<long long>(nonzero + 1);
    return std::nullopt;
}

// The exact value when it is a whole number below 10^18, which extended precision holds.
std::optional<long double> SmallWholeValue(const Spelling& s) {
    if (s.fraction.find_first_not_of(L'0') != std::wstring::npos) return std::nullopt;
    const long long e = ExponentOf(s);
    if (e < 0 || s.exponentDigits.size() > 3) return std::nullopt;
    std::uint64_t v = 0;
    for (wchar_t c : s.integer) {
        v = v * 10 + static_cast<std::uint64_t>(c - L'0');
        if (v >= 1'000'000'000'000'000'000ull) return std::nullopt;
    }
    for (long long k = 0; k < e && v != 0; ++k)
        if ((v *= 10) >= 1'000'000'000'000'000'000ull) return std::nullopt;
    const long double value = static_cast<long double>(v);
    return s.sign == L"-" ? -value : value;
}

constexpr long long kOverflowOrder = 4933;  // 1E4933 is past the largest extended value
constexpr long long kSafeOrder = 4931;      // 9.99E4931 is well inside it
constexpr long long kNormalOrder = -4900;

// Returns what the text reads as, for the checks across texts and symbols.
Outcome CheckText(std::wstring_view text, wchar_t symbol) {
    const Outcome read = Read(text, symbol);
    const std::optional<Spelling> spelling = Cut(text, symbol);
    if (!spelling) {
        FUZZ_CHECK(!read);
        return read;
    }
    const Spelling& s = *spelling;

    // What value it must have, as far as can be told without converting.
    const std::optional<long long> order = OrderOf(s);
    if (!order) {
        FUZZ_CHECK(read && *read == 0);
    } else if (*order >= kOverflowOrder) {
        FUZZ_CHECK(!read);
    } else if (*order >= kNormalOrder && *order <= kSafeOrder) {
        FUZZ_CHECK(read);
        FUZZ_CHECK((*read < 0) == (s.sign == L"-"));
        const long double magnitude = std::log10(std::fabs(*read));
        FUZZ_CHECK(magnitude >= static_cast<long double>(*order) - 1e-9L);
        FUZZ_CHECK(magnitude <= static_cast<long double>(*order) + 1 + 1e-9L);
    }
    if (const auto whole = SmallWholeValue(s)) FUZZ_CHECK(read && *read == *whole);

    // Blanks around it, more or none, change nothing.
    Spelling respelt = s;
    respelt.lead += L' ';
    respelt.trail += L"  ";
    FUZZ_CHECK(Same(Read(respelt.Text(symbol), symbol), read));
    respelt.lead.clear();
    respelt.trail.clear();
    FUZZ_CHECK(Same(Read(respelt.Text(symbol), symbol), read));

    // A minus sign flips the value, a plus sign keeps it.
    if (s.sign.empty()) {
        respelt = s;
        respelt.sign = L"-";
        const Outcome negated = Read(respelt.Text(symbol), symbol);
        FUZZ_CHECK(negated.has_value() == read.has_value() && (!read || *negated == -*read));
        respelt.sign = L"+";
        FUZZ_CHECK(Same(Read(respelt.Text(symbol), symbol), read));
    }

    // Other spellings of the same decimal value round to the same extended value:
    // a leading zero, a trailing zero after the symbol, an empty exponent, and the
    // symbol moved one digit left against one more in the exponent.
    respelt = s;
    respelt.integer.insert(0, 1, L'0');
    FUZZ_CHECK(Same(Read(respelt.Text(symbol), symbol), read));
    respelt = s;
    respelt.symbol = true;
    respelt.fraction += L'0';
    FUZZ_CHECK(Same(Read(respelt.Text(symbol), symbol), read));
    if (!s.exponent) {
        respelt = s;
        respelt.exponent = true;
        respelt.exponentSign = L"+";
        FUZZ_CHECK(Same(Read(respelt.Text(symbol), symbol), read));
    }
    if (!s.integer.empty() && s.exponentDigits.size() <= 6) {
        respelt = s;
        respelt.fraction.insert(0, 1, s.integer.back());
        respelt.integer.pop_back();
        respelt.symbol = true;
        const long long e = ExponentOf(s) + 1;
        respelt.exponent = true;
        respelt.exponentSign = e < 0 ? L"-" : L"";
        respelt.exponentDigits = std::to_wstring(e < 0 ? -e : e);
        FUZZ_CHECK(Same(Read(respelt.Text(symbol), symbol), read));
    }
    return read;
}

// The symbol is the only thing that differs between the settings: a text without a
// comma reads the same under '.' as it does under ',' once its points become commas.
// (Without either symbol, the text is read alike under both.)
void CheckSymbols(std::wstring_view text, const Outcome& underPoint, const Outcome& underComma) {
    if (text.find(L',') != std::wstring_view::npos) return;
    if (text.find(L'.') == std::wstring_view::npos) {
        FUZZ_CHECK(Same(underPoint, underComma));
        return;
    }
    std::wstring withCommas(text);
    for (wchar_t& c : withCommas)
        if (c == L'.') c = L',';
    FUZZ_CHECK(Same(underPoint, Read(withCommas, L',')));
}

// Newer is strictly greater, and a text that is no number ends the comparison.
void CheckNewer(std::wstring_view candidate, const Outcome& a, std::wstring_view than, const Outcome& b,
                wchar_t symbol) {
    try {
        const bool newer = zendral::IsNewer(candidate, than, symbol);
        FUZZ_CHECK(a && b && newer == (*a > *b));
    } catch (const EConvertError&) {
        FUZZ_CHECK(!a || !b);
    } catch (...) {
        FUZZ_CHECK(!"an exception other than EConvertError");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::wstring input = WideFromFuzzBytes(data, size);
    std::vector<std::wstring_view> lines;
    for (std::size_t start = 0;;) {
        const std::size_t stop = input.find(L'\n', start);
        lines.push_back(std::wstring_view(input).substr(start, stop - start));
        if (stop == std::wstring::npos) break;
        start = stop + 1;
    }
    // Exceptions are slow under AddressSanitizer, so each text is read once per symbol
    // and consecutive lines are compared under one symbol, taking turns.
    Outcome previous[2];
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Outcome read[2] = {CheckText(lines[i], L'.'), CheckText(lines[i], L',')};
        CheckSymbols(lines[i], read[0], read[1]);
        const std::size_t turn = i % 2;
        if (i > 0) CheckNewer(lines[i - 1], previous[turn], lines[i], read[turn], turn == 0 ? L'.' : L',');
        previous[0] = read[0];
        previous[1] = read[1];
    }
    return 0;
}
