#include "FileTransaction_win.h"

#include <windows.h>

#include <optional>
#include <stdexcept>

#include "Errors.h"
#include "FileHandle_win.h"
#include "FileNames.h"
#include "Journal.h"
#include "PartRecord_win.h"
#include "ProductFolder_win.h"
#include "Trace_win.h"

namespace zendral {

static_assert(std::wstring_view(kPartRecordSuffix) == own_files::kPartRecordSuffix);

namespace {

using namespace own_files;

constexpr DWORD kReplace = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;

// A journal this check can't act on: it stays, and the check ends with the reason.
class EJournalRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct FindHandleTraits {
    using Type = HANDLE;
    static Type Invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static void Close(Type handle) noexcept { FindClose(handle); }
};
using UniqueFindHandle = UniqueHandle<FindHandleTraits>;

struct Paths {
    std::wstring target, staging, backup;
};

bool EndsWith(std::wstring_view name, std::wstring_view suffix) {
    return name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A kept part, part record or backup, as this utility names them.
bool IsKeptPartName(std::wstring_view name) {
    return EndsWith(name, kPartSuffix) || EndsWith(name, own_files::kPartRecordSuffix) || EndsWith(name, kBackupSuffix);
}

Paths PathsOf(const std::wstring& folder, const std::wstring& name) {
    return {folder + name, folder + StagingNameOf(name), folder + BackupNameOf(name)};
}

std::wstring FolderPartOf(const std::wstring& path) { return path.substr(0, path.find_last_of(L'\\') + 1); }

bool IsMissing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// The key under which Windows finds a name: separators unified, upper case as the file
// system compares it.
std::wstring KeyOf(const std::wstring& name) {
    const std::wstring unified = WithBackslashes(name);
    const int length = static_cast<int>(unified.size());
    std::wstring key(unified.size(), L'\0');
    if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, unified.c_str(), length, key.data(), length, nullptr,
                      nullptr, 0) != length)
        throw EInOutError(GetLastError());
    return key;
}

struct Found {
    FileIdentity identity;
    DWORD attributes = 0;
    DWORD links = 0;
};

// What is at `path` itself (a link is not followed), or nothing.
std::optional<Found> Look(const std::wstring& path, DWORD access = FILE_READ_ATTRIBUTES) {
    UniqueFileHandle file(CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                      nullptr));
    if (!file) {
        const DWORD error = GetLastError();
        if (IsMissing(error)) return std::nullopt;
        throw EInOutError(error);
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file.Get(), &info)) throw EInOutError(GetLastError());
    return Found{{info.dwVolumeSerialNumber, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow,
                  (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow},
                 info.dwFileAttributes, info.nNumberOfLinks};
}

std::optional<FileIdentity> Identify(const std::wstring& path) {
    const auto found = Look(path);
    if (!found || (found->attributes & FILE_ATTRIBUTE_DIRECTORY)) return std::nullopt;
    return found->identity;
}

bool Is(const std::optional<FileIdentity>& found, const FileIdentity& expected) { return found && *found == expected; }

void Move(const std::wstring& from, const std::wstring& to) {
    if (!MoveFileExW(from.c_str(), to.c_str(), kReplace)) throw EInOutError(GetLastError());
}

void RemoveIfPresent(const std::wstring& path) {
    if (!DeleteFileW(path.c_str()) && !IsMissing(GetLastError())) throw EInOutError(GetLastError());
}

// The file to be replaced, when there is one. A link shares the target's sharing and
// read-only state, so a target that can't be replaced is refused before anything
// moves: its link could not be removed again.
std::optional<FileIdentity> IdentifyReplaceable(const std::wstring& target) {
    const auto found = Look(target, DELETE | FILE_READ_ATTRIBUTES);
    if (!found) return std::nullopt;
    if (found->attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) throw EInOutError(ERROR_ACCESS_DENIED);
    return found->identity;
}

