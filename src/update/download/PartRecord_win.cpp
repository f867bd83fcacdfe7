#include "PartRecord.h"

#include <windows.h>

#include "Errors.h"
#include "FileAccess_win.h"
#include "FileNames.h"
#include "OwnFiles_win.h"

namespace zendral {

namespace {
// Larger than any record the download writes: its URL and validator are short lines.
constexpr std::size_t kMaxRecordSize = 16 * 1024;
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
    // A record that can't be opened or read whole is no record: the part is not continued.
    std::string text;
    try {
        const UniqueFileHandle file = OpenOwnFile(PartRecordPathOf(partPath), OwnAccess::Read, Share::Read);
        if (!ReadAll(file.Get(), kMaxRecordSize, text)) return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return DecodePartRecord(text);
}

void WritePartRecord(const std::wstring& partPath, const PartRecord& record) {
    const auto text = EncodePartRecord(record);
    if (!text) {
        // Nothing that could not be read back is written; the part is then not continued.
        RemovePartRecord(partPath);
        return;
    }
    const UniqueFileHandle file = CreateOwnFile(PartRecordPathOf(partPath), Share::None, WriteThrough::Yes);
    WriteAll(file.Get(), text->data(), text->size());
    // A write-through open does not flush the file everywhere (not under Wine): a record
    // cut short by a power cut could count bytes of the part that were lost with it.
    Flush(file.Get());
}

void RemovePartRecord(const std::wstring& partPath) { ClearOwnFile(PartRecordPathOf(partPath)); }

}  // namespace zendral
