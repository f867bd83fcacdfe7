#pragma once
// Putting entries back as they were before a commit, and clearing away what a made
// commit no longer needs: for the commit that failed now, and for the next check.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "FileTransaction.h"
#include "Journal.h"
#include "PatientFileAccess_win.h"

namespace zendral::transaction {

// Which helper files of an entry may be left after its commit. The commit that made
// them knows; a recovery does not, and clears every one.
struct Leftovers {
    bool backup = true;
    bool record = true;
    // Where the entry's files lie, when the commit knows: found from its name otherwise.
    std::optional<FileTransaction::Paths> paths;
};

// Moves the file at `path` among the old copies awaiting removal, which only the
// clean-up of the staging folder looks at: what can be renamed but not removed now, a
// running program's file. Raises when nothing is there; gives where it went.
std::wstring SetAside(const std::wstring& folder, const std::wstring& folderFinal, const std::wstring& path,
                      Patience& patience);

// Puts every entry back, the last first, telling files apart by `kind` as the journal
// did. Safe to repeat after it was cut short itself.
void UndoAll(const std::wstring& folder, const std::wstring& folderFinal, JournalLayout layout, IdentityKind kind,
             const std::vector<JournalEntry>& entries, Patience& patience);

// Clears away what a made commit no longer needs; the journal goes last. `known` (one
// per entry) comes from the commit itself, whose folders were checked as it began. A
// previous version still running is moved among the old copies awaiting removal.
void Finish(const std::wstring& folder, const std::wstring& folderFinal, JournalLayout layout,
            const std::vector<JournalEntry>& entries, Patience& patience, const std::vector<Leftovers>* known = nullptr,
            const std::function<void()>& onStep = {});

}  // namespace zendral::transaction
