#include "FileNames.h"

#include <algorithm>
#include <array>

#include "Hex.h"
#include "Utf8.h"

namespace zendral {

std::wstring ProductFolderOf(std::wstring_view chosenPath) {
    const auto cut = chosenPath.find_last_of(L"\\:");
    std::wstring folder(cut == std::wstring_view::npos ? std::wstring_view{} : chosenPath.substr(0, cut + 1));
    if (!folder.empty() && folder.back() != L'\\') folder.push_back(L'\\');
    return folder;
}

namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool IsAsciiLetter(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }

bool IsHighSurrogate(wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(wchar_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Windows compares names by their upper case. Besides ASCII, three characters turn into
// an ASCII letter by some case mapping (dotless i, long s, the Kelvin sign); they are
// folded too, so that no spelling of one of the utility's own names slips through.
wchar_t FoldForCompare(wchar_t c) {
    if (c >= L'a' && c <= L'z') return static_cast<wchar_t>(c - L'a' + L'A');
    if (c == 0x0131) return L'I';
    if (c == 0x017F) return L'S';
    if (c == 0x212A) return L'K';
    return c;
}

bool SameFolded(std::wstring_view a, std::wstring_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) { return FoldForCompare(x) == FoldForCompare(y); });
}

bool EndsWithFolded(std::wstring_view name, std::wstring_view suffix) {
    return name.size() >= suffix.size() && SameFolded(name.substr(name.size() - suffix.size()), suffix);
}

// Control characters (the zero byte among them, which would end the name early for
// Windows), stream separators, wildcards and the other characters Windows refuses,
// and a surrogate that is not half of a pair.
bool HasForbiddenCharacter(std::wstring_view name) {
    for (std::size_t i = 0; i < name.size(); ++i) {
        const wchar_t c = name[i];
        if (c < 0x20 || c == L':' || c == L'*' || c == L'?' || c == L'"' || c == L'<' || c == L'>' || c == L'|')
            return true;
        if constexpr (sizeof(wchar_t) == 2) {
            if (IsHighSurrogate(c) && i + 1 < name.size() && IsLowSurrogate(name[i + 1])) {
                ++i;
                continue;
            }
        }
        if (IsHighSurrogate(c) || IsLowSurrogate(c)) return true;
    }
    return false;
}

// Windows drops trailing dots and blanks from a path segment, so ".. " and "..."
// resolve like ".." would; treat any segment of only dots and blanks with two or
// more dots as a step up.
bool IsParentSegment(std::wstring_view segment) {
    int dots = 0;
    for (wchar_t c : segment) {
        if (c == L'.') ++dots;
        else if (c != L' ') return false;
    }
    return dots >= 2;
}

// "PROGRA~1": a name of that shape may be the short name of another file (say
// "NEWVER~1.TXT" for newversion.txt), so it could reach a file the rules refuse.
bool MayBeShortName(std::wstring_view segment) {
    for (std::size_t i = 0; i + 1 < segment.size(); ++i)
        if (segment[i] == L'~' && segment[i + 1] >= L'0' && segment[i + 1] <= L'9') return true;
    return false;
}

bool IsOwnFile(std::wstring_view name) {
    using namespace own_files;
    for (std::wstring_view own :
         {kInstalledManifest, kFetchedManifest, kJournal, kJournalBeingWritten, kDoneMark, kLock, kSignatureDownload,
          kCheckLog, kCheckLogBeingWritten})
        if (SameFolded(name, own)) return true;
    for (std::wstring_view suffix : {kPartSuffix, kPartRecordSuffix, kBackupSuffix})
        if (EndsWithFolded(name, suffix)) return true;
    // The staging folder itself or anything in it, so the update's own files there are
    // never a product file's target.
    const std::wstring_view top = name.substr(0, std::min(name.find(L'\\'), name.size()));
    return SameFolded(top, kStagingFolder);
}

NameFault CheckSegment(std::wstring_view segment) {
    if (segment.empty()) return NameFault::EmptySegment;
    if (IsParentSegment(segment)) return NameFault::StepUp;
    if (segment == L".") return NameFault::DotSegment;
    if (segment.back() == L'.' || segment.back() == L' ') return NameFault::TrailingDotOrBlank;
    if (IsDeviceName(segment)) return NameFault::DeviceName;
    if (MayBeShortName(segment)) return NameFault::ShortNameAlias;
    return NameFault::None;
}

}  // namespace

