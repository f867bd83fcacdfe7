#include "JournalFiles_win.h"

#include "FileAccess_win.h"
#include "FileNames.h"
#include "Journal.h"
#include "OwnFiles_win.h"
#include "Trace_win.h"
#include "TransactionFiles_win.h"

namespace zendral::transaction {

namespace {

using namespace own_files;

// Larger than any journal of a real release.
constexpr std::size_t kMaxJournalSize = 64u << 20;

void WriteWholeFile(const std::wstring& path, const std::string& bytes, Patience& patience) {
    const UniqueFileHandle file = patience.CreateOwnFile(path, Share::None, WriteThrough::Yes);
    WriteAll(file.Get(), bytes.data(), bytes.size());
    Flush(file.Get());
}

}  // namespace

// Written under another name and renamed once whole: a file named as the journal is
// always one this utility finished writing, so one that does not read whole is damaged
// or planted, never merely cut off, and is not removed unread.
void WriteJournal(const std::wstring& folder, const std::string& text, Patience& patience) {
    const std::wstring being = folder + kJournalBeingWritten;
    WriteWholeFile(being, text, patience);
    patience.MoveNotReplacing(being, folder + kJournal);  // a scanner may open it as it is closed
}

// A file read only in part must not be taken for a damaged one.
std::string ReadSmallFile(const std::wstring& path) {
    const UniqueFileHandle file = OpenOwnFile(path, OwnAccess::Read, Share::Read);
    std::string bytes;
    if (!ReadAll(file.Get(), kMaxJournalSize, bytes)) throw EJournalRefused("the update journal is too large");
    return bytes;
}

std::string ReadIfPresent(const std::wstring& path) {
    if (!Look(path)) return {};
    return ReadSmallFile(path);
}

// The commit is made once this mark is on disk: from then on an interruption is
// finished, not undone. It names its journal, so no other mark can stand in for it.
void MarkDone(const std::wstring& folder, const std::string& journalText, Patience& patience) {
    const UniqueFileHandle file = patience.CreateOwnFile(folder + kDoneMark, Share::None, WriteThrough::Yes);
    const std::string mark = DoneMarkFor(journalText);
    WriteAll(file.Get(), mark.data(), mark.size());
    Trace(L"done mark written");
    Flush(file.Get());
}

}  // namespace zendral::transaction
