#pragma once
// Every open, move, link and removal of a file the update makes goes through here, so
// that the link and sharing policy of each is said once, in the call's own words, and
// the error code is read at the call that failed (each failure raises EInOutError).
//
// Links: a file opened to look at what a name itself is (a helper file, a folder of the
// update's own) is opened with Links::DontFollow, so that a link planted there is seen
// as a link and never let through to what it leads to. Everything else follows links
// as Windows does by default: a product folder reached through a junction, a manifest
// or a download opened by its full path.
//
// Sharing: a look at a name (Share::All) stands in nobody's way. A file being read whole
// lets others read it too (Share::Read); a download's file is readable while written, so
// that its kept start can be hashed. A file this utility writes whole (a journal, a done
// mark, a part record) and the folder lock share nothing (Share::None).
//
// Moves and removals act on the name: a link is moved or removed, never what it leads to.
#include <windows.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "FileHandle_win.h"

namespace zendral {

// Whether an open goes on to what a link or junction at the name leads to.
enum class Links { Follow, DontFollow };

// What others may do with the file while this handle is open.
enum class Share : DWORD {
    None = 0,
    Read = FILE_SHARE_READ,
    ReadWrite = FILE_SHARE_READ | FILE_SHARE_WRITE,
    // Readable, and movable by this utility's own commit, but written by nobody else.
    ReadDelete = FILE_SHARE_READ | FILE_SHARE_DELETE,
    ReadWriteDelete = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
    All = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
};

// What a look at a name asks for beside its attributes: the right to delete it too
// fails when the file is open without delete sharing.
enum class Probe { Attributes, AttributesAndDelete };

// How a file is read: sequentially (a hint to the cache) or otherwise.
enum class ReadPattern { Any, Sequential };

// Whether each write of a new file goes to the disk before it returns.
enum class WriteThrough { No, Yes };

// A file or folder itself (with Links::DontFollow, what a link is; a folder opens too),
// for its information or its final path. Sharing: Share::All.
UniqueFileHandle OpenToLook(const std::wstring& path, Links links, Probe probe = Probe::Attributes);
// The same, or an empty handle when nothing is at `path` (the file or a folder on the
// way is missing).
UniqueFileHandle OpenToLookIfPresent(const std::wstring& path, Links links, Probe probe = Probe::Attributes);

// An existing file, for reading.
UniqueFileHandle OpenToRead(const std::wstring& path, Links links, Share share, ReadPattern pattern = ReadPattern::Any);
// The file `file` has open (whatever its name leads to now), again, for reading it
// sequentially.
UniqueFileHandle ReopenToRead(HANDLE file, Share share);
// An existing file, for writing at its end or over it.
UniqueFileHandle OpenToWrite(const std::wstring& path, Links links, Share share);
// An existing file, for reading and writing.
UniqueFileHandle OpenToUpdate(const std::wstring& path, Links links, Share share);
// A new, empty file for writing, made only where nothing stands under `path` (a link
// there, even one that leads nowhere, fails it with ERROR_FILE_EXISTS).
UniqueFileHandle CreateNewToWrite(const std::wstring& path, Links links, Share share);

// A file made where nothing is at `path` (ERROR_FILE_EXISTS otherwise, also for a link,
// which is never followed), for reading and writing.
UniqueFileHandle CreateNew(const std::wstring& path, Share share, WriteThrough writeThrough);
// The same for the folder lock: hidden, shared with nobody and removed when the handle
// closes (also when the process dies); a second open fails with ERROR_SHARING_VIOLATION.
UniqueFileHandle CreateNewLockFile(const std::wstring& path);
// An empty file made where nothing is at `path`, that goes again when the handle closes
// (also when the process dies), and that others may move or delete meanwhile.
UniqueFileHandle CreatePlaceholder(const std::wstring& path);
// Removes the file or link the handle has open, which must have been opened with the
// right to delete it (Probe::AttributesAndDelete), rather than whatever a name leads to now.
void DeleteOpened(HANDLE file);
// The path of the file a handle has open, every link followed, in the "\\?\" form.
std::wstring FinalPathOfOpened(HANDLE file);

// Writes all of `size` bytes; a write that stops short raises ERROR_HANDLE_DISK_FULL.
void WriteAll(HANDLE file, const char* data, std::size_t size);
// Reads what comes next, at most `size` bytes; 0 at the end of the file.
std::size_t ReadSome(HANDLE file, char* buffer, std::size_t size);
// Reads the rest of the file into `bytes`; false (with more than `limit` bytes read)
// when the file holds more than `limit`.
bool ReadAll(HANDLE file, std::size_t limit, std::string& bytes);
// Writes what the system holds of the file to the disk.
void Flush(HANDLE file);
// Writes a folder's entries to the disk: the names made, moved and removed in it. A file's
// own flush carries its bytes, not its name, on every file system.
void FlushFolder(const std::wstring& folder);

// What a handle's file is: which file on which volume, how large, and how many names it has.
struct FileInfo {
    DWORD volumeSerial = 0;
    std::uint64_t index = 0;
    std::uint64_t size = 0;
    DWORD attributes = 0;
    DWORD links = 0;
};
FileInfo InfoOf(HANDLE file);

// What a handle's file is like, short of which file on which volume: its attributes,
// size and number of names. Under Wine this spares InfoOf's question for the volume's
// serial number, which goes to another process and costs a good part of a millisecond.
struct FileShape {
    DWORD attributes = 0;
    std::uint64_t size = 0;
    DWORD links = 0;
};
FileShape ShapeOf(HANDLE file);
// Which file a handle has open, told apart from the other files of its volume (the
// index InfoOf gives), without asking for the volume's serial number.
std::uint64_t IndexOf(HANDLE file);

// Moves `from` to `to`, replacing a file there, and is on disk when it returns.
void MoveReplacing(const std::wstring& from, const std::wstring& to);
// Moves `from` to `to`, which must not exist, and is on disk when it returns.
void MoveNotReplacing(const std::wstring& from, const std::wstring& to);
// Gives the file (or link) at `existing` a second name, `link`, which must not exist;
// false where the volume has no such links (FAT, exFAT), on any other failure, and
// without trying when the file can't be opened for writing now, others' sharing
// allowing: a running program's file, or a library one has loaded, can't be (Windows and
// Wine keep it from writes, and from being replaced or removed, while it is mapped).
bool TryMakeSecondNameOfWritable(const std::wstring& existing, const std::wstring& link);
// What a name is (a link itself, not followed) by its attributes alone, which take no
// open; nothing when nothing is there or it can't be read.
std::optional<DWORD> AttributesOf(const std::wstring& path) noexcept;
// Moves the file `file` has open (with the right to delete it: Probe::AttributesAndDelete)
// to `to`, whatever its name leads to by now: to a missing name, or onto the file at
// `to`, replacing it. The replacing move is false on any failure (a running program's
// file can't be replaced, say).
void MoveOpenedNotReplacing(HANDLE file, const std::wstring& to);
bool TryMoveOpenedReplacing(HANDLE file, const std::wstring& to);

// Removes a file (or a link to a file) by its name.
void Delete(const std::wstring& path);
// The same; false when nothing was there (the file or a folder on the way is missing).
bool DeleteIfPresent(const std::wstring& path);
// The same, for clean-up that a later check repeats: false on any failure.
bool TryDelete(const std::wstring& path) noexcept;
// Removes an empty folder (or a link to a folder) by its name; false on any failure.
bool TryRemoveEmptyFolder(const std::wstring& path) noexcept;
// Makes a folder; false when something already stands under its name.
bool MakeFolder(const std::wstring& path);

// Whether an error code says that nothing is at a path.
bool IsMissing(DWORD error) noexcept;

// Calls `each` with the name and attributes of every entry a pattern such as
// "C:\\folder\\*" matches, "." and ".." included; false when the folder is missing or
// nothing matches. Links are listed, never entered.
bool ListEntries(const std::wstring& pattern, const std::function<void(const std::wstring&, DWORD)>& each);
// The same with each entry's size in bytes.
bool ListEntriesWithSizes(const std::wstring& pattern,
                          const std::function<void(const std::wstring&, DWORD, std::uint64_t)>& each);

}  // namespace zendral