// A device name opens the device in any folder and with any extension: "nul.txt" and
// "sub\COM1.dll" are devices too. The superscript digits count as digits here.
bool IsDeviceName(std::wstring_view segment) {
    std::wstring_view base = segment.substr(0, std::min(segment.find(L'.'), segment.size()));
    while (!base.empty() && base.back() == L' ') base.remove_suffix(1);
    static constexpr std::array<std::wstring_view, 7> kNames = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$",
                                                                L"CLOCK$"};
    for (std::wstring_view device : kNames)
        if (SameFolded(base, device)) return true;
    if (base.size() != 4) return false;
    const wchar_t digit = base[3];
    const bool isDigit = (digit >= L'0' && digit <= L'9') || digit == 0x00B9 || digit == 0x00B2 || digit == 0x00B3;
    return isDigit && (SameFolded(base.substr(0, 3), L"COM") || SameFolded(base.substr(0, 3), L"LPT"));
}

NameFault CheckProductFileName(std::wstring_view name) {
    if (name.empty()) return NameFault::Empty;
    if (IsSeparator(name.front())) return NameFault::Rooted;
    if (name.size() >= 2 && IsAsciiLetter(name[0]) && name[1] == L':') return NameFault::Drive;
    if (HasForbiddenCharacter(name)) return NameFault::ForbiddenCharacter;
    // A step up is the worst a name can do: it is reported before any other segment's fault.
    NameFault found = NameFault::None;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t stop = start;
        while (stop < name.size() && !IsSeparator(name[stop])) ++stop;
        const NameFault fault = CheckSegment(name.substr(start, stop - start));
        if (fault == NameFault::StepUp) return fault;
        if (found == NameFault::None) found = fault;
        start = stop + 1;
    }
    if (found != NameFault::None) return found;
    if (IsOwnFile(WithBackslashes(name))) return NameFault::OwnFile;
    return NameFault::None;
}

const char* NameFaultText(NameFault fault) {
    switch (fault) {
    case NameFault::None: return "a valid file name";
    case NameFault::Empty: return "an empty file name";
    case NameFault::Rooted: return "a file name that starts at the root";
    case NameFault::Drive: return "a file name with a drive";
    case NameFault::StepUp: return "a file name that leaves the folder";
    case NameFault::DotSegment: return "a file name with a \".\" folder";
    case NameFault::EmptySegment: return "a file name with an empty folder name";
    case NameFault::TrailingDotOrBlank: return "a file name ending in a dot or a blank";
    case NameFault::ForbiddenCharacter: return "a file name with a character Windows refuses";
    case NameFault::DeviceName: return "a file name that is a device";
    case NameFault::ShortNameAlias: return "a file name that may be a short name";
    case NameFault::OwnFile: return "a file name of the update's own files";
    }
    return "a bad file name";
}

bool IsSafeProductFileName(std::wstring_view name) { return CheckProductFileName(name) == NameFault::None; }

std::wstring WithBackslashes(std::wstring_view name) {
    std::wstring unified(name);
    std::replace(unified.begin(), unified.end(), L'/', L'\\');
    return unified;
}

namespace {

bool IsUnreserved(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

}  // namespace

std::string UrlPathOf(std::wstring_view name) {
    std::string url;
    for (const unsigned char c : ToUtf8(name)) {
        if (c == '/' || c == '\\') {
            url.push_back('/');
        } else if (IsUnreserved(c)) {
            url.push_back(static_cast<char>(c));
        } else {
            url += '%' + ToHex(&c, 1, HexCase::Upper);
        }
    }
    return url;
}

}  // namespace zendral
