#pragma once
// The record kept beside a part of a download (ResumePlan.h says what it holds). Without
// it, or with one that does not read whole, the part is never continued.
#include <optional>
#include <string>

#include "ResumePlan.h"

namespace zendral {

// An update's downloads smaller than this get no record: fetching one again whole costs
// less than writing, flushing and removing its record.
inline constexpr unsigned long long kSmallestRecordedDownload = 1 << 20;

// The part's path with ".info" added to a kept part's name, else with ".zupdate-part.info".
std::wstring PartRecordPathOf(const std::wstring& partPath);
std::optional<PartRecord> ReadPartRecord(const std::wstring& partPath);
// Flushed to disk before it returns: the part's bytes it counts must have been flushed first.
void WritePartRecord(const std::wstring& partPath, const PartRecord& record);
// Removes the record, if any; a record that can't be removed is an error.
void RemovePartRecord(const std::wstring& partPath);

}  // namespace zendral
