#include "TransactionRecovery_win.h"

#include "Errors.h"
#include "FileAccess_win.h"
#include "FileNames.h"
#include "FolderFlush_win.h"
#include "Hex.h"
#include "FileTransaction.h"
#include "JournalFiles_win.h"
#include "OwnFiles_win.h"
#include "PartRecord.h"
#include "Paths_win.h"
#include "StagingFolder_win.h"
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

// Removes the previous version a made commit no longer needs. A running program (or a
// library it loaded) can't be removed while it runs, by any of its names, but can be
// renamed: it is set aside among the old copies. Under its backup name it could be taken
// for the backup of a later commit.
void Discard(const std::wstring& folder, const std::wstring& folderFinal, const std::wstring& backup,
             Patience& patience) {
    if (TryDelete(backup)) return;
    // Marked read-only since (by a backup tool, say): the mark goes with the file.
    if (ClearReadOnlyMark(backup) && TryDelete(backup)) return;
    if (Look(backup, patience)) SetAside(folder, folderFinal, backup, patience);
}

// A part record of the update's own goes, whatever read-only mark it was given since.
void DeleteRecord(const std::wstring& record, Patience& patience) {
    try {
        patience.DeleteIfPresent(record);
    } catch (const EInOutError&) {
        if (!ClearReadOnlyMark(record)) throw;
        patience.DeleteIfPresent(record);
    }
}

// Puts one entry back as it was before the commit, as PlanUndo decides from what is on
// disk. Safe to repeat after it was cut short itself. The previous version set aside
// by a rename goes back by a rename too, which a running program allows.
void Undo(const std::wstring& folder, const std::wstring& folderFinal, JournalLayout layout, IdentityKind kind,
          const JournalEntry& entry, Patience& patience) {
    const Paths paths = PathsOf(folder, entry.name, layout);
    for (const std::wstring* path : {&paths.target, &paths.staging, &paths.backup}) CheckFolderInside(folderFinal, *path);
    const UndoSteps steps =
        PlanUndo(entry, Identify(paths.target, patience, kind), Identify(paths.backup, patience, kind), layout);
    if (steps.refusal) throw EJournalRefused(steps.refusal);
    if (steps.keepNewAsPart) patience.MoveReplacing(paths.target, paths.staging);  // the download stays for next time
    if (steps.restoreBackup) patience.MoveReplacing(paths.backup, paths.target);
    // A second name of a program still running can't be removed: it is set aside.
    if (steps.removeBackup) Discard(folder, folderFinal, paths.backup, patience);
    // A part record stays only with the download it describes, so that a file put back
    // is never resumed as the start of another.
    if (!Is(Identify(paths.staging, patience, kind), entry.next)) DeleteRecord(PartRecordPathOf(paths.staging), patience);
}

}  // namespace

std::wstring SetAside(const std::wstring& folder, const std::wstring& folderFinal, const std::wstring& path,
                      Patience& patience) {
    const auto found = Look(path, patience);
    if (!found) throw EInOutError(ERROR_FILE_NOT_FOUND);
    const std::wstring oldCopies = folder + kOldCopiesFolder + L"\\";
    MakeOwnFolder(Below(folderFinal, kStagingFolder), folder + kStagingFolder + L"\\");
    MakeOwnFolder(Below(folderFinal, kOldCopiesFolder), oldCopies);
    // Named by the file's number, which no other file on the volume has while it exists;
    // a second name of the same file takes the next free suffix.
    const std::string index = Uint64ToHex(found->identity.index);
    const std::wstring name = oldCopies + std::wstring(index.begin(), index.end());
    for (int attempt = 0;; ++attempt) {
        const std::wstring aside = attempt == 0 ? name : name + L"-" + std::to_wstring(attempt);
        try {
            patience.MoveNotReplacing(path, aside);
            Trace(L"set aside " + path);
            return aside;
        } catch (const EInOutError& error) {
            const bool taken = error.Code() == ERROR_ALREADY_EXISTS || error.Code() == ERROR_FILE_EXISTS;
            if (!taken || attempt == 9) throw;
        }
    }
}

void UndoAll(const std::wstring& folder, const std::wstring& folderFinal, JournalLayout layout, IdentityKind kind,
             const std::vector<JournalEntry>& entries, Patience& patience) {
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) Undo(folder, folderFinal, layout, kind, *it, patience);
}

void Finish(const std::wstring& folder, const std::wstring& folderFinal, JournalLayout layout,
            const std::vector<JournalEntry>& entries, Patience& patience, const std::vector<Leftovers>* known,
            const std::function<void()>& onStep) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Leftovers left = known ? (*known)[i] : Leftovers{};
        const Paths paths = left.paths ? *left.paths : PathsOf(folder, entries[i].name, layout);
        if (!known)
            for (const std::wstring* path : {&paths.target, &paths.staging, &paths.backup})
                CheckFolderInside(folderFinal, *path);
        if (left.backup) Discard(folder, folderFinal, paths.backup, patience);
        if (left.record) DeleteRecord(PartRecordPathOf(paths.staging), patience);
        Trace(L"cleared " + paths.target);
        Step(onStep);
    }
    patience.Delete(folder + kJournal);
    // Gone for good before the done mark goes: a journal without its mark is undone.
    FlushProductFolder(folder);
    Trace(L"journal removed");
}

}  // namespace zendral::transaction

namespace zendral {

void FileTransaction::Recover(const std::wstring& productFolder, const std::function<void()>& whileWaiting) {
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
        IdentityKind kind = IdentityKind::FileNumber;  // as the journal says, not as the volume says now
        const auto entries = DecodeJournal(journal, &reason, &layout, &kind);
        if (!entries) throw EJournalRefused(reason);
        const std::wstring folderFinal = FinalPathOf(folder);
        // A scanner or an indexer holding a file for a moment is waited out, as in the
        // commit: giving up would leave the journal and end the check with a problem.
        Patience patience([&whileWaiting] { Step(whileWaiting); });
        if (IsDoneMarkOf(ReadIfPresent(folder + kDoneMark), journal)) {
            Finish(folder, folderFinal, layout, *entries, patience);
        } else {
            UndoAll(folder, folderFinal, layout, kind, *entries, patience);
            std::vector<Paths> paths;
            for (const JournalEntry& entry : *entries) paths.push_back(PathsOf(folder, entry.name, layout));
            FlushFoldersOf(folder, paths);  // the undo on disk before its journal goes
            patience.Delete(journalPath);
        }
        Trace(L"recovered");
    }
    TryClearOwnFile(folder + kDoneMark);
}

}  // namespace zendral
