#pragma once
// The decimal symbol that release numbers are read with, from the regional settings.

namespace zendral {

// The symbol in force: read from the thread's locale on first use.
wchar_t DecimalSymbol();

// Reads the symbol again from the user's default regional settings; the window calls
// this when the system announces that the regional settings changed.
void RefreshDecimalSymbol();

}  // namespace zendral
