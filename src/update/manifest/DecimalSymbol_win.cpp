/*
 * Holds one decimal symbol for the whole process in an atomic, so that a refresh on one thread
 * can't disturb a read on another.
 */
#include "DecimalSymbol.h"

#include <windows.h>

#include <atomic>

namespace zendral {

namespace {

wchar_t ReadSymbol(LCID locale) {
    wchar_t symbol[8] = {};
    // A failed call gives 0, a longer symbol more than 2: both fall back to a point.
    const int length = GetLocaleInfoW(locale, LOCALE_SDECIMAL, symbol, 8);
    // length counts the terminating zero: a single character gives 2.
    return length == 2 ? symbol[0] : L'.';
}

LCID ThreadLocaleOrUsEnglish() {
    const LCID locale = GetThreadLocale();
    return locale != 0 ? locale : MAKELCID(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), SORT_DEFAULT);
}

std::atomic<wchar_t>& Current() {
    static std::atomic<wchar_t> symbol{ReadSymbol(ThreadLocaleOrUsEnglish())};
    return symbol;
}

}  // namespace

wchar_t DecimalSymbol() { return Current().load(); }

void RefreshDecimalSymbol() { Current().store(ReadSymbol(LOCALE_USER_DEFAULT)); }

}  // namespace zendral
