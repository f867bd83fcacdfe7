#pragma once
#include <string>

namespace zendral {

// What the update keeps for the whole run; starts empty.
struct UpdateState {
    // The installed product's folder, ending in a backslash once set. Kept in UTF-16
    // so that a folder named outside the ANSI code page still works.
    std::wstring ProductFolder;
    // First line of the installed version.txt, as read at the start of a check (ANSI).
    std::string InstalledVersion;
    // First line of the server's manifest (ANSI).
    std::string NewVersion;
};

}  // namespace zendral
