/*
 * Works on text alone, keeping no state and never looking at the disk. Names are checked segment
 * by segment, split at either slash. URLs are built byte by byte from UTF-8.
 */
#include "FileNames.h"

#include "Utf8.h"

namespace zendral {

std::wstring ProductFolderOf(std::wstring_view chosenPath) {
    const auto cut = chosenPath.find_last_of(L"\\:");
    std::wstring folder(cut == std::wstring_view::npos ? std::wstring_view{} : chosenPath.substr(0, cut + 1));
    // Needed after a cut at a colon: "C:setup.exe" gives "C:", then "C:\".
    if (!folder.empty() && folder.back() != L'\\') folder.push_back(L'\\');
    return folder;
}

namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool IsAsciiLetter(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }

// Windows drops trailing dots and blanks from a path segment, so ".. " and "..."
// resolve like ".." would; treat any segment of only dots and blanks with two or
// more dots as a step up.
bool IsParentSegment(std::wstring_view segment) {
    int dots = 0;
    for (wchar_t c : segment) {
        if (c == L'.') ++dots;
        else if (c != L' ') return false;
    }
    // A lone "." stays in the same folder and an empty segment has no dots, so both pass.
    return dots >= 2;
}

}  // namespace

bool IsSafeProductFileName(std::wstring_view name) {
    if (name.empty() || IsSeparator(name.front())) return false;
    // Also refuses "C:name", which Windows resolves against that drive's current folder.
    if (name.size() >= 2 && IsAsciiLetter(name[0]) && name[1] == L':') return false;
    std::size_t start = 0;
    // For "a\..", start goes from 0 to 2, where ".." is refused.
    while (start <= name.size()) {
        std::size_t stop = start;
        while (stop < name.size() && !IsSeparator(name[stop])) ++stop;
        if (IsParentSegment(name.substr(start, stop - start))) return false;
        start = stop + 1;
    }
    return true;
}

namespace {

bool IsUnreserved(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

}  // namespace

std::string UrlPathOf(std::wstring_view name) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string url;
    // Unsigned, so bytes above 0x7F index kHex within 0 to 15: "é" is C3 A9 and becomes "%C3%A9".
    for (unsigned char c : ToUtf8(name)) {
        if (c == '/' || c == '\\') {
            url.push_back('/');
        } else if (IsUnreserved(c)) {
            url.push_back(static_cast<char>(c));
        } else {
            url.push_back('%');
            url.push_back(kHex[c >> 4]);
            url.push_back(kHex[c & 0xF]);
        }
    }
    return url;
}

}  // namespace zendral
