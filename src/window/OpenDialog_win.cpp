#include "OpenDialog_win.h"

#include <commdlg.h>

#include <vector>

#include "ControlIds.h"

namespace zendral {

namespace {

constexpr wchar_t kInitialFolder[] = L"C:\\Zendral";
// Room for long paths, so that a too-long product folder reaches the check and is
// reported there rather than silently refused here.
constexpr std::size_t kNameCapacity = 32768;

bool FolderExists(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// What the dialog starts with. A path in the name makes the dialog open in that path's
// folder and ignore the initial folder; so when that folder is missing (the default
// D:\Zendral on most machines) only the name is offered, and the dialog opens in
// C:\Zendral when there is one.
std::wstring OfferedName(const std::wstring& fileName) {
    const std::size_t slash = fileName.find_last_of(L"\\/:");
    if (slash == std::wstring::npos) return fileName;
    if (FolderExists(fileName.substr(0, slash + 1))) return fileName;
    return fileName.substr(slash + 1);
}

// comdlg32 is a quarter of the program's start-up under Wine, and most runs never need
// it before the first check: it is loaded when the dialog is first shown, from the
// system folder only, and stays loaded.
using GetOpenFileNameFunction = BOOL(WINAPI*)(LPOPENFILENAMEW);

GetOpenFileNameFunction LoadGetOpenFileName() {
    static const GetOpenFileNameFunction function = []() -> GetOpenFileNameFunction {
        const HMODULE library = LoadLibraryExW(L"comdlg32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (!library) return nullptr;
        const FARPROC address = GetProcAddress(library, "GetOpenFileNameW");
        return reinterpret_cast<GetOpenFileNameFunction>(reinterpret_cast<void (*)()>(address));
    }();
    return function;
}

}  // namespace

std::optional<std::wstring> VersionFileDialog::Execute(HWND owner) {
    const GetOpenFileNameFunction getOpenFileName = LoadGetOpenFileName();
    if (!getOpenFileName) return std::nullopt;  // as when the dialog can't be shown

    // The dialog writes into a scratch buffer, so a cancel leaves fileName_ alone.
    std::vector<wchar_t> buffer(kNameCapacity, L'\0');
    OfferedName(fileName_).copy(buffer.data(), kNameCapacity - 1);

    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = owner;
    ofn.lpstrFilter = L"version file\0version.txt\0";
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = buffer.data();
    ofn.nMaxFile = static_cast<DWORD>(buffer.size());
    ofn.lpstrInitialDir = FolderExists(kInitialFolder) ? kInitialFolder : nullptr;
    ofn.lpstrTitle = ui::kOpenDialogTitle;
    ofn.lpstrDefExt = L"txt";
    ofn.Flags = OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST | OFN_DONTADDTORECENT | OFN_EXPLORER;

    if (!getOpenFileName(&ofn)) return std::nullopt;
    fileName_ = buffer.data();
    return fileName_;
}

}  // namespace zendral
