#include "Paths_win.h"

#include <windows.h>

#include "Errors.h"
#include "FileAccess_win.h"

namespace zendral {

namespace {

bool StartsWith(const std::wstring& text, std::wstring_view prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

}  // namespace

std::wstring FullPathOf(const std::wstring& path) {
    const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0) throw EInOutError(GetLastError());
    std::wstring full(needed, L'\0');
    const DWORD length = GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
    if (length == 0) throw EInOutError(GetLastError());
    // A longer answer the second time: the current folder changed in between. No
    // error code is set for that.
    if (length >= needed) throw EInOutError(ERROR_BUFFER_OVERFLOW);
    full.resize(length);
    return full;
}

std::wstring LongPathOf(const std::wstring& path) {
    if (StartsWith(path, L"\\\\?\\")) return path;
    const std::wstring full = FullPathOf(path);
    if (StartsWith(full, L"\\\\.\\")) throw EInOutError(io_code::InvalidFilename);  // a device, not a folder
    if (StartsWith(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

std::wstring FinalPathOf(const std::wstring& path) {
    // A folder is opened by its name without the final backslash, but a drive's root keeps it.
    std::wstring name = path;
    if (name.size() > 1 && name.back() == L'\\' && name[name.size() - 2] != L':') name.pop_back();
    const UniqueFileHandle handle = OpenToLook(name, Links::Follow);
    return FinalPathOfOpened(handle.Get());
}

bool SamePath(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

bool IsWithin(const std::wstring& folderFinal, const std::wstring& finalPath) {
    std::wstring prefix = folderFinal;
    if (prefix.empty() || prefix.back() != L'\\') prefix.push_back(L'\\');
    std::wstring path = finalPath;
    if (path.empty() || path.back() != L'\\') path.push_back(L'\\');
    return path.size() >= prefix.size() &&
           CompareStringOrdinal(path.c_str(), static_cast<int>(prefix.size()), prefix.c_str(),
                                static_cast<int>(prefix.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace zendral
