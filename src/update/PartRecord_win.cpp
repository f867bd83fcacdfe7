/*
 * Stores and reloads the small text record beside a kept part. Both directions take the part's
 * path and derive the record's path from it, so they meet at the same file. Reading reports an
 * absent or malformed record as nothing, while writing raises when the file can't be created or
 * filled.
 */
#include "PartRecord_win.h"

#include <windows.h>

#include <cstdlib>

#include "Errors.h"
#include "FileHandle_win.h"

namespace zendral {

namespace {
constexpr char kMagic[] = "zupdate-part 1";
}

// Both "a.dll" and "a.dll.zupdate-part" give "a.dll.zupdate-part.info", as the part suffix is
// dropped before the longer one is added.
std::wstring PartRecordPathOf(const std::wstring& partPath) {
    constexpr std::wstring_view kPart = L".zupdate-part";
    std::wstring base = partPath;
    if (base.size() > kPart.size() && base.compare(base.size() - kPart.size(), kPart.size(), kPart) == 0)
        base.resize(base.size() - kPart.size());
    return base + kPartRecordSuffix;
}

// Four lines: a magic line, the tag, the validator, the length. Neither tag nor
// validator can hold a line break: both come from single header or manifest lines.
std::optional<PartRecord> ReadPartRecord(const std::wstring& partPath) {
    UniqueFileHandle file(CreateFileW(PartRecordPathOf(partPath).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return std::nullopt;
    // A four-line record longer than this loses its last line feed and is refused below.
    char buffer[8192];
    DWORD got = 0;
    if (!ReadFile(file.Get(), buffer, sizeof buffer, &got, nullptr)) return std::nullopt;
    std::string text(buffer, got);
    std::string lines[4];
    std::size_t start = 0;
    for (std::string& line : lines) {
        const std::size_t stop = text.find('\n', start);
        if (stop == std::string::npos) return std::nullopt;
        line = text.substr(start, stop - start);
        start = stop + 1;
    }
    // After the fourth line, start must equal the text's size, so trailing bytes make the record
    // invalid.
    if (lines[0] != kMagic || start != text.size()) return std::nullopt;
    char* end = nullptr;
    const std::uint64_t total = std::strtoull(lines[3].c_str(), &end, 10);
    // "12x" leaves end at the x and is refused; an empty line would parse as 0, hence its own
    // test.
    if (lines[3].empty() || *end != '\0') return std::nullopt;
    return PartRecord{lines[1], lines[2], total};
}

void WritePartRecord(const std::wstring& partPath, const PartRecord& record) {
    const std::string text = std::string(kMagic) + "\n" + record.tag + "\n" + record.validator + "\n" +
                             std::to_string(record.total) + "\n";
    // CREATE_ALWAYS empties an older record first. A write cut short lacks the last line feed, so
    // ReadPartRecord refuses it.
    UniqueFileHandle file(CreateFileW(PartRecordPathOf(partPath).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr));
    if (!file) throw EInOutError(GetLastError());
    DWORD written = 0;
    if (!WriteFile(file.Get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
        written != text.size())
        throw EInOutError(GetLastError());
}

}  // namespace zendral
