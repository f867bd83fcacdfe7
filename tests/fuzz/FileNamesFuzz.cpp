// File names from a manifest: whether a name stays inside the product folder, and the
// URL path it is fetched from. The answers are checked against each other and against
// respellings whose answer is known.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FileNames.h"
#include "FuzzCheck.h"
#include "FuzzText.h"

namespace {

using zendral::IsSafeProductFileName;
using zendral::UrlPathOf;

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool IsUnreserved(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;  // lower case is not how the path is written
}

bool StartsRootedOrWithDrive(std::wstring_view name) {
    const auto letter = [](wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); };
    return (!name.empty() && IsSeparator(name[0])) || (name.size() >= 2 && letter(name[0]) && name[1] == L':');
}

// Each segment of an accepted name is a plain name Windows keeps as written, so the
// name resolves to a file below the product folder.
void CheckResolvesInside(const std::wstring& name) {
    FUZZ_CHECK(!name.empty() && !StartsRootedOrWithDrive(name));
    for (std::size_t start = 0; start <= name.size();) {
        std::size_t stop = start;
        while (stop < name.size() && !IsSeparator(name[stop])) ++stop;
        const std::wstring_view segment(name.data() + start, stop - start);
        FUZZ_CHECK(!segment.empty() && segment != L"." && segment != L"..");
        FUZZ_CHECK(segment.back() != L'.' && segment.back() != L' ');
        start = stop + 1;
    }
    for (wchar_t c : name) FUZZ_CHECK(c >= 0x20 && std::wstring_view(L":*?\"<>|").find(c) == std::wstring_view::npos);
}

// `text` with the case of each ASCII letter chosen by the bits of `seed`.
std::wstring Respelled(std::wstring_view text, const std::wstring& seed) {
    std::wstring out(text);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const bool upper = seed.empty() ? i % 2 : (seed[i % seed.size()] >> (i % 7)) & 1;
        if (upper && out[i] >= L'a' && out[i] <= L'z') out[i] = static_cast<wchar_t>(out[i] - L'a' + L'A');
    }
    return out;
}

void CheckSafety(const std::wstring& name) {
    using zendral::NameFault;
    const NameFault fault = zendral::CheckProductFileName(name);
    const bool safe = fault == NameFault::None;
    FUZZ_CHECK(IsSafeProductFileName(name) == safe);
    if (safe) CheckResolvesInside(name);
    if (name.find(L'\0') != std::wstring::npos) FUZZ_CHECK(!safe);

    // Which separator a name uses does not matter.
    std::wstring swapped = name;
    for (wchar_t& c : swapped)
        c = c == L'\\' ? L'/' : c == L'/' ? L'\\' : c;
    FUZZ_CHECK(zendral::CheckProductFileName(swapped) == fault);

    // A plain folder in front keeps a safe name safe and an unsafe one unsafe, but for
    // the utility's own names, which are its own in the product folder alone.
    if (!name.empty() && !StartsRootedOrWithDrive(name)) {
        if (fault != NameFault::OwnFile) FUZZ_CHECK(IsSafeProductFileName(L"sub\\" + name) == safe);
        FUZZ_CHECK(IsSafeProductFileName(L"sub/" + name) == IsSafeProductFileName(L"sub\\" + name));
    }
    // A file behind a safe name is safe; behind an unsafe one it is not, but for a
    // folder that merely bears a helper file's suffix.
    if (fault != NameFault::OwnFile) FUZZ_CHECK(IsSafeProductFileName(name + L"\\file") == safe);

    // A step up anywhere, in any spelling Windows reads as one, is never safe.
    for (const wchar_t* up : {L"..", L"...", L".. ", L"... "}) {
        FUZZ_CHECK(!IsSafeProductFileName(std::wstring(up) + L"\\" + name));
        FUZZ_CHECK(!IsSafeProductFileName(name + L"/" + up));
    }

    // No spelling of the utility's own files is ever a product file: the fixed names in
    // any case, and any name ending in a helper's suffix.
    for (const wchar_t* own : {zendral::own_files::kInstalledManifest, zendral::own_files::kFetchedManifest,
                               zendral::own_files::kJournal, zendral::own_files::kDoneMark,
                               zendral::own_files::kJournalBeingWritten, zendral::own_files::kLock})
        FUZZ_CHECK(!IsSafeProductFileName(Respelled(own, name)));
    for (const wchar_t* suffix : {zendral::own_files::kPartSuffix, zendral::own_files::kPartRecordSuffix,
                                  zendral::own_files::kBackupSuffix})
        FUZZ_CHECK(!IsSafeProductFileName(name + Respelled(suffix, name)));

    // A name of lower-case letters alone, too long for a device, is always accepted.
    if (name.size() >= 8 && std::all_of(name.begin(), name.end(), [](wchar_t c) { return c >= L'a' && c <= L'z'; }))
        FUZZ_CHECK(safe);
}

