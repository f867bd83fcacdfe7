#include "CheckLog_win.h"

#include <windows.h>

#include <exception>

#include "AnsiText.h"
#include "Errors.h"
#include "FileAccess_win.h"
#include "FileNames.h"
#include "Paths_win.h"
#include "Trace_win.h"

namespace zendral {

namespace {

// What stands under a name of the log's.
enum class Occupant { Nothing, OwnFile, Foreign };

// Whether an open file is a plain file with one name in the folder at `folderFinal`. A
// link opened without following it shows as a reparse point on Windows; one that is
// followed all the same (a Unix link under Wine) ends outside the folder.
bool IsOwnPlainFile(HANDLE file, const std::wstring& folderFinal) {
    const FileInfo info = InfoOf(file);
    return !(info.attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) && info.links == 1 &&
           IsWithin(folderFinal, FinalPathOfOpened(file));
}

Occupant Look(const std::wstring& path, const std::wstring& folderFinal) {
    const UniqueFileHandle found = OpenToLookIfPresent(path, Links::DontFollow);
    if (!found) return Occupant::Nothing;
    return IsOwnPlainFile(found.Get(), folderFinal) ? Occupant::OwnFile : Occupant::Foreign;
}

// The last `kCheckLogLimit` bytes of the log, which is a plain file of the folder's own.
std::string ReadTail(const std::wstring& path, const std::wstring& folderFinal) {
    const UniqueFileHandle file = OpenToRead(path, Links::DontFollow, Share::Read);
    if (!IsOwnPlainFile(file.Get(), folderFinal)) return {};  // swapped meanwhile: not read through
    const std::uint64_t size = InfoOf(file.Get()).size;
    if (size > kCheckLogLimit) {
        LARGE_INTEGER at;
        at.QuadPart = static_cast<LONGLONG>(size - kCheckLogLimit);
        if (!SetFilePointerEx(file.Get(), at, nullptr, FILE_BEGIN)) throw EInOutError(GetLastError());
    }
    std::string tail;
    ReadAll(file.Get(), kCheckLogLimit, tail);
    return tail;
}

// A new, empty file of ours under `path`: made only where nothing stands, so that no link
// there is ever followed (a link, even one leading nowhere, counts as something).
UniqueFileHandle CreateOwn(const std::wstring& path, const std::wstring& folderFinal) {
    UniqueFileHandle file = CreateNewToWrite(path, Links::DontFollow, Share::None);
    if (!IsOwnPlainFile(file.Get(), folderFinal)) throw EInOutError(ERROR_ACCESS_DENIED);
    return file;
}

// The temporary name, made afresh for the new log. A plain file of ours there (left by a
// kill) is removed; anything else only ever has a file of ours moved over its name, as
// neither Windows nor Wine follows a link that a move replaces (Wine does follow one that
// it removes or moves away).
UniqueFileHandle CreateTemporary(const std::wstring& temporary, const std::wstring& log, Occupant& logOccupant,
                                 const std::wstring& folderFinal) {
    const Occupant occupant = Look(temporary, folderFinal);
    if (occupant == Occupant::OwnFile) Delete(temporary);
    if (occupant != Occupant::Foreign) {
        try {
            return CreateOwn(temporary, folderFinal);
        } catch (const EInOutError& error) {
            // Something stands there that can't be opened: a link that leads nowhere.
            if (occupant != Occupant::Nothing || error.Code() != ERROR_FILE_EXISTS) throw;
        }
    }
    Trace(L"replacing what was planted as " + temporary);
    if (logOccupant == Occupant::Foreign) throw EInOutError(ERROR_ACCESS_DENIED);  // nothing of ours to move
    if (logOccupant == Occupant::Nothing) CreateOwn(log, folderFinal);
    MoveReplacing(log, temporary);  // the old log is read already
    logOccupant = Occupant::Nothing;
    Delete(temporary);
    return CreateOwn(temporary, folderFinal);
}

}  // namespace

UtcTime UtcNow() {
    SYSTEMTIME now;
    GetSystemTime(&now);
    return {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
}

void AppendToCheckLog(const std::wstring& productFolder, const CheckLogEntry& entry) noexcept {
    try {
        const std::wstring log = LongPathOf(productFolder + own_files::kCheckLog);
        const std::wstring temporary = LongPathOf(productFolder + own_files::kCheckLogBeingWritten);
        const std::wstring folderFinal = FinalPathOf(productFolder);
        // Only a log of the folder's own is read: a link could lead to another user's file.
        Occupant logOccupant = Look(log, folderFinal);
        const std::string text =
            AppendTrimmed(logOccupant == Occupant::OwnFile ? ReadTail(log, folderFinal) : "", CheckLogLine(entry));
        // Written whole under the second name and moved over the log's name (replacing
        // whatever stands there), so that a kill leaves the old log or the new.
        UniqueFileHandle file = CreateTemporary(temporary, log, logOccupant, folderFinal);
        try {
            WriteAll(file.Get(), text.data(), text.size());
            file.Reset();
            MoveReplacing(temporary, log);
        } catch (const std::exception&) {
            file.Reset();
            TryDelete(temporary);  // made by this check, a plain file: on a full disk, say
            throw;
        }
    } catch (const std::exception& error) {
        TraceFailure(L"the check's log: " + WidenAnsi(error.what()));
    }
}

}  // namespace zendral
