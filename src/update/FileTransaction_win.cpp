#include "FileTransaction_win.h"

#include <windows.h>

#include "Errors.h"
#include "FileHandle_win.h"

namespace zendral {

namespace {

constexpr DWORD kReplace = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;

bool SamePath(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

}  // namespace

FileTransaction::~FileTransaction() {
    for (const Entry& entry : entries_) {
        DeleteFileW(entry.staging.c_str());
        // After a roll-back a backup left here is a previous version that could not be
        // put back: keep it rather than lose it.
        if (committed_ && !entry.backup.empty()) DeleteFileW(entry.backup.c_str());
    }
}

std::wstring FileTransaction::StagingPathFor(const std::wstring& target) {
    for (const Entry& entry : entries_)
        if (SamePath(entry.target, target)) return entry.staging;
    Entry entry;
    entry.target = target;
    entry.staging = target + kStagingSuffix;
    entries_.push_back(std::move(entry));
    return entries_.back().staging;
}

// A hard link keeps the previous version without copying it and without a moment in
// which the target is missing; a copy serves where links are not supported. A link
// shares the target's sharing and read-only state, so a target that can't be replaced
// is refused first: its link could not be removed again.
void FileTransaction::KeepPrevious(Entry& entry) {
    const DWORD attributes = GetFileAttributesW(entry.target.c_str());
    entry.hadPrevious = attributes != INVALID_FILE_ATTRIBUTES;
    if (!entry.hadPrevious) return;
    if (attributes & FILE_ATTRIBUTE_READONLY) throw EInOutError(ERROR_ACCESS_DENIED);
    {
        UniqueFileHandle probe(CreateFileW(entry.target.c_str(), DELETE,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (!probe) throw EInOutError(GetLastError());
    }
    const std::wstring backup = entry.target + kBackupSuffix;
    DeleteFileW(backup.c_str());
    if (!CreateHardLinkW(backup.c_str(), entry.target.c_str(), nullptr) &&
        !CopyFileW(entry.target.c_str(), backup.c_str(), FALSE))
        throw EInOutError(GetLastError());
    entry.backup = backup;
}

void FileTransaction::Commit(const std::wstring& manifestFrom, const std::wstring& manifestTo) {
    // The manifest goes last, like any other file: the update counts as done only once
    // every product file is in place.
    Entry manifest;
    manifest.target = manifestTo;
    manifest.staging = manifestFrom;
    entries_.push_back(std::move(manifest));
    try {
        for (Entry& entry : entries_) {
            KeepPrevious(entry);
            if (!MoveFileExW(entry.staging.c_str(), entry.target.c_str(), kReplace)) throw EInOutError(GetLastError());
            entry.moved = true;
        }
    } catch (...) {
        RollBack();
        entries_.pop_back();  // the fetched manifest stays where it was
        throw;
    }
    committed_ = true;
}

void FileTransaction::RollBack() noexcept {
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
        if (!it->moved) {
            // The target was never touched; its backup is a second name for it.
            if (!it->backup.empty() && DeleteFileW(it->backup.c_str())) it->backup.clear();
            continue;
        }
        if (it->hadPrevious) {
            if (MoveFileExW(it->backup.c_str(), it->target.c_str(), kReplace)) it->backup.clear();
        } else {
            DeleteFileW(it->target.c_str());
        }
        it->moved = false;
    }
}

}  // namespace zendral
