#pragma once
// The open-file dialog that asks for the product's version.txt. Its file name lives as
// long as the window: the first time it offers the usual install path, afterwards the
// path chosen last.
#include <windows.h>

#include <optional>
#include <string>

namespace zendral {

class VersionFileDialog {
public:
    // The chosen file's full path, or nothing when the user cancelled or the dialog
    // could not be shown; the file name stays as it was then.
    std::optional<std::wstring> Execute(HWND owner);

private:
    std::wstring fileName_ = L"D:\\Zendral\\version.txt";
};

}  // namespace zendral
