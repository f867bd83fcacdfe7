/*
 * Wraps the Windows file calls so that a failure raises EInOutError with the system's code, while
 * the Try functions and AttributesOf answer false or nothing instead. The functions that open by
 * path choose access, sharing, disposition and flags and go through Open; its raw handle mostly
 * passes through Opened, which checks it and makes it owned. Work on an open file takes a bare
 * HANDLE that stays the caller's to close. Moves and second names made through a handle meet in
 * GiveName, which leaves the cause of a failure in the last error.
 */
#include "FileAccess_win.h"

#include <winternl.h>

#include <algorithm>
#include <vector>

#include "Errors.h"

namespace zendral {

namespace {

using UniqueFindHandle = UniqueHandle<InvalidValueHandleTraits<FindClose>>;

// The largest piece one ReadFile or WriteFile call is given.
constexpr std::size_t kMaxPiece = 1u << 30;

// With this flag CreateFileW opens the link or junction itself; without it, the open goes on to
// the target.
DWORD LinkFlag(Links links) { return links == Links::DontFollow ? FILE_FLAG_OPEN_REPARSE_POINT : 0; }

// Hands back the raw result, INVALID_HANDLE_VALUE on a failure, and leaves the last error for the
// caller, since some callers raise it and others only look at it. The null security attributes
// also keep child processes from inheriting the handle.
HANDLE Open(const std::wstring& path, DWORD access, Share share, DWORD disposition, DWORD flags) {
    return CreateFileW(path.c_str(), access, static_cast<DWORD>(share), nullptr, disposition, flags, nullptr);
}

// The last error belongs to the open that was just made, so no other system call may come between
// that open and this check.
UniqueFileHandle Opened(HANDLE handle) {
    if (handle == INVALID_HANDLE_VALUE) throw EInOutError(GetLastError());
    return UniqueFileHandle(handle);
}

// Asks for no right to the file's data, only to its attributes and, for AttributesAndDelete, to
// its removal. FILE_FLAG_BACKUP_SEMANTICS is needed for folders, which CreateFileW does not open
// without it.
HANDLE OpenLook(const std::wstring& path, Links links, Probe probe) {
    const DWORD access = probe == Probe::AttributesAndDelete ? DELETE | FILE_READ_ATTRIBUTES : FILE_READ_ATTRIBUTES;
    return Open(path, access, Share::All, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | LinkFlag(links));
}

// A path as the system itself takes it when it is given a name through a handle:
// "\??\C:\folder\name".
std::wstring NtPathOf(std::wstring path) {
    if (path.starts_with(L"\\\\?\\")) path.replace(0, 4, L"\\??\\");
    else if (path.starts_with(L"\\\\")) path.replace(0, 2, L"\\??\\UNC\\");
    else path.insert(0, L"\\??\\");
    return path;
}

// Gives the file `file` has open a name through the handle: `kind` says whether in place
// of its own (FileRenameInformation) or beside it (FileLinkInformation), which take the
// same layout. Sets the last error on a failure.
template <typename NameInformation>
bool GiveName(HANDLE file, const std::wstring& path, bool replace, FILE_INFORMATION_CLASS kind) {
    const std::wstring name = NtPathOf(path);
    const std::size_t bytes = name.size() * sizeof(wchar_t);
    std::vector<char> buffer(sizeof(NameInformation) + bytes);
    auto* info = reinterpret_cast<NameInformation*>(buffer.data());
    info->ReplaceIfExists = replace;
    // No folder handle to start from: the name is a full path.
    info->RootDirectory = nullptr;
    // Counted in bytes, not characters, and without a terminator, which this call does not need.
    info->FileNameLength = static_cast<ULONG>(bytes);
    std::copy(name.begin(), name.end(), info->FileName);
    IO_STATUS_BLOCK io{};
    const NTSTATUS status = NtSetInformationFile(file, &io, info, static_cast<ULONG>(buffer.size()), kind);
    // The native call reports through its status alone. Translating it into the last error lets
    // callers treat a failure here like that of any Windows call.
    if (status < 0) SetLastError(RtlNtStatusToDosError(status));
    return status >= 0;
}

bool MoveOpened(HANDLE file, const std::wstring& to, bool replace) {
    return GiveName<FILE_RENAME_INFORMATION>(file, to, replace, FileRenameInformation);
}

}  // namespace

UniqueFileHandle OpenToLook(const std::wstring& path, Links links, Probe probe) {
    return Opened(OpenLook(path, links, probe));
}

UniqueFileHandle OpenToLookIfPresent(const std::wstring& path, Links links, Probe probe) {
    UniqueFileHandle file(OpenLook(path, links, probe));
    if (!file) {
        const DWORD error = GetLastError();
        // Only the codes for a missing file or folder give the empty handle. A refused access or a
        // sharing conflict still raises, so a file that can't be opened is not taken for an absent
        // one.
        if (!IsMissing(error)) throw EInOutError(error);
    }
    return file;
}

UniqueFileHandle OpenToRead(const std::wstring& path, Links links, Share share, ReadPattern pattern) {
    const DWORD hint = pattern == ReadPattern::Sequential ? FILE_FLAG_SEQUENTIAL_SCAN : 0;
    return Opened(Open(path, GENERIC_READ, share, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | hint | LinkFlag(links)));
}

// The new handle has a file position of its own, starting at 0. The first handle is still open, so
// `share` must allow the access it holds: a file open for writing can be reopened only with write
// sharing.
UniqueFileHandle ReopenToRead(HANDLE file, Share share) {
    return Opened(ReOpenFile(file, GENERIC_READ, static_cast<DWORD>(share), FILE_FLAG_SEQUENTIAL_SCAN));
}

// Nothing is cut off and the position starts at 0: to append, the caller must first move to the
// end, and writing fewer bytes than the file holds leaves the old tail.
UniqueFileHandle OpenToWrite(const std::wstring& path, Links links, Share share) {
    return Opened(Open(path, GENERIC_WRITE, share, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | LinkFlag(links)));
}

UniqueFileHandle OpenToUpdate(const std::wstring& path, Links links, Share share) {
    return Opened(Open(path, GENERIC_READ | GENERIC_WRITE, share, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | LinkFlag(links)));
}

UniqueFileHandle CreateNewToWrite(const std::wstring& path, Links links, Share share) {
    return Opened(Open(path, GENERIC_WRITE, share, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | LinkFlag(links)));
}

UniqueFileHandle CreateNew(const std::wstring& path, Share share, WriteThrough writeThrough) {
    const DWORD through = writeThrough == WriteThrough::Yes ? FILE_FLAG_WRITE_THROUGH : 0;
    return Opened(Open(path, GENERIC_READ | GENERIC_WRITE, share, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL | through | LinkFlag(Links::DontFollow)));
}

// The file's life is tied to this handle, so the caller must keep it for as long as the lock is to
// hold.
UniqueFileHandle CreateNewLockFile(const std::wstring& path) {
    return Opened(Open(path, GENERIC_READ | GENERIC_WRITE | DELETE, Share::None, CREATE_NEW,
                       FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE | LinkFlag(Links::DontFollow)));
}

// The handle has the right to delete and no other, so nothing can be written through it. Sharing
// deletion alone keeps others from opening the file for reading or writing while they may still
// move or remove it; Share has no name for that, hence the cast.
UniqueFileHandle CreatePlaceholder(const std::wstring& path) {
    return Opened(Open(path, DELETE, static_cast<Share>(FILE_SHARE_DELETE), CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE | LinkFlag(Links::DontFollow)));
}

// Marks the file for deletion; the name goes only once the handles to it are closed, so the path
// can't be used again before then.
void DeleteOpened(HANDLE file) {
    FILE_DISPOSITION_INFO disposition{TRUE};
    if (!SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition))
        throw EInOutError(GetLastError());
}

