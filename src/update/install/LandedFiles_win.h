#pragma once
// What a move of the commit put at its target, looked at after the move. A move through
// the handle that found a staged file is not enough: under Wine it moves whatever is
// under the staged name by then, and a file opened again by its name (the manifest, a
// resumed download, one beyond the handles held) may not be the one moved. So every
// path of the commit ends in one look at the target itself, its name not followed.
#include <optional>
#include <string>

#include "CommitIdentities_win.h"
#include "FileTransaction.h"
#include "Journal.h"
#include "PatientFileAccess_win.h"

namespace zendral::transaction {

// Raises unless the file now at `target` (a link there is looked at, never followed) is
// `checked`: the file, or where files are known by content the size and SHA-256, that
// passed its check (or, without a check, that its download wrote). Another file found
// there is read through `check` first, when there is one, so that other bytes fail as
// their check says; `landed` then receives which file that is, so that the undo can set
// it aside as the commit's own doing.
void ConfirmLanded(const std::wstring& target, const FileIdentity& checked, const StagedCheck& check,
                   Patience& patience, CommitIdentities& identities, std::optional<FileIdentity>& landed);

// Before the undo: the file `landed` that the commit itself moved onto `target` and
// found not to be the one checked goes among the old copies in the staging folder (the
// target's name is then free for the previous version) and is removed from there; one
// that can't be removed now goes with the staging folder's next clean-up. Nothing is
// done when another file stands at `target` by now: the undo decides about it.
void SetAsideLanded(const std::wstring& folder, const std::wstring& folderFinal, const std::wstring& target,
                    const FileIdentity& landed, IdentityKind kind, Patience& patience);

}  // namespace zendral::transaction
