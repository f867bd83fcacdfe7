#include "FileTransaction.h"

#include <windows.h>

#include <stdexcept>

#include "CommitHelpers_win.h"
#include "CommitIdentities_win.h"
#include "CommitLooks_win.h"
#include "Errors.h"
#include "FileAccess_win.h"
#include "FileNames.h"
#include "FolderFlush_win.h"
#include "JournalFiles_win.h"
#include "LandedFiles_win.h"
#include "OwnFiles_win.h"
#include "PartRecord.h"
#include "Paths_win.h"
#include "StagingFolder_win.h"
#include "Trace_win.h"
#include "TransactionFiles_win.h"
#include "TransactionRecovery_win.h"

namespace zendral {

namespace {

using namespace own_files;
using namespace transaction;

// A downloaded file, on disk before the commit began: known from its download's handle
// where files are known by number, else read again by its name.
FileIdentity IdentifyDownloaded(const std::wstring& staging, const std::optional<WrittenFile>& written,
                                Patience& patience, CommitIdentities& identities) {
    if (written && identities.Kind() == IdentityKind::FileNumber) return identities.InStaging(written->index, written->size);
    const UniqueFileHandle file = patience.OpenToLookIfPresent(staging, Links::DontFollow);
    if (!file) throw EInOutError(ERROR_FILE_NOT_FOUND);
    if (ShapeOf(file.Get()).attributes & FILE_ATTRIBUTE_DIRECTORY) throw EInOutError(ERROR_ACCESS_DENIED);
    return identities.Of(file.Get(), staging);
}

// The fetched manifest, on disk before the journal that names it is.
FileIdentity FlushAndIdentify(const std::wstring& staging, Patience& patience, CommitIdentities& identities) {
    const UniqueFileHandle file = patience.OpenToWrite(staging, Links::Follow, Share::Read);
    Flush(file.Get());
    return identities.Of(file.Get(), staging);
}

// Moves the new version in: the staged file `staged` has open, with the right to move
// it. Windows moves that very file; Wine moves whatever stands under its name by then,
// so the commit looks at what landed afterwards (ConfirmLanded).
// The previous version first gets a second name, its backup name in the staging folder,
// and the new version then takes the target's name by one rename: the name is never
// missing, which under Wine spares a scan of the whole folder for each file. Windows
// refuses to replace or remove a running program (by any of its names) but lets it be
// renamed: one is renamed out of the way first, to its backup name, and the new version
// moved in after it, neither rename replacing a file; so is any file where the volume
// has no such links. Should the replacing rename be refused all the same (another
// program holding a file), the previous version's own name goes among the old copies
// and the new one is moved in. An undo finds the previous version under its backup name
// in each case.
void MoveIn(const std::wstring& folder, const std::wstring& folderFinal, const Paths& paths, HANDLE staged,
            bool hadPrevious, Patience& patience) {
    if (hadPrevious) {
        const bool linked = TryMakeSecondNameOfWritable(paths.target, paths.backup);
        if (linked) {
            // The backup's name on disk before the rename that takes the target's: where
            // the file system keeps no order among names, the rename could outlive it.
            FlushFolderHolding(paths.backup);
            Trace(L"kept " + paths.target);
            if (TryMoveOpenedReplacing(staged, paths.target)) {
                Trace(L"moved " + paths.target);
                return;
            }
            // The backup holds it; its own name goes among the old copies, where a
            // running program may stay until it ends.
            SetAside(folder, folderFinal, paths.target, patience);
        } else {
            patience.MoveNotReplacing(paths.target, paths.backup);
            FlushFolderHolding(paths.backup);
            Trace(L"kept " + paths.target);
        }
    }
    MoveOpenedNotReplacing(staged, paths.target);
    Trace(L"moved " + paths.target);
}

// False when a done mark may still be at `path`.
bool RemovedMark(const std::wstring& path, Patience& patience) noexcept {
    try {
        patience.ClearOwnFile(path);
        Trace(L"done mark removed");
        return true;
    } catch (...) {
        return false;
    }
}

[[noreturn]] void FailChanged() { throw std::runtime_error("a downloaded file changed before it was moved"); }

// Immediately before an entry's move: its target's folder still lies in the product
// folder (a junction swapped in since the download would carry the move elsewhere). A
// plain folder at each step from the product folder down can lead nowhere else; that is
// told by attributes alone, which take no open (under Wine, no request to its server).
// Where one step is a link or junction, or can't be looked at, the final path decides.
void CheckTargetFolder(const std::wstring& folder, const std::wstring& folderFinal, const Paths& paths) {
    const std::wstring targetFolder = FolderPartOf(paths.target);
    bool plain = true;
    for (std::size_t end = folder.size() - 1; plain && end < targetFolder.size(); end = targetFolder.find(L'\\', end + 1)) {
        const std::optional<DWORD> attributes = AttributesOf(targetFolder.substr(0, end));
        plain = attributes && IsPlainFolder(*attributes);
    }
    if (!plain && !IsWithin(folderFinal, FinalPathOf(targetFolder)))
        throw std::runtime_error("a file of the update lies outside the product folder");
}

// The staged file, opened so that nobody else can write to it until it is in place (the
// commit's own rename needs delete sharing), found to be the file the journal names
// (`atName` is what its name held a moment ago) and to hold the bytes checked at its
// download: `checked`, the download's own handle, when that is still the file;
// otherwise it is read again through the new one. A file that is not the journal's is
// read all the same, so that changed bytes fail their check as such. Without a check (a
// build without a key) nothing is held: there is nothing to read it against.
UniqueFileHandle HoldChecked(const std::wstring& staging, const FileIdentity& next,
                             const std::optional<FileIdentity>& atName, const StagedCheck& check,
                             UniqueFileHandle checked, Patience& patience, CommitIdentities& identities) {
    if (!atName) FailChanged();
    // Where files are known by content, the download's handle is not taken as it is: the
    // file is opened and read again, as one beyond the handles held would be. The handle
    // is the one its download made in the staging folder.
    if (*atName == next && checked && identities.Kind() == IdentityKind::FileNumber &&
        identities.InStaging(IndexOf(checked.Get()), ShapeOf(checked.Get()).size) == next)
        return checked;
    checked.Reset();
    if (!check) {
        if (*atName != next) FailChanged();
        return {};
    }
    UniqueFileHandle file = patience.OpenToRead(staging, Links::DontFollow, Share::ReadDelete);
    const bool same = identities.Of(file.Get(), staging) == next;
    check([&file](char* buffer, std::size_t size) { return ReadSome(file.Get(), buffer, size); });
    if (!same) FailChanged();
    return file;
}

}  // namespace

FileTransaction::FileTransaction(const std::wstring& productFolder, std::function<void()> whileWaiting)
    : folder_(LongPathOf(productFolder)), folderFinal_(FinalPathOf(folder_)), flush_(std::move(whileWaiting)) {
    if (folder_.back() != L'\\') folder_.push_back(L'\\');
}

bool FileTransaction::MayHaveRecord(const std::wstring& name) const {
    const auto at = byKey_.find(KeyOf(WithBackslashes(name)));
    return at == byKey_.end() || recordMayExist_[at->second];
}

std::wstring FileTransaction::StagingPathFor(const std::wstring& name) {
    const std::wstring unified = WithBackslashes(name);
    const auto [at, added] = byKey_.try_emplace(KeyOf(unified), names_.size());
    if (added) {
        names_.push_back(unified);
        paths_.push_back(PathsOf(folder_, unified));
        recordMayExist_.push_back(true);  // until the staging folder is known
        checks_.emplace_back();
        checked_.emplace_back();
        written_.emplace_back();
    } else {
        flush_.Wait();  // it may be flushing the handle held
        checked_[at->second].Reset();  // downloaded again: checked again
        written_[at->second].reset();
    }
    const Paths& paths = paths_[at->second];

    // Before anything is written for the file: its folder must be the product folder or
    // one below it once junctions are followed (checked when the update first meets
    // the folder), and so must the staging folder. The file itself is checked by the
    // commit, which looks at it anyway before anything moves; the download is written
    // only into the staging folder.
    const std::wstring targetFolder = FolderPartOf(paths.target);
    const std::wstring targetFolderKey = KeyOf(targetFolder);
    if (!targetFolders_.contains(targetFolderKey) && !IsWithin(folderFinal_, FinalPathOf(targetFolder)))
        throw std::runtime_error("a file of the update lies outside the product folder");
    targetFolders_.try_emplace(targetFolderKey, targetFolder);
    PrepareStagingFolderOf(paths.staging);
    const std::wstring record = PartRecordPathOf(paths.staging);
    if (WasListed(paths.staging)) ClearForeignHelper(folderFinal_, paths.staging);
    if (WasListed(record)) ClearForeignHelper(folderFinal_, record);
    // A name met again may have been downloaded to already, record and all.
    recordMayExist_[at->second] = !added || WasListed(record);
    return paths.staging;
}

std::wstring FileTransaction::StagingFinalPathOf(const std::wstring& name) const {
    const auto at = byKey_.find(KeyOf(WithBackslashes(name)));
    if (at == byKey_.end()) throw std::logic_error("a file never staged");
    // The staging folder was made a plain folder at this very place.
    return Below(folderFinal_, paths_[at->second].staging.substr(folder_.size()));
}

void FileTransaction::Downloaded(const std::wstring& name, const WrittenFile& written, UniqueFileHandle unflushed) {
    const auto at = byKey_.find(KeyOf(WithBackslashes(name)));
    if (at == byKey_.end()) throw std::logic_error("a file downloaded was never staged");
    written_[at->second] = written;
    flush_.FlushAndClose(std::move(unflushed));
}

void FileTransaction::CheckAtCommit(const std::wstring& name, StagedCheck check, UniqueFileHandle checked) {
    const auto at = byKey_.find(KeyOf(WithBackslashes(name)));
    if (at == byKey_.end()) throw std::logic_error("a file checked at the commit was never staged");
    checks_[at->second] = std::move(check);
    if (checked) flush_.Flush(checked.Get());
    checked_[at->second] = std::move(checked);
}

std::size_t FileTransaction::LetGoOfHeld(std::size_t count) {
    flush_.Wait();  // it may be flushing a handle held
    std::size_t closed = 0;
    for (auto it = checked_.rbegin(); it != checked_.rend() && closed < count; ++it)
        if (*it) {
            it->Reset();
            ++closed;
        }
    return closed;
}

void FileTransaction::Commit(const std::function<void()>& onStep, const StagedCheck& manifestCheck) {
    // Every download on disk before the journal names it.
    flush_.Wait();
    // A file another program holds for a moment is waited for, the window answering.
    Patience patience([&onStep] { Step(onStep); });
    // The manifest goes last: the update counts as made only once every file is in.
    std::vector<JournalEntry> entries;
    for (const std::wstring& name : names_) entries.push_back({name, false, {}, {}});
    entries.push_back({kInstalledManifest, false, {}, {}});

    // Where file numbers change with a move, they can't tell an undo which file is which.
    const Volume volume = VolumeOf(folder_);
    const IdentityKind kind = volume.kind;
    Trace(kind == IdentityKind::Content ? L"files known by content" : L"files known by number");
    CommitIdentities identities(folder_, folderFinal_, volume.serial, kind);

    // A mark that can't be removed could pass for this commit's: stop while nothing moved.
    patience.ClearOwnFile(folder_ + kDoneMark);
    std::vector<Leftovers> leftovers(entries.size());
    std::vector<Paths> paths = paths_;
    paths.push_back(PathsOf(folder_, kInstalledManifest));
    LookAhead lookAhead(folderFinal_, identities, paths);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        JournalEntry& entry = entries[i];
        PrepareStagingFolderOf(paths[i].backup);  // the manifest's was not made yet
        if (WasListed(paths[i].backup)) patience.DeleteIfPresent(paths[i].backup);
        entry.next = i < names_.size() ? IdentifyDownloaded(paths[i].staging, written_[i], patience, identities)
                                       : FlushAndIdentify(paths[i].staging, patience, identities);
        auto found = lookAhead.Take(i, onStep);
        if (!found) found = IdentifyReplaceable(folderFinal_, paths[i].target, patience, identities);
        if (const std::optional<FileIdentity>& previous = *found) {
            entry.hadPrevious = true;
            entry.previous = *previous;
        }
        // A backup only of what was replaced; a record only if one was there before or
        // the download was large enough to write one.
        leftovers[i].backup = entry.hadPrevious;
        leftovers[i].paths = paths[i];  // named by the digest of the name, not worked out again
        leftovers[i].record = (i < recordMayExist_.size() ? recordMayExist_[i]
                                                          : WasListed(PartRecordPathOf(paths[i].staging))) ||
                              entry.next.size >= kSmallestRecordedDownload;
        Step(onStep);
    }