// The downloaded file, on disk before the journal that names it is.
FileIdentity FlushAndIdentify(const std::wstring& staging) {
    UniqueFileHandle file(CreateFileW(staging.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    BY_HANDLE_FILE_INFORMATION info;
    if (!file || !FlushFileBuffers(file.Get()) || !GetFileInformationByHandle(file.Get(), &info))
        throw EInOutError(GetLastError());
    return {info.dwVolumeSerialNumber, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow,
            (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow};
}

// A hard link keeps the previous version without copying it and without a moment in
// which the target is missing; a copy serves where links are not supported. Neither
// replaces a file already there: two names for one file must not back it up twice.
void KeepPrevious(const Paths& paths) {
    if (!CreateHardLinkW(paths.backup.c_str(), paths.target.c_str(), nullptr) &&
        !CopyFileW(paths.target.c_str(), paths.backup.c_str(), TRUE))
        throw EInOutError(GetLastError());
    Trace(L"kept " + paths.target);
}

void WriteWholeFile(const std::wstring& path, const std::string& bytes) {
    UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr));
    if (!file) throw EInOutError(GetLastError());
    DWORD written = 0;
    if (!WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written != bytes.size() || !FlushFileBuffers(file.Get()))
        throw EInOutError(GetLastError());
}

// Written under another name and renamed once whole: a file named as the journal is
// always one this utility finished writing, so one that does not read whole is damaged
// or planted, never merely cut off, and is not removed unread.
void WriteJournal(const std::wstring& folder, const std::string& text) {
    const std::wstring being = folder + kJournalBeingWritten;
    WriteWholeFile(being, text);
    if (!MoveFileExW(being.c_str(), (folder + kJournal).c_str(), MOVEFILE_WRITE_THROUGH))
        throw EInOutError(GetLastError());
}

// Reads a journal or done mark whole, or raises: a file read only in part must not be
// taken for a damaged one.
std::string ReadSmallFile(const std::wstring& path) {
    UniqueFileHandle file(
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) throw EInOutError(GetLastError());
    std::string bytes;
    char buffer[65536];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.Get(), buffer, sizeof buffer, &got, nullptr)) throw EInOutError(GetLastError());
        if (got == 0) return bytes;
        bytes.append(buffer, got);
        if (bytes.size() > (64u << 20)) throw EJournalRefused("the update journal is too large");
    }
}

std::string ReadIfPresent(const std::wstring& path) {
    if (!Look(path)) return {};
    return ReadSmallFile(path);
}

// Undo and clean-up touch only folders that really lie in the product folder.
void CheckFolderInside(const std::wstring& folderFinal, const std::wstring& path) {
    const std::wstring folder = FolderPartOf(path);
    if (!Look(folder)) return;  // nothing there to undo
    if (!IsWithin(folderFinal, FinalPathOf(folder)))
        throw EJournalRefused("the update journal names a folder outside the product folder");
}

// Puts one entry back as it was before the commit, as PlanUndo decides from what is on
// disk. Safe to repeat after it was cut short itself.
void Undo(const std::wstring& folder, const std::wstring& folderFinal, const JournalEntry& entry) {
    const Paths paths = PathsOf(folder, entry.name);
    CheckFolderInside(folderFinal, paths.target);
    const UndoSteps steps = PlanUndo(entry, Identify(paths.target), Identify(paths.backup));
    if (steps.refusal) throw EJournalRefused(steps.refusal);
    if (steps.keepNewAsPart) Move(paths.target, paths.staging);  // the download stays for next time
    if (steps.restoreBackup) Move(paths.backup, paths.target);
    if (steps.removeBackup) RemoveIfPresent(paths.backup);
    // A part record stays only with the download it describes, so that a file put back
    // is never resumed as the start of another.
    if (!Is(Identify(paths.staging), entry.next)) RemoveIfPresent(PartRecordPathOf(paths.staging));
}

void UndoAll(const std::wstring& folder, const std::wstring& folderFinal, const std::vector<JournalEntry>& entries) {
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) Undo(folder, folderFinal, *it);
}

// The commit is made once this mark is on disk: from then on an interruption is
// finished, not undone. It names its journal, so no other mark can stand in for it.
void MarkDone(const std::wstring& folder, const std::string& journalText) {
    WriteWholeFile(folder + kDoneMark, DoneMarkFor(journalText));
}

void Step(const std::function<void()>& onStep) {
    if (onStep) onStep();
}

// Which helper files of an entry may be left after its commit. The commit that made
// them knows; a recovery does not, and clears every one.
struct Leftovers {
    bool backup = true;
    bool record = true;
};