// The URL path's bytes with the escapes undone; every escape must stand for a byte
// that needed one.
std::string Unescape(const std::string& url) {
    std::string bytes;
    for (std::size_t i = 0; i < url.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(url[i]);
        if (c != '%') {
            FUZZ_CHECK(IsUnreserved(c) || c == '/');
            bytes.push_back(static_cast<char>(c));
            continue;
        }
        FUZZ_CHECK(i + 2 < url.size() && HexValue(url[i + 1]) >= 0 && HexValue(url[i + 2]) >= 0);
        const auto byte = static_cast<unsigned char>(HexValue(url[i + 1]) * 16 + HexValue(url[i + 2]));
        FUZZ_CHECK(!IsUnreserved(byte) && byte != '/' && byte != '\\');
        bytes.push_back(static_cast<char>(byte));
        i += 2;
    }
    return bytes;
}

// UTF-8 back to characters; a lone surrogate may be encoded on its own.
std::u32string DecodeUtf8(const std::string& bytes) {
    std::u32string text;
    for (std::size_t i = 0; i < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        const std::size_t extra = lead < 0x80 ? 0 : lead >= 0xF0 && lead <= 0xF4 ? 3 : lead >= 0xE0 && lead < 0xF0 ? 2
                                : lead >= 0xC2 && lead < 0xE0 ? 1 : 99;
        FUZZ_CHECK(extra != 99 && i + extra < bytes.size());
        char32_t cp = extra == 3 ? lead & 0x07 : extra == 2 ? lead & 0x0F : extra == 1 ? lead & 0x1F : lead;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            FUZZ_CHECK((next & 0xC0) == 0x80);
            cp = (cp << 6) | (next & 0x3F);
        }
        // The shortest encoding only.
        FUZZ_CHECK(extra == 0 || cp >= (extra == 1 ? 0x80u : extra == 2 ? 0x800u : 0x10000u));
        text.push_back(cp);
        i += extra + 1;
    }
    return text;
}

// The characters of a name as the URL must carry them: pairs joined, backslashes made
// slashes.
std::u32string Characters(std::wstring_view name) {
    std::u32string text;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char32_t c = static_cast<char32_t>(name[i]);
        if (sizeof(wchar_t) == 2 && c >= 0xD800 && c <= 0xDBFF && i + 1 < name.size() && name[i + 1] >= 0xDC00 &&
            name[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(name[++i]) - 0xDC00);
        }
        text.push_back(c == U'\\' ? U'/' : c);
    }
    return text;
}

void CheckUrl(const std::wstring& name) {
    const std::string url = UrlPathOf(name);
    FUZZ_CHECK(DecodeUtf8(Unescape(url)) == Characters(name));

    // A safe name stays below the folder on the server too.
    if (IsSafeProductFileName(name)) {
        FUZZ_CHECK(url.empty() || url[0] != '/');
        for (std::size_t start = 0; start <= url.size();) {
            const std::size_t stop = std::min(url.find('/', start), url.size());
            FUZZ_CHECK(url.compare(start, stop - start, "..") != 0);
            start = stop + 1;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::wstring name = WideFromFuzzBytes(data, size);
    CheckSafety(name);
    CheckUrl(name);
    return 0;
}
