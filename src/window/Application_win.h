#pragma once
// Start-up: the controls library, the main window, and the event loop until the
// main window closes.
#include <windows.h>

#include <string>

namespace zendral {

int RunApplication(HINSTANCE instance, int showCommand, std::wstring serverUrl);

}  // namespace zendral
