#pragma once
// What is known of a kept part of a download: for which release of the file it was
// fetched, the server's validator for that version (ETag or Last-Modified), and the
// whole length. Lives beside the part; without it the part can't be trusted.
#include <cstdint>
#include <optional>
#include <string>

namespace zendral {

struct PartRecord {
    std::string tag;        // the release the part belongs to
    std::string validator;  // for If-Range
    std::uint64_t total = 0;
};

inline constexpr wchar_t kPartRecordSuffix[] = L".zupdate-part.info";

std::wstring PartRecordPathOf(const std::wstring& partPath);
std::optional<PartRecord> ReadPartRecord(const std::wstring& partPath);
void WritePartRecord(const std::wstring& partPath, const PartRecord& record);

}  // namespace zendral
