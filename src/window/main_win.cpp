// The program's entry. UPDATE_SERVER_URL comes from the build, a narrow string
// literal such as "http://127.0.0.1:8642/"; each executable is built with its own.
#include <windows.h>

#include <exception>

#include "Application_win.h"
#include "MessageBoxes_win.h"

#ifndef UPDATE_SERVER_URL
#error UPDATE_SERVER_URL must name the update server, ending in a slash
#endif

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand) {
    // DLLs come from the system folder only: an update writes into folders beside
    // programs, and a wininet.dll placed beside this one must never run. What the
    // program imports that is no KnownDLL is delay-loaded (see cmake/DelayLoad.cmake),
    // so it is first loaded after this.
    if (!SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)) return 1;
    try {
        // Joined with an empty wide literal, the narrow URL becomes a wide one.
        return zendral::RunApplication(instance, showCommand, L"" UPDATE_SERVER_URL);
    } catch (...) {
        zendral::ShowErrorBox(nullptr, std::current_exception());
        return 1;
    }
}