std::wstring FinalPathOfOpened(HANDLE file) {
    std::wstring final(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetFinalPathNameByHandleW(file, final.data(), static_cast<DWORD>(final.size()),
                                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) throw EInOutError(GetLastError());
        // On success the length leaves out the terminator and is below the buffer's size; when the
        // buffer is too small it is the size needed, terminator included. A path of 300 characters
        // first gives 301 against 260, then 300 against 302. The loop asks again because the path
        // may have grown in between.
        if (length < final.size()) {
            final.resize(length);
            return final;
        }
        final.resize(length + 1);
    }
}

void WriteAll(HANDLE file, const char* data, std::size_t size) {
    while (size > 0) {
        // Limited before the cast, which keeps just the low 32 bits: 4 GiB would turn into 0. A
        // block of 2.5 GiB goes out in pieces of 1, 1 and 0.5 GiB. If a later piece fails, the
        // earlier ones stay in the file.
        const DWORD piece = static_cast<DWORD>(std::min(size, kMaxPiece));
        DWORD written = 0;
        if (!WriteFile(file, data, piece, &written, nullptr)) throw EInOutError(GetLastError());
        // A write that "succeeds" short has no error code of its own: the disk is full.
        if (written != piece) throw EInOutError(ERROR_HANDLE_DISK_FULL);
        data += piece;
        size -= piece;
    }
}

