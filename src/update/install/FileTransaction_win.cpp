#include "FileTransaction.h"

#include <windows.h>

#include <stdexcept>

#include "Errors.h"
#include "FileAccess_win.h"
#include "FileNames.h"
#include "JournalFiles_win.h"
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

// The file to be replaced, when there is one. It is set aside by a rename, which needs
// the right to delete it: a file another program holds without delete sharing is
// waited for, and one that stays held is refused before anything moves. A running
// program allows it. A read-only file is refused: it could not be removed afterwards.
std::optional<FileIdentity> IdentifyReplaceable(const std::wstring& target, Patience& patience, IdentityKind kind) {
    const auto found = Look(target, patience, Probe::AttributesAndDelete, kind);
    if (!found) return std::nullopt;
    if (found->attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) throw EInOutError(ERROR_ACCESS_DENIED);
    return found->identity;
}

// A downloaded file, flushed when it was downloaded.
FileIdentity IdentifyDownloaded(const std::wstring& staging, Patience& patience, IdentityKind kind) {
    const auto found = Look(staging, patience, Probe::Attributes, kind);
    if (!found) throw EInOutError(ERROR_FILE_NOT_FOUND);
    if (found->attributes & FILE_ATTRIBUTE_DIRECTORY) throw EInOutError(ERROR_ACCESS_DENIED);
    return found->identity;
}

// The fetched manifest, on disk before the journal that names it is.
FileIdentity FlushAndIdentify(const std::wstring& staging, Patience& patience, IdentityKind kind) {
    const UniqueFileHandle file = patience.OpenToWrite(staging, Links::Follow, Share::Read);
    Flush(file.Get());
    return IdentityOf(file.Get(), InfoOf(file.Get()), kind);
}

// Moves the new version in, the previous one first out of its way under its backup
// name in the staging folder (on the same volume: a rename). Windows refuses to replace
// or remove a running program, but lets it be renamed. Between the two renames the
// target is missing and its backup is the previous version, which an undo puts back;
// neither rename replaces a file, so nothing that appeared meanwhile is lost.
void MoveIn(const Paths& paths, bool hadPrevious, Patience& patience) {
    if (hadPrevious) {
        patience.MoveNotReplacing(paths.target, paths.backup);
        Trace(L"kept " + paths.target);
    }
    patience.MoveNotReplacing(paths.staging, paths.target);
    Trace(L"moved " + paths.target);
}

// The staged file, opened so that nobody else can write to it until it is in place (the
// commit's own rename needs delete sharing), found to be the file the journal names and
// to hold the bytes checked at its download: `checked`, the download's own handle, when
// that is still the file; otherwise it is read again through the new one. Without a
// check (a build without a key) nothing is held: there is nothing to read it against.
UniqueFileHandle HoldChecked(const std::wstring& staging, const FileIdentity& next, const StagedCheck& check,
                             UniqueFileHandle checked, Patience& patience, IdentityKind kind) {
    // Where files are known by content, the download's handle is not taken as it is: the
    // file is opened and read again, as one beyond the handles held would be.
    if (checked && kind == IdentityKind::FileNumber && IdentityOf(InfoOf(checked.Get())) == next) return checked;
    checked.Reset();
    if (!check) return {};
    UniqueFileHandle file = patience.OpenToRead(staging, Links::DontFollow, Share::ReadDelete);
    if (IdentityOf(file.Get(), InfoOf(file.Get()), kind) != next)
        throw std::runtime_error("a downloaded file changed before it was moved");
    check([&file](char* buffer, std::size_t size) { return ReadSome(file.Get(), buffer, size); });
    return file;
}

// Immediately before an entry's move: its target's folder still lies in the product
// folder (a junction swapped in since the download would carry the move elsewhere), and
// the staged file is still the one the journal names.
void CheckBeforeMove(const std::wstring& folderFinal, const Paths& paths, const FileIdentity& next,
                     Patience& patience, IdentityKind kind) {
    if (!IsWithin(folderFinal, FinalPathOf(FolderPartOf(paths.target))))
        throw std::runtime_error("a file of the update lies outside the product folder");
    if (!Is(Identify(paths.staging, patience, kind), next)) throw std::runtime_error("a downloaded file changed before it was moved");
}

}  // namespace