    const std::string journal = EncodeJournal(entries, JournalLayout::Staged, kind);
    WriteJournal(folder_, journal, patience);
    // The journal's name, and the folders its backups go to, on disk before any move.
    FlushFoldersOf(folder_, paths);
    Trace(L"journal written");
    bool marking = false;  // from then on the done mark may be on disk
    // A file this commit moved in that was not the one checked, and where.
    std::optional<FileIdentity> landed;
    std::size_t landedAt = 0;
    try {
        {
            // Gone before anything is undone: it holds staged files open.
            StagedAhead ahead(paths, identities);
            for (std::size_t i = 0; i < entries.size(); ++i) {
                CheckTargetFolder(folder_, folderFinal_, paths[i]);
                std::optional<StagedNow> opened = ahead.Take(i, onStep);
                StagedNow staged = opened ? std::move(*opened) : OpenStaged(paths[i].staging, patience, identities);
                const StagedCheck& check = i < names_.size() ? checks_[i] : manifestCheck;
                UniqueFileHandle held = HoldChecked(paths[i].staging, entries[i].next, staged.identity, check,
                                                    i < names_.size() ? std::move(checked_[i]) : UniqueFileHandle{},
                                                    patience, identities);
                MoveIn(folder_, folderFinal_, paths[i], staged.file.Get(), entries[i].hadPrevious, patience);
                ahead.CloseBehind(std::move(staged.file));
                ahead.CloseBehind(std::move(held));
                // What was moved is whatever stood under the staged name by then: only
                // the target tells whether it is the file checked.
                landedAt = i;
                ConfirmLanded(paths[i].target, entries[i].next, check, patience, identities, landed);
                Step(onStep);
            }
        }
        // Every move on disk before the mark that says they were made, and the mark
        // before any backup goes.
        FlushFoldersOf(folder_, paths);
        marking = true;
        MarkDone(folder_, journal, patience);
        FlushProductFolder(folder_);
    } catch (...) {
        // A mark whole on disk though its flush failed would have the next check finish
        // this commit should the undo below be cut short: it goes first. Where it can't
        // go, every file is in place, and the commit is left for the next check to finish.
        if (marking && !RemovedMark(folder_ + kDoneMark, patience)) throw;
        try {
            if (landed) SetAsideLanded(folder_, folderFinal_, paths[landedAt].target, *landed, kind, patience);
            UndoAll(folder_, folderFinal_, JournalLayout::Staged, kind, entries, patience);
            FlushFoldersOf(folder_, paths);  // the undo on disk before its journal goes
            patience.DeleteIfPresent(folder_ + kJournal);
        } catch (...) {
            // The journal stays; the next check undoes the rest.
        }
        throw;
    }
    Trace(L"committed");
    try {
        DeleteBackups(paths, leftovers, onStep);
        Finish(folder_, folderFinal_, JournalLayout::Staged, entries, patience, &leftovers, onStep);
        TryClearOwnFile(folder_ + kDoneMark);
    } catch (const std::exception&) {
        // The update is in place; the next check finishes the clean-up.
    }
}

}  // namespace zendral
