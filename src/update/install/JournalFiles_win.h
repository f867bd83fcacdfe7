#pragma once
// The journal and its done mark on disk.
#include <string>

#include "PatientFileAccess_win.h"

namespace zendral::transaction {

// Writes the journal of a commit into `folder` (ending in a backslash).
void WriteJournal(const std::wstring& folder, const std::string& text, Patience& patience);
// Reads a journal or done mark whole, or raises.
std::string ReadSmallFile(const std::wstring& path);
// The same, or nothing when no file is there.
std::string ReadIfPresent(const std::wstring& path);
// Marks the commit of `journalText` made.
void MarkDone(const std::wstring& folder, const std::string& journalText, Patience& patience);

}  // namespace zendral::transaction