// Fewer bytes than asked for do not mean the end of the file; only 0 does, so `size` must not be 0
// in a loop that waits for the end.
std::size_t ReadSome(HANDLE file, char* buffer, std::size_t size) {
    DWORD got = 0;
    if (!ReadFile(file, buffer, static_cast<DWORD>(std::min(size, kMaxPiece)), &got, nullptr))
        throw EInOutError(GetLastError());
    return got;
}

bool ReadAll(HANDLE file, std::size_t limit, std::string& bytes) {
    bytes.clear();
    for (;;) {
        // Never more than one byte past the limit is held.
        const std::size_t want = std::min<std::size_t>(64 * 1024, limit + 1 - bytes.size());
        const std::size_t had = bytes.size();
        bytes.resize(had + want);
        const std::size_t got = ReadSome(file, bytes.data() + had, want);
        // Cut back to what really came, since the limit check and the next read's offset both rest
        // on the size.
        bytes.resize(had + got);
        // With a limit of 10, a file of 10 bytes is read whole, and the next read, asking for 1
        // byte, gets 0 and ends in true. A file of 11 or more reaches 11 bytes and gives false.
        if (bytes.size() > limit) return false;
        if (got == 0) return true;
    }
}

void Flush(HANDLE file) {
    if (!FlushFileBuffers(file)) throw EInOutError(GetLastError());
}

// FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder. Links are followed, so for a
// junction the folder it leads to is flushed.
void FlushFolder(const std::wstring& folder) {
    // Windows flushes a folder only through a handle with the right to write to it.
    const UniqueFileHandle handle =
        Opened(Open(folder, GENERIC_WRITE, Share::All, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS));
    Flush(handle.Get());
}

FileInfo InfoOf(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file, &info)) throw EInOutError(GetLastError());
    // Each high half is widened before the shift, which would otherwise be done in 32 bits. A high
    // half of 1 and a low half of 5 make 4294967301.
    return {info.dwVolumeSerialNumber, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow,
            (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow, info.dwFileAttributes,
            info.nNumberOfLinks};
}

FileShape ShapeOf(HANDLE file) {
    FILE_BASIC_INFO basic;
    FILE_STANDARD_INFO standard;
    // Two separate questions, so attributes and size may be from different moments while someone
    // else changes the file. The second is not asked if the first fails, which keeps the last
    // error that of the failed call.
    if (!GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) ||
        !GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard))
        throw EInOutError(GetLastError());
    return {basic.FileAttributes, static_cast<std::uint64_t>(standard.EndOfFile.QuadPart), standard.NumberOfLinks};
}

