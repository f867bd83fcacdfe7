#include "FileTransaction.h"

#include <windows.h>

#include <optional>
#include <stdexcept>

#include "Cng_win.h"
#include "Errors.h"
#include "FileHandle_win.h"
#include "FileNames.h"
#include "Journal.h"
#include "PartRecord.h"
#include "Paths_win.h"
#include "Trace_win.h"
#include "Utf8.h"

namespace zendral {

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

using Paths = FileTransaction::Paths;

bool EndsWith(std::wstring_view name, std::wstring_view suffix) {
    return name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A kept part, part record or backup as earlier builds named them beside the files.
bool IsKeptPartName(std::wstring_view name) {
    return EndsWith(name, kPartSuffix) || EndsWith(name, own_files::kPartRecordSuffix) || EndsWith(name, kBackupSuffix);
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

// The first half of the SHA-256 of a name's key, in hex: the name of its helper files
// in the staging folder. Half is plenty to tell the files of one release apart.
std::string KeyDigestOf(const std::wstring& name) {
    Sha256Hasher hasher;
    hasher.Update(ToUtf8(KeyOf(name)));
    const Sha256Digest digest = hasher.Finish();
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (std::size_t i = 0; i < digest.size() / 2; ++i) {
        hex.push_back(kHex[digest[i] >> 4]);
        hex.push_back(kHex[digest[i] & 0xF]);
    }
    return hex;
}

Paths PathsOf(const std::wstring& folder, const std::wstring& name, JournalLayout layout = JournalLayout::Staged) {
    const HelperNames helpers =
        layout == JournalLayout::Staged ? StagedHelperNames(name, KeyDigestOf(name)) : BesideTargetHelperNames(name);
    return {folder + name, folder + helpers.staging, folder + helpers.backup};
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

// A downloaded file, flushed when it was downloaded.
FileIdentity IdentifyDownloaded(const std::wstring& staging) {
    const auto found = Look(staging);
    if (!found) throw EInOutError(ERROR_FILE_NOT_FOUND);
    if (found->attributes & FILE_ATTRIBUTE_DIRECTORY) throw EInOutError(ERROR_ACCESS_DENIED);
    return found->identity;
}

// The fetched manifest, on disk before the journal that names it is.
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
void Undo(const std::wstring& folder, const std::wstring& folderFinal, JournalLayout layout,
          const JournalEntry& entry) {
    const Paths paths = PathsOf(folder, entry.name, layout);
    for (const std::wstring* path : {&paths.target, &paths.staging, &paths.backup}) CheckFolderInside(folderFinal, *path);
    const UndoSteps steps = PlanUndo(entry, Identify(paths.target), Identify(paths.backup));
    if (steps.refusal) throw EJournalRefused(steps.refusal);
    if (steps.keepNewAsPart) Move(paths.target, paths.staging);  // the download stays for next time
    if (steps.restoreBackup) Move(paths.backup, paths.target);
    if (steps.removeBackup) RemoveIfPresent(paths.backup);
    // A part record stays only with the download it describes, so that a file put back
    // is never resumed as the start of another.
    if (!Is(Identify(paths.staging), entry.next)) RemoveIfPresent(PartRecordPathOf(paths.staging));
}

void UndoAll(const std::wstring& folder, const std::wstring& folderFinal, JournalLayout layout,
             const std::vector<JournalEntry>& entries) {
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) Undo(folder, folderFinal, layout, *it);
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
void Finish(const std::wstring& folder, const std::wstring& folderFinal, JournalLayout layout,
            const std::vector<JournalEntry>& entries, const std::vector<Leftovers>* known = nullptr,
            const std::function<void()>& onStep = {}) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Paths paths = PathsOf(folder, entries[i].name, layout);
        const Leftovers left = known ? (*known)[i] : Leftovers{};
        if (!known)
            for (const std::wstring* path : {&paths.target, &paths.staging, &paths.backup})
                CheckFolderInside(folderFinal, *path);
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

// Removes what is at `path` by its name: a link goes, never what it leads to. A folder
// goes only when empty. False when nothing could be removed.
bool RemoveName(const std::wstring& path, DWORD attributes) {
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str());
}

// `path` with `name` below it, one backslash between.
std::wstring Below(std::wstring path, const std::wstring& name) {
    if (path.empty() || path.back() != L'\\') path.push_back(L'\\');
    return path + name;
}

// Whether the folder at `path` is really the one at `expectedFinal` once every link is
// followed. Lying inside the product folder is not enough for the update's own folders:
// one that leads back to the product folder itself, or to another of its folders, would
// have the clean-up remove product files.
bool IsAt(const std::wstring& expectedFinal, const std::wstring& path) {
    std::wstring expected = expectedFinal, found = FinalPathOf(path);
    for (std::wstring* text : {&expected, &found})
        if (!text->empty() && text->back() == L'\\') text->pop_back();
    return CompareStringOrdinal(expected.c_str(), static_cast<int>(expected.size()), found.c_str(),
                                static_cast<int>(found.size()), TRUE) == CSTR_EQUAL;
}

// Whether what is at `path`, with `attributes`, is a plain folder (no link, no junction)
// that is the one at `expectedFinal`: only such a folder of the update's own is entered.
bool IsPlainFolderAt(const std::wstring& expectedFinal, const std::wstring& path, DWORD attributes) {
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
           IsAt(expectedFinal, path);
}

// Makes `folder` (ending in a backslash), a folder of the update's own, a plain folder
// that is what its name says: `expectedFinal` once every link is followed. Whatever else
// was planted under its name (a file, a link or junction to a folder elsewhere) is
// removed by its name first.
void MakeOwnFolder(const std::wstring& expectedFinal, const std::wstring& folder) {
    const std::wstring path = folder.substr(0, folder.size() - 1);
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
            throw EInOutError(GetLastError());
        const auto found = Look(path);
        if (!found) continue;  // removed meanwhile
        if (IsPlainFolderAt(expectedFinal, folder, found->attributes)) return;
        Trace(L"removing what was planted as " + path);
        if (!RemoveName(path, found->attributes)) break;
    }
    throw std::runtime_error("the update's staging folder lies outside the product folder");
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

void FileTransaction::PrepareStagingFolderOf(const std::wstring& path) {
    const std::wstring folder = FolderPartOf(path);
    if (listed_.contains(KeyOf(folder))) return;
    if (!stagingMade_) {
        MakeOwnFolder(Below(folderFinal_, kStagingFolder), folder_ + kStagingFolder + L"\\");
        stagingMade_ = true;
    }
    MakeOwnFolder(Below(folderFinal_, folder.substr(folder_.size(), folder.size() - folder_.size() - 1)), folder);
    ListFolderOf(path);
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

void FileTransaction::Commit(const std::function<void()>& onStep) {
    // The manifest goes last: the update counts as made only once every file is in.
    std::vector<JournalEntry> entries;
    for (const std::wstring& name : names_) entries.push_back({name, false, {}, {}});
    entries.push_back({kInstalledManifest, false, {}, {}});

    // A mark that can't be removed could pass for this commit's: stop while nothing moved.
    RemoveIfPresent(folder_ + kDoneMark);
    std::vector<Leftovers> leftovers(entries.size());
    std::vector<Paths> paths = paths_;
    paths.push_back(PathsOf(folder_, kInstalledManifest));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        JournalEntry& entry = entries[i];
        PrepareStagingFolderOf(paths[i].backup);  // the manifest's was not made yet
        if (WasListed(paths[i].backup)) RemoveIfPresent(paths[i].backup);
        entry.next = i < names_.size() ? IdentifyDownloaded(paths[i].staging) : FlushAndIdentify(paths[i].staging);
        if (const auto previous = IdentifyReplaceable(paths[i].target)) {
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

    const std::string journal = EncodeJournal(entries);
    WriteJournal(folder_, journal);
    Trace(L"journal written");
    try {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].hadPrevious) KeepPrevious(paths[i]);
            Move(paths[i].staging, paths[i].target);
            Trace(L"moved " + paths[i].target);
            Step(onStep);
        }
        MarkDone(folder_, journal);
    } catch (...) {
        try {
            UndoAll(folder_, folderFinal_, JournalLayout::Staged, entries);
            DeleteFileW((folder_ + kJournal).c_str());
        } catch (...) {
            // The journal stays; the next check undoes the rest.
        }
        throw;
    }
    Trace(L"committed");
    try {
        Finish(folder_, folderFinal_, JournalLayout::Staged, entries, &leftovers, onStep);
        DeleteFileW((folder_ + kDoneMark).c_str());
    } catch (const std::exception&) {
        // The update is in place; the next check finishes the clean-up.
    }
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
        // A journal of an earlier build finds its helper files where that build put them.
        JournalLayout layout = JournalLayout::Staged;
        const auto entries = DecodeJournal(journal, &reason, &layout);
        if (!entries) throw EJournalRefused(reason);
        const std::wstring folderFinal = FinalPathOf(folder);
        if (IsDoneMarkOf(ReadIfPresent(folder + kDoneMark), journal)) {
            Finish(folder, folderFinal, layout, *entries);
        } else {
            UndoAll(folder, folderFinal, layout, *entries);
            if (!DeleteFileW(journalPath.c_str())) throw EInOutError(GetLastError());
        }
        Trace(L"recovered");
    }
    DeleteFileW((folder + kDoneMark).c_str());
}

namespace {

// Removes the files in `folder` (ending in a backslash; `folderFinal` once links are
// followed) and, with `enter`, those in its plain subfolders that are what their names
// say, then the emptied subfolders. A link is removed by its name and never entered.
void RemoveFilesIn(const std::wstring& folderFinal, const std::wstring& folder, bool enter,
                   const std::function<void()>& onStep) {
    WIN32_FIND_DATAW found;
    const UniqueFindHandle search(FindFirstFileW((folder + L"*").c_str(), &found));
    if (!search) return;
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        const std::wstring path = folder + name;
        const DWORD attributes = found.dwFileAttributes;
        if (enter && IsPlainFolderAt(Below(folderFinal, name), path, attributes))
            RemoveFilesIn(Below(folderFinal, name), path + L"\\", false, onStep);
        RemoveName(path, attributes);
        if (enter) Step(onStep);
    } while (FindNextFileW(search.Get(), &found));
}

}  // namespace

