// The program's entry. UPDATE_SERVER_URL comes from the build, a narrow string
// literal such as "http://127.0.0.1:8642/"; each executable is built with its own.
#include <windows.h>

#include <exception>

#include "Application.h"
#include "MessageBoxes.h"

#ifndef UPDATE_SERVER_URL
#error UPDATE_SERVER_URL must name the update server, ending in a slash
#endif

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand) {
    try {
        // Joined with an empty wide literal, the narrow URL becomes a wide one.
        return zendral::RunApplication(instance, showCommand, L"" UPDATE_SERVER_URL);
    } catch (...) {
        zendral::ShowErrorBox(nullptr, std::current_exception());
        return 1;
    }
}
