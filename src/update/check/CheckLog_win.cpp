#include "CheckLog_win.h"

#include <windows.h>

#include <exception>

#include "AnsiText.h"
#include "Errors.h"
#include "FileAccess_win.h"
#include "FileNames.h"
#include "OwnFiles_win.h"
#include "Paths_win.h"
#include "Trace_win.h"

namespace zendral {

namespace {

// The last `kCheckLogLimit` bytes of the log; nothing when no log of the folder's own is
// there (a link could lead to another user's file, and is never read through).
std::string ReadTail(const std::wstring& path) {
    UniqueFileHandle file;
    try {
        file = OpenOwnFile(path, OwnAccess::Read, Share::Read);
    } catch (const EInOutError& error) {
        if (error.Code() == ERROR_SHARING_VIOLATION) throw;  // held: the log stays as it is
        return {};
    } catch (const std::exception&) {
        return {};
    }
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
        const std::string text = AppendTrimmed(ReadTail(log), CheckLogLine(entry));
        // Written whole under the second name and moved over the log's name (a move
        // replaces a link there, never what it leads to), so that a kill leaves the old
        // log or the new.
        UniqueFileHandle file = CreateOwnFile(temporary, Share::None, WriteThrough::No);
        try {
            WriteAll(file.Get(), text.data(), text.size());
            file.Reset();
            MoveReplacing(temporary, log);
        } catch (const std::exception&) {
            file.Reset();
            TryClearOwnFile(temporary);  // on a full disk, say
            throw;
        }
    } catch (const std::exception& error) {
        TraceFailure(L"the check's log: " + WidenAnsi(error.what()));
    }
}

}  // namespace zendral