// Clears away what a made commit no longer needs; the journal goes last. `known` (one
// per entry) comes from the commit itself, whose folders were checked as it began.
void Finish(const std::wstring& folder, const std::wstring& folderFinal, const std::vector<JournalEntry>& entries,
            const std::vector<Leftovers>* known = nullptr, const std::function<void()>& onStep = {}) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Paths paths = PathsOf(folder, entries[i].name);
        const Leftovers left = known ? (*known)[i] : Leftovers{};
        if (!known) CheckFolderInside(folderFinal, paths.target);
        if (left.backup) RemoveIfPresent(paths.backup);
        if (left.record) RemoveIfPresent(PartRecordPathOf(paths.staging));
        Trace(L"cleared " + paths.target);
        Step(onStep);
    }
    if (!DeleteFileW((folder + kJournal).c_str())) throw EInOutError(GetLastError());
    Trace(L"journal removed");
}

// A helper file left where a download will write must be a plain file of the product
// folder: a link to a file elsewhere would carry the write there, so it is removed
// (which removes the link, not what it points to).
void ClearForeignHelper(const std::wstring& folderFinal, const std::wstring& path) {
    const auto found = Look(path);
    if (!found) return;
    const bool foreign = (found->attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) ||
                         found->links > 1 || !IsWithin(folderFinal, FinalPathOf(path));
    if (foreign && !DeleteFileW(path.c_str())) throw EInOutError(GetLastError());
}

}  // namespace

FileTransaction::FileTransaction(const std::wstring& productFolder)
    : folder_(LongPathOf(productFolder)), folderFinal_(FinalPathOf(folder_)) {
    if (folder_.back() != L'\\') folder_.push_back(L'\\');
}

void FileTransaction::ListFolderOf(const std::wstring& path) {
    const std::wstring folder = FolderPartOf(path);
    const auto [at, added] = listed_.try_emplace(KeyOf(folder));
    if (!added) return;
    WIN32_FIND_DATAW found;
    const UniqueFindHandle search(FindFirstFileW((folder + L"*").c_str(), &found));
    if (!search) {
        const DWORD error = GetLastError();
        if (IsMissing(error)) return;  // no folder yet: nothing in it
        listed_.erase(at);
        throw EInOutError(error);
    }
    do {
        at->second.insert(KeyOf(found.cFileName));
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && IsKeptPartName(found.cFileName))
            listedHelpers_.push_back(folder + found.cFileName);
    } while (FindNextFileW(search.Get(), &found));
    if (GetLastError() != ERROR_NO_MORE_FILES) {
        const DWORD error = GetLastError();
        listed_.erase(at);
        throw EInOutError(error);
    }
}

bool FileTransaction::WasListed(const std::wstring& path) const {
    const std::size_t split = path.find_last_of(L'\\') + 1;
    const auto folder = listed_.find(KeyOf(path.substr(0, split)));
    return folder == listed_.end() || folder->second.contains(KeyOf(path.substr(split)));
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
        recordMayExist_.push_back(true);  // until the folder is known
    }
    const Paths paths = PathsOf(folder_, names_[at->second]);

    // Before anything is written in the target's folder: it must be the product folder
    // or one below it once junctions are followed (checked when the update first meets
    // the folder), and so must the target itself.
    const bool folderMet = listed_.contains(KeyOf(FolderPartOf(paths.target)));
    if ((!folderMet && !IsWithin(folderFinal_, FinalPathOf(FolderPartOf(paths.target)))) ||
        (Look(paths.target) && !IsWithin(folderFinal_, FinalPathOf(paths.target))))
        throw std::runtime_error("a file of the update lies outside the product folder");
    ListFolderOf(paths.target);
    const std::wstring record = PartRecordPathOf(paths.staging);
    if (WasListed(paths.staging)) ClearForeignHelper(folderFinal_, paths.staging);
    if (WasListed(record)) ClearForeignHelper(folderFinal_, record);
    // A name met again may have been downloaded to already, record and all.
    recordMayExist_[at->second] = !added || WasListed(record);
    return paths.staging;
}

