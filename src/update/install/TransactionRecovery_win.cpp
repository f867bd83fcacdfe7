#include "TransactionRecovery_win.h"

#include "FileAccess_win.h"
#include "FileNames.h"
#include "FileTransaction.h"
#include "JournalFiles_win.h"
#include "OwnFiles_win.h"
#include "PartRecord.h"
#include "Paths_win.h"
#include "Trace_win.h"
#include "TransactionFiles_win.h"

namespace zendral::transaction {

namespace {

using namespace own_files;

// Undo and clean-up touch only folders that really lie in the product folder.
void CheckFolderInside(const std::wstring& folderFinal, const std::wstring& path) {
    const std::wstring folder = FolderPartOf(path);
    if (!Look(folder)) return;  // nothing there to undo
    if (!IsWithin(folderFinal, FinalPathOf(folder)))
        throw EJournalRefused("the update journal names a folder outside the product folder");
}

// Puts one entry back as it was before the commit, as PlanUndo decides from what is on
// disk. Safe to repeat after it was cut short itself.
void Undo(const std::wstring& folder, const std::wstring& folderFinal, JournalLayout layout,
          const JournalEntry& entry) {
    const Paths paths = PathsOf(folder, entry.name, layout);
    for (const std::wstring* path : {&paths.target, &paths.staging, &paths.backup}) CheckFolderInside(folderFinal, *path);
    const UndoSteps steps = PlanUndo(entry, Identify(paths.target), Identify(paths.backup));
    if (steps.refusal) throw EJournalRefused(steps.refusal);
    if (steps.keepNewAsPart) MoveReplacing(paths.target, paths.staging);  // the download stays for next time
    if (steps.restoreBackup) MoveReplacing(paths.backup, paths.target);
    if (steps.removeBackup) DeleteIfPresent(paths.backup);
    // A part record stays only with the download it describes, so that a file put back
    // is never resumed as the start of another.
    if (!Is(Identify(paths.staging), entry.next)) DeleteIfPresent(PartRecordPathOf(paths.staging));
}

}  // namespace

void UndoAll(const std::wstring& folder, const std::wstring& folderFinal, JournalLayout layout,
             const std::vector<JournalEntry>& entries) {
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) Undo(folder, folderFinal, layout, *it);
}

void Finish(const std::wstring& folder, const std::wstring& folderFinal, JournalLayout layout,
            const std::vector<JournalEntry>& entries, const std::vector<Leftovers>* known,
            const std::function<void()>& onStep) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Paths paths = PathsOf(folder, entries[i].name, layout);
        const Leftovers left = known ? (*known)[i] : Leftovers{};
        if (!known)
            for (const std::wstring* path : {&paths.target, &paths.staging, &paths.backup})
                CheckFolderInside(folderFinal, *path);
        if (left.backup) DeleteIfPresent(paths.backup);
        if (left.record) DeleteIfPresent(PartRecordPathOf(paths.staging));
        Trace(L"cleared " + paths.target);
        Step(onStep);
    }
    Delete(folder + kJournal);
    Trace(L"journal removed");
}

}  // namespace zendral::transaction

namespace zendral {

void FileTransaction::Recover(const std::wstring& productFolder) {
    using namespace transaction;
    using namespace own_files;
    std::wstring folder = LongPathOf(productFolder);
    if (folder.back() != L'\\') folder.push_back(L'\\');
    // A journal cut off while it was written: no move was made from it.
    ClearOwnFile(folder + kJournalBeingWritten);
    const std::wstring journalPath = folder + kJournal;
    if (Look(journalPath)) {
        const std::string journal = ReadSmallFile(journalPath);
        std::string reason;
        // A journal of an earlier build finds its helper files where that build put them.
        JournalLayout layout = JournalLayout::Staged;
        const auto entries = DecodeJournal(journal, &reason, &layout);
        if (!entries) throw EJournalRefused(reason);
        const std::wstring folderFinal = FinalPathOf(folder);
        if (IsDoneMarkOf(ReadIfPresent(folder + kDoneMark), journal)) {
            Finish(folder, folderFinal, layout, *entries);
        } else {
            UndoAll(folder, folderFinal, layout, *entries);
            Delete(journalPath);
        }
        Trace(L"recovered");
    }
    TryClearOwnFile(folder + kDoneMark);
}

}  // namespace zendral
