#include "FileTransaction_win.h"

#include <windows.h>

#include "Errors.h"
#include "FileHandle_win.h"
#include "PartRecord_win.h"
#include "Trace_win.h"

namespace zendral {

namespace {

constexpr DWORD kReplace = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool SamePath(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

bool IsInside(const std::wstring& folder, const std::wstring& path) {
    return path.size() > folder.size() && SamePath(path.substr(0, folder.size()), folder);
}

void Move(const std::wstring& from, const std::wstring& to) {
    if (!MoveFileExW(from.c_str(), to.c_str(), kReplace)) throw EInOutError(GetLastError());
}

// A link shares the target's sharing and read-only state, so a target that can't be
// replaced is refused before anything moves: its link could not be removed again.
void CheckReplaceable(const JournalEntry& entry) {
    if (!entry.hadPrevious) return;
    const DWORD attributes = GetFileAttributesW(entry.target.c_str());
    if (attributes & FILE_ATTRIBUTE_READONLY) throw EInOutError(ERROR_ACCESS_DENIED);
    UniqueFileHandle probe(CreateFileW(entry.target.c_str(), DELETE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!probe) throw EInOutError(GetLastError());
}

// A hard link keeps the previous version without copying it and without a moment in
// which the target is missing; a copy serves where links are not supported.
void KeepPrevious(const JournalEntry& entry) {
    if (!entry.hadPrevious) return;
    if (!CreateHardLinkW(entry.backup.c_str(), entry.target.c_str(), nullptr) &&
        !CopyFileW(entry.target.c_str(), entry.backup.c_str(), FALSE))
        throw EInOutError(GetLastError());
    Trace(L"kept " + entry.target);
}

// What the journal will say is moved must be on disk before the journal is.
void FlushToDisk(const std::wstring& path) {
    UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file || !FlushFileBuffers(file.Get())) throw EInOutError(GetLastError());
}

void WriteJournal(const std::wstring& path, const std::vector<JournalEntry>& entries) {
    const std::string bytes = EncodeJournal(entries);
    UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr));
    if (!file) throw EInOutError(GetLastError());
    DWORD written = 0;
    if (!WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written != bytes.size() || !FlushFileBuffers(file.Get()))
        throw EInOutError(GetLastError());
}

std::string ReadSmallFile(const std::wstring& path) {
    UniqueFileHandle file(
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) throw EInOutError(GetLastError());
    std::string bytes;
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(file.Get(), buffer, sizeof buffer, &got, nullptr) && got > 0) {
        bytes.append(buffer, got);
        if (bytes.size() > (64u << 20)) break;  // no journal is that large: it is damaged
    }
    return bytes;
}

// Puts one entry back as it was before the commit. Safe to repeat after it was cut
// short itself: what has been done shows on disk.
void Undo(const JournalEntry& entry) {
    const bool moved = !Exists(entry.staging);
    if (entry.hadPrevious) {
        if (!Exists(entry.backup)) return;  // never kept, or already put back
        if (moved && Exists(entry.target)) Move(entry.target, entry.staging);  // the download stays for next time
        Move(entry.backup, entry.target);
    } else if (moved && Exists(entry.target)) {
        Move(entry.target, entry.staging);
    }
}

// The commit is made once this mark is on disk: from then on an interruption is
// finished, not undone.
void MarkDone(const std::wstring& path) {
    UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr));
    if (!file || !FlushFileBuffers(file.Get())) throw EInOutError(GetLastError());
}

// Clears away what a made commit no longer needs; the journal goes last.
void Finish(const std::wstring& journal, const std::vector<JournalEntry>& entries) {
    for (const JournalEntry& entry : entries) {
        DeleteFileW(entry.backup.c_str());
        DeleteFileW(PartRecordPathOf(entry.staging).c_str());
    }
    if (!DeleteFileW(journal.c_str())) throw EInOutError(GetLastError());
    Trace(L"journal removed");
}

void UndoAll(const std::vector<JournalEntry>& entries) {
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) Undo(*it);
    for (const JournalEntry& entry : entries) DeleteFileW(entry.backup.c_str());
}

}  // namespace

FileTransaction::FileTransaction(std::wstring productFolder) : folder_(std::move(productFolder)) {}

std::wstring FileTransaction::StagingPathFor(const std::wstring& target) {
    for (const JournalEntry& entry : entries_)
        if (SamePath(entry.target, target)) return entry.staging;
    JournalEntry entry;
    entry.target = target;
    entry.staging = target + kPartSuffix;
    entry.backup = target + kBackupSuffix;
    entries_.push_back(std::move(entry));
    return entries_.back().staging;
}

void FileTransaction::Commit(const std::wstring& manifestFrom, const std::wstring& manifestTo) {
    // The manifest goes last: the update counts as made only once every file is in.
    std::vector<JournalEntry> entries = entries_;
    entries.push_back({manifestTo, manifestFrom, manifestTo + kBackupSuffix, false});
    const std::wstring journal = folder_ + kJournalName;
    const std::wstring done = folder_ + kDoneName;
    // Nothing older than this journal may be taken for part of it.
    DeleteFileW(done.c_str());
    for (JournalEntry& entry : entries) {
        DeleteFileW(entry.backup.c_str());
        entry.hadPrevious = Exists(entry.target);
        CheckReplaceable(entry);
        FlushToDisk(entry.staging);
    }

    WriteJournal(journal, entries);
    Trace(L"journal written");
    try {
        for (const JournalEntry& entry : entries) {
            KeepPrevious(entry);
            Move(entry.staging, entry.target);
            Trace(L"moved " + entry.target);
        }
        MarkDone(done);
    } catch (...) {
        UndoAll(entries);
        DeleteFileW(journal.c_str());
        throw;
    }
    Trace(L"committed");
    try {
        Finish(journal, entries);
        DeleteFileW(done.c_str());
    } catch (const EInOutError&) {
        // The update is in place; the next check finishes the clean-up.
    }
}

void FileTransaction::Recover(const std::wstring& productFolder) {
    const std::wstring journal = productFolder + kJournalName;
    const std::wstring done = productFolder + kDoneName;
    if (Exists(journal)) {
        const auto entries = DecodeJournal(ReadSmallFile(journal));
        bool trusted = entries.has_value();
        if (trusted)
            for (const JournalEntry& entry : *entries)
                trusted = trusted && IsInside(productFolder, entry.target) && IsInside(productFolder, entry.staging) &&
                          IsInside(productFolder, entry.backup);
        // A journal that is not whole was cut off while being written, before any move.
        if (trusted && Exists(done)) {
            Finish(journal, *entries);
        } else {
            if (trusted) UndoAll(*entries);
            if (!DeleteFileW(journal.c_str())) throw EInOutError(GetLastError());
        }
        Trace(L"recovered");
    }
    DeleteFileW(done.c_str());
}

void RemoveKeptParts(const std::wstring& folder) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    const auto endsWith = [](const std::wstring& name, const wchar_t* suffix) {
        const std::wstring tail(suffix);
        return name.size() > tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
    };
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) RemoveKeptParts(folder + name + L"\\");
        } else if (endsWith(name, FileTransaction::kPartSuffix) || endsWith(name, kPartRecordSuffix) ||
                   endsWith(name, FileTransaction::kBackupSuffix)) {
            DeleteFileW((folder + name).c_str());
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

}  // namespace zendral