FileTransaction::FileTransaction(const std::wstring& productFolder)
    : folder_(LongPathOf(productFolder)), folderFinal_(FinalPathOf(folder_)) {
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
    } else {
        checked_[at->second].Reset();  // downloaded again: checked again
    }
    const Paths& paths = paths_[at->second];

    // Before anything is written for the file: its folder must be the product folder or
    // one below it once junctions are followed (checked when the update first meets
    // the folder), and so must the file itself, and the staging folder.
    const std::wstring targetFolder = FolderPartOf(paths.target);
    const std::wstring targetFolderKey = KeyOf(targetFolder);
    const bool folderMet = targetFolders_.contains(targetFolderKey);
    if ((!folderMet && !IsWithin(folderFinal_, FinalPathOf(targetFolder))) ||
        (Look(paths.target) && !IsWithin(folderFinal_, FinalPathOf(paths.target))))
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

void FileTransaction::CheckAtCommit(const std::wstring& name, StagedCheck check, UniqueFileHandle checked) {
    const auto at = byKey_.find(KeyOf(WithBackslashes(name)));
    if (at == byKey_.end()) throw std::logic_error("a file checked at the commit was never staged");
    checks_[at->second] = std::move(check);
    checked_[at->second] = std::move(checked);
}

void FileTransaction::Commit(const std::function<void()>& onStep, const StagedCheck& manifestCheck) {
    // A file another program holds for a moment is waited for, the window answering.
    Patience patience([&onStep] { Step(onStep); });
    // The manifest goes last: the update counts as made only once every file is in.
    std::vector<JournalEntry> entries;
    for (const std::wstring& name : names_) entries.push_back({name, false, {}, {}});
    entries.push_back({kInstalledManifest, false, {}, {}});

    // Where file numbers change with a move, they can't tell an undo which file is which.
    const IdentityKind kind = IdentityKindOf(folder_);
    Trace(kind == IdentityKind::Content ? L"files known by content" : L"files known by number");

    // A mark that can't be removed could pass for this commit's: stop while nothing moved.
    patience.ClearOwnFile(folder_ + kDoneMark);
    std::vector<Leftovers> leftovers(entries.size());
    std::vector<Paths> paths = paths_;
    paths.push_back(PathsOf(folder_, kInstalledManifest));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        JournalEntry& entry = entries[i];
        PrepareStagingFolderOf(paths[i].backup);  // the manifest's was not made yet
        if (WasListed(paths[i].backup)) patience.DeleteIfPresent(paths[i].backup);
        entry.next = i < names_.size() ? IdentifyDownloaded(paths[i].staging, patience, kind)
                                       : FlushAndIdentify(paths[i].staging, patience, kind);
        if (const auto previous = IdentifyReplaceable(paths[i].target, patience, kind)) {
            entry.hadPrevious = true;
            entry.previous = *previous;
        }
        // A backup only of what was replaced; a record only if one was there before or
        // the download was large enough to write one.
        leftovers[i].backup = entry.hadPrevious;
        leftovers[i].record = (i < recordMayExist_.size() ? recordMayExist_[i]
                                                          : WasListed(PartRecordPathOf(paths[i].staging))) ||
                              entry.next.size >= kSmallestRecordedDownload;
        Step(onStep);
    }

    const std::string journal = EncodeJournal(entries, JournalLayout::Staged, kind);
    WriteJournal(folder_, journal, patience);
    Trace(L"journal written");
    try {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            {
                const UniqueFileHandle held =
                    i < names_.size()
                        ? HoldChecked(paths[i].staging, entries[i].next, checks_[i], std::move(checked_[i]), patience, kind)
                        : HoldChecked(paths[i].staging, entries[i].next, manifestCheck, {}, patience, kind);
                CheckBeforeMove(folderFinal_, paths[i], entries[i].next, patience, kind);
                MoveIn(paths[i], entries[i].hadPrevious, patience);
                // What another user put under the staged name in the moment before the
                // rename would have been moved instead of the file held.
                if (!Is(Identify(paths[i].target, patience, kind), entries[i].next))
                    throw std::runtime_error("a downloaded file changed as it was moved");
            }
            Step(onStep);
        }
        MarkDone(folder_, journal, patience);
    } catch (...) {
        try {
            UndoAll(folder_, folderFinal_, JournalLayout::Staged, kind, entries, patience);
            patience.DeleteIfPresent(folder_ + kJournal);
        } catch (...) {
            // The journal stays; the next check undoes the rest.
        }
        throw;
    }
    Trace(L"committed");
    try {
        Finish(folder_, folderFinal_, JournalLayout::Staged, entries, patience, &leftovers, onStep);
        TryClearOwnFile(folder_ + kDoneMark);
    } catch (const std::exception&) {
        // The update is in place; the next check finishes the clean-up.
    }
}

}  // namespace zendral
