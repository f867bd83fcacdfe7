#pragma once
// The commit's looks at the two files of an entry: the file to be replaced, before the
// journal, and the staged download, right before its move.
#include <optional>
#include <string>

#include "CommitIdentities_win.h"
#include "FileHandle_win.h"
#include "Journal.h"
#include "PatientFileAccess_win.h"

namespace zendral::transaction {

// The file to be replaced, when there is one. It is set aside by a rename, which needs
// the right to delete it: a file another program holds without delete sharing is
// waited for, and one that stays held is refused before anything moves. A running
// program allows it. A read-only file is refused: it could not be removed afterwards.
// So is one that lies outside the product folder once every link is followed (Wine
// shows a link to a file as the file it leads to: only the final path tells).
std::optional<FileIdentity> IdentifyReplaceable(const std::wstring& folderFinal, const std::wstring& target,
                                                Patience& patience, CommitIdentities& identities);

// What is under the staged name now, opened with the right to move it (nothing for a
// folder or when nothing is there), and which file that is. Where files are known by
// number, its number and size tell it without asking where it lies: it is moved through
// this very handle, and a move never takes a file off its volume, so a file that lands
// in the product folder with the download's number is the download.
struct StagedNow {
    UniqueFileHandle file;
    std::optional<FileIdentity> identity;
};
StagedNow OpenStaged(const std::wstring& staging, Patience& patience, CommitIdentities& identities);

}  // namespace zendral::transaction