std::wstring KeptPartNameOf(const std::wstring& name) {
    return StagedHelperNames(WithBackslashes(name), KeyDigestOf(WithBackslashes(name))).staging;
}

void RemoveKeptParts(const std::wstring& productFolder, const std::function<void()>& onStep) {
    try {
        std::wstring folder = LongPathOf(productFolder);
        if (folder.back() != L'\\') folder.push_back(L'\\');
        const std::wstring staging = folder + kStagingFolder;
        const auto found = Look(staging);
        if (!found) return;
        const std::wstring stagingFinal = Below(FinalPathOf(folder), kStagingFolder);
        if (IsPlainFolderAt(stagingFinal, staging, found->attributes))
            RemoveFilesIn(stagingFinal, staging + L"\\", true, onStep);
        RemoveName(staging, found->attributes);
    } catch (const std::exception&) {
        // A folder that went away meanwhile, or can't be read: the next check tries again.
    }
}

void FileTransaction::RemoveLeftovers(const std::function<void()>& onStep) const {
    RemoveKeptParts(folder_, onStep);
    // One listing of the earlier builds' helper names per folder written to.
    for (const auto& [key, folder] : targetFolders_) {
        WIN32_FIND_DATAW found;
        const UniqueFindHandle search(FindFirstFileW((folder + L"*.zupdate-*").c_str(), &found));
        if (!search) continue;
        do {
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && IsKeptPartName(found.cFileName))
                DeleteFileW((folder + found.cFileName).c_str());
        } while (FindNextFileW(search.Get(), &found));
        Step(onStep);
    }
}

}  // namespace zendral