void FileTransaction::Commit(const std::function<void()>& onStep) {
    // The manifest goes last: the update counts as made only once every file is in.
    std::vector<JournalEntry> entries;
    for (const std::wstring& name : names_) entries.push_back({name, false, {}, {}});
    entries.push_back({kInstalledManifest, false, {}, {}});

    // A mark that can't be removed could pass for this commit's: stop while nothing moved.
    RemoveIfPresent(folder_ + kDoneMark);
    std::vector<Leftovers> leftovers(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        JournalEntry& entry = entries[i];
        const Paths paths = PathsOf(folder_, entry.name);
        if (WasListed(paths.backup)) RemoveIfPresent(paths.backup);
        entry.next = FlushAndIdentify(paths.staging);
        if (const auto previous = IdentifyReplaceable(paths.target)) {
            entry.hadPrevious = true;
            entry.previous = *previous;
        }
        // A backup only of what was replaced; a record only if one was there before or
        // the download was large enough to write one.
        leftovers[i].backup = entry.hadPrevious;
        leftovers[i].record = (i < recordMayExist_.size() ? recordMayExist_[i]
                                                          : WasListed(PartRecordPathOf(paths.staging))) ||
                              entry.next.size >= kSmallestRecordedDownload;
        Step(onStep);
    }

    const std::string journal = EncodeJournal(entries);
    WriteJournal(folder_, journal);
    Trace(L"journal written");
    try {
        for (const JournalEntry& entry : entries) {
            const Paths paths = PathsOf(folder_, entry.name);
            if (entry.hadPrevious) KeepPrevious(paths);
            Move(paths.staging, paths.target);
            Trace(L"moved " + paths.target);
            Step(onStep);
        }
        MarkDone(folder_, journal);
    } catch (...) {
        try {
            UndoAll(folder_, folderFinal_, entries);
            DeleteFileW((folder_ + kJournal).c_str());
        } catch (...) {
            // The journal stays; the next check undoes the rest.
        }
        throw;
    }
    Trace(L"committed");
    try {
        Finish(folder_, folderFinal_, entries, &leftovers, onStep);
        DeleteFileW((folder_ + kDoneMark).c_str());
    } catch (const std::exception&) {
        // The update is in place; the next check finishes the clean-up.
    }
}

void FileTransaction::RemoveOtherKeptParts() const {
    std::unordered_set<std::wstring> used;
    for (const std::wstring& name : names_) {
        const Paths paths = PathsOf(folder_, name);
        for (const std::wstring& path : {paths.staging, paths.backup, PartRecordPathOf(paths.staging)})
            used.insert(KeyOf(path));
    }
    for (const std::wstring& path : listedHelpers_)
        if (!used.contains(KeyOf(path))) DeleteFileW(path.c_str());
}

void FileTransaction::Recover(const std::wstring& productFolder) {
    std::wstring folder = LongPathOf(productFolder);
    if (folder.back() != L'\\') folder.push_back(L'\\');
    // A journal cut off while it was written: no move was made from it.
    RemoveIfPresent(folder + kJournalBeingWritten);
    const std::wstring journalPath = folder + kJournal;
    if (Look(journalPath)) {
        const std::string journal = ReadSmallFile(journalPath);
        std::string reason;
        const auto entries = DecodeJournal(journal, &reason);
        if (!entries) throw EJournalRefused(reason);
        const std::wstring folderFinal = FinalPathOf(folder);
        if (IsDoneMarkOf(ReadIfPresent(folder + kDoneMark), journal)) {
            Finish(folder, folderFinal, *entries);
        } else {
            UndoAll(folder, folderFinal, *entries);
            if (!DeleteFileW(journalPath.c_str())) throw EInOutError(GetLastError());
        }
        Trace(L"recovered");
    }
    DeleteFileW((folder + kDoneMark).c_str());
}

namespace {


// Subfolders that are links, or lead elsewhere once followed, are not entered: what
// lies there is not the product's.
void RemoveKeptPartsBelow(const std::wstring& folderFinal, const std::wstring& folder) {
    WIN32_FIND_DATAW found;
    const UniqueFindHandle search(FindFirstFileW((folder + L"*").c_str(), &found));
    if (!search) return;
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            const std::wstring sub = folder + name + L"\\";
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsWithin(folderFinal, FinalPathOf(sub)))
                RemoveKeptPartsBelow(folderFinal, sub);
        } else if (IsKeptPartName(name)) {
            DeleteFileW((folder + name).c_str());
        }
    } while (FindNextFileW(search.Get(), &found));
}

}  // namespace

void RemoveKeptParts(const std::wstring& folder) {
    try {
        RemoveKeptPartsBelow(FinalPathOf(folder), folder);
    } catch (const EInOutError&) {
        // A folder that went away meanwhile: there is nothing left to clear in it.
    }
}

}  // namespace zendral
