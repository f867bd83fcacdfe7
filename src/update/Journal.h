#pragma once
// The record of a commit in progress: which files move where and where each previous
// version is kept. It is on disk before the first move and gone after the last, so a
// commit cut short (power loss, a killed process) can be undone from it. A checksum
// tells a whole record from a torn one.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zendral {

struct JournalEntry {
    std::wstring target;   // where the new version goes
    std::wstring staging;  // where it was downloaded
    std::wstring backup;   // where the previous version is kept while the commit runs
    bool hadPrevious = false;

    bool operator==(const JournalEntry&) const = default;
};

std::string EncodeJournal(const std::vector<JournalEntry>& entries);

// Nothing when the text is not a whole, well-formed journal.
std::optional<std::vector<JournalEntry>> DecodeJournal(std::string_view text);

}  // namespace zendral
