#pragma once
// A commit's names made durable. A file's flush carries its bytes, not the names it was
// given: NTFS keeps its log in order, so one flush brings every earlier rename with it,
// but a file system that does not (btrfs, for one) can keep a later flush and lose the
// renames before it. The done mark, and every step that a later one must not outlive,
// waits for the folders whose entries changed.
#include <string>
#include <vector>

#include "TransactionFiles_win.h"

namespace zendral::transaction {

// Flushes the product folder `folder` (the journal and the done mark are its entries),
// the staging folder, and each folder of the entries' targets, downloads and backups
// that is there. A folder that can't be flushed (a volume that flushes none, one held by
// another program without write sharing, one this user may not write to) is left to the
// file system's own ordering.
void FlushFoldersOf(const std::wstring& folder, const std::vector<Paths>& paths);

// The same for the product folder alone.
void FlushProductFolder(const std::wstring& folder);

// The same for the folder holding `path`.
void FlushFolderHolding(const std::wstring& path);

}  // namespace zendral::transaction
