#include "OpenDialog.h"

#include <commdlg.h>

#include <vector>

#include "ControlIds.h"

namespace zendral {

namespace {

constexpr wchar_t kInitialFolder[] = L"C:\\Zendral";
// Room for long paths, so that a too-long product folder reaches the check and is
// reported there rather than silently refused here.
constexpr std::size_t kNameCapacity = 32768;

bool FolderExists(const wchar_t* path) {
    const DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

std::optional<std::wstring> VersionFileDialog::Execute(HWND owner) {
    // The dialog writes into a scratch buffer, so a cancel leaves fileName_ alone.
    std::vector<wchar_t> buffer(kNameCapacity, L'\0');
    fileName_.copy(buffer.data(), kNameCapacity - 1);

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

    if (!GetOpenFileNameW(&ofn)) return std::nullopt;
    fileName_ = buffer.data();
    return fileName_;
}

}  // namespace zendral