std::uint64_t IndexOf(HANDLE file) {
    // Not among GetFileInformationByHandleEx's classes; GetFileInformationByHandle takes
    // its nFileIndex from here.
    struct {
        LARGE_INTEGER indexNumber;
    } internal{};
    IO_STATUS_BLOCK io{};
    const NTSTATUS status = NtQueryInformationFile(file, &io, &internal, sizeof internal,
                                                   FileInternalInformation);
    if (status < 0) throw EInOutError(RtlNtStatusToDosError(status));
    return static_cast<std::uint64_t>(internal.indexNumber.QuadPart);
}

// MOVEFILE_COPY_ALLOWED is left out, here and in MoveNotReplacing, so a move to another volume
// fails instead of becoming a copy.
void MoveReplacing(const std::wstring& from, const std::wstring& to) {
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        throw EInOutError(GetLastError());
}

void MoveNotReplacing(const std::wstring& from, const std::wstring& to) {
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) throw EInOutError(GetLastError());
}

bool TryMakeSecondNameOfWritable(const std::wstring& existing, const std::wstring& link) {
    // Nothing is written through this handle. FILE_WRITE_DATA is asked for as the test itself: the
    // open fails for a file that is mapped as a running program.
    const UniqueFileHandle file(Open(existing, FILE_WRITE_DATA | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE, Share::All,
                                     OPEN_EXISTING, LinkFlag(Links::DontFollow)));
    if (!file) return false;
    // Through the handle already open, as CreateHardLink does through one of its own.
    return GiveName<FILE_LINK_INFORMATION>(file.Get(), link, false, FileLinkInformation);
}

std::optional<DWORD> AttributesOf(const std::wstring& path) noexcept {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return std::nullopt;
    return attributes;
}

void MoveOpenedNotReplacing(HANDLE file, const std::wstring& to) {
    if (!MoveOpened(file, to, false)) throw EInOutError(GetLastError());
}

bool TryMoveOpenedReplacing(HANDLE file, const std::wstring& to) { return MoveOpened(file, to, true); }

void Delete(const std::wstring& path) {
    if (!DeleteFileW(path.c_str())) throw EInOutError(GetLastError());
}

bool DeleteIfPresent(const std::wstring& path) {
    if (DeleteFileW(path.c_str())) return true;
    const DWORD error = GetLastError();
    if (IsMissing(error)) return false;
    throw EInOutError(error);
}

bool TryDelete(const std::wstring& path) noexcept { return DeleteFileW(path.c_str()) != 0; }

bool TryRemoveEmptyFolder(const std::wstring& path) noexcept { return RemoveDirectoryW(path.c_str()) != 0; }

// Makes one level only: a missing parent raises. False does not prove that a folder is there,
// since a file of the same name gives the same error.
bool MakeFolder(const std::wstring& path) {
    if (CreateDirectoryW(path.c_str(), nullptr)) return true;
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS) return false;
    throw EInOutError(error);
}

bool IsMissing(DWORD error) noexcept { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

bool ListEntries(const std::wstring& pattern, const std::function<void(const std::wstring&, DWORD)>& each) {
    return ListEntriesWithSizes(pattern, [&each](const std::wstring& name, DWORD attributes, std::uint64_t) {
        each(name, attributes);
    });
}

bool ListEntriesWithSizes(const std::wstring& pattern,
                          const std::function<void(const std::wstring&, DWORD, std::uint64_t)>& each) {
    WIN32_FIND_DATAW found;
    const UniqueFindHandle search(FindFirstFileW(pattern.c_str(), &found));
    if (!search) {
        const DWORD error = GetLastError();
        if (IsMissing(error)) return false;
        throw EInOutError(error);
    }
    // FindFirstFileW has already filled in the first entry, so it is handed on before the next is
    // asked for.
    do {
        each(found.cFileName, found.dwFileAttributes,
             (static_cast<std::uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow);
    } while (FindNextFileW(search.Get(), &found));
    const DWORD error = GetLastError();
    // FindNextFileW returns false both at the end and on a failure, and only the error code tells
    // them apart. On a failure `each` has already been called for the entries before it.
    if (error != ERROR_NO_MORE_FILES) throw EInOutError(error);
    return true;
}

}  // namespace zendral
