#pragma once
// Putting entries back as they were before a commit, and clearing away what a made
// commit no longer needs: for the commit that failed now, and for the next check.
#include <functional>
#include <string>
#include <vector>

#include "Journal.h"

namespace zendral::transaction {

// Which helper files of an entry may be left after its commit. The commit that made
// them knows; a recovery does not, and clears every one.
struct Leftovers {
    bool backup = true;
    bool record = true;
};

// Puts every entry back, the last first. Safe to repeat after it was cut short itself.
void UndoAll(const std::wstring& folder, const std::wstring& folderFinal, JournalLayout layout,
             const std::vector<JournalEntry>& entries);

// Clears away what a made commit no longer needs; the journal goes last. `known` (one
// per entry) comes from the commit itself, whose folders were checked as it began.
void Finish(const std::wstring& folder, const std::wstring& folderFinal, JournalLayout layout,
            const std::vector<JournalEntry>& entries, const std::vector<Leftovers>* known = nullptr,
            const std::function<void()>& onStep = {});

}  // namespace zendral::transaction
