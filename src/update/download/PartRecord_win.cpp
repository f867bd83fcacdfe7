#include "PartRecord.h"

#include <windows.h>

#include "Errors.h"
#include "FileHandle_win.h"
#include "FileNames.h"

namespace zendral {

namespace {
// Larger than any record the download writes: its URL and validator are short lines.
constexpr DWORD kMaxRecordSize = 16 * 1024;
}  // namespace

std::wstring PartRecordPathOf(const std::wstring& partPath) {
    // "X.part" and, as earlier builds named parts, "X.zupdate-part": "X.part.info" and
    // "X.zupdate-part.info". Any other download's record takes the longer suffix.
    const auto endsWith = [&](std::wstring_view suffix) {
        return partPath.size() > suffix.size() &&
               partPath.compare(partPath.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    if (endsWith(L".part") || endsWith(L".zupdate-part")) return partPath + L".info";
    return partPath + own_files::kPartRecordSuffix;
}

std::optional<PartRecord> ReadPartRecord(const std::wstring& partPath) {
    UniqueFileHandle file(CreateFileW(PartRecordPathOf(partPath).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return std::nullopt;
    std::string text(kMaxRecordSize + 1, '\0');
    DWORD got = 0;
    if (!ReadFile(file.Get(), text.data(), kMaxRecordSize + 1, &got, nullptr) || got > kMaxRecordSize)
        return std::nullopt;
    text.resize(got);
    return DecodePartRecord(text);
}

void WritePartRecord(const std::wstring& partPath, const PartRecord& record) {
    const auto text = EncodePartRecord(record);
    if (!text) {
        // Nothing that could not be read back is written; the part is then not continued.
        RemovePartRecord(partPath);
        return;
    }
    UniqueFileHandle file(CreateFileW(PartRecordPathOf(partPath).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr));
    if (!file) throw EInOutError(GetLastError());
    DWORD written = 0;
    if (!WriteFile(file.Get(), text->data(), static_cast<DWORD>(text->size()), &written, nullptr))
        throw EInOutError(GetLastError());
    if (written != text->size()) throw EInOutError(ERROR_HANDLE_DISK_FULL);
}

void RemovePartRecord(const std::wstring& partPath) {
    if (!DeleteFileW(PartRecordPathOf(partPath).c_str())) {
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) throw EInOutError(error);
    }
}

}  // namespace zendral
