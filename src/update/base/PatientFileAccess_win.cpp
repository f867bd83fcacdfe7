/*
 * Wraps the plain file calls so that each is repeated while the file is held. Every operation
 * passes its call to Retrying, which asks wait_ for a pause after a failure and has Pause sleep it
 * out and charge it. The calls of one object share wait_, so long waits early on leave less for
 * later ones.
 */
#include "PatientFileAccess_win.h"

#include <windows.h>

#include <algorithm>
#include <utility>

#include "Errors.h"
#include "OwnFiles_win.h"

namespace zendral {

namespace {

// How often the window gets its turn during a pause.
constexpr std::uint64_t kTurnMs = 10;

// What another program's open causes; anything else is no hold and fails at once.
bool IsHeld(unsigned long code) { return code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED; }

}  // namespace

// An engaged wait_ is what turns retrying on; a default-made object has none, and its first
// failure goes straight out.
Patience::Patience(std::function<void()> whileWaiting, HoldLimits limits)
    : wait_(std::in_place, limits), whileWaiting_(std::move(whileWaiting)) {}

void Patience::Pause(std::uint64_t ms) {
    const ULONGLONG start = GetTickCount64();
    for (;;) {
        // Called before the time is checked, so it gets a turn even in the shortest pause, and its
        // own running time counts towards the pause.
        if (whileWaiting_) whileWaiting_();
        const std::uint64_t passed = GetTickCount64() - start;
        if (passed >= ms) break;
        // Sleeps in slices: a pause of 25 ms is about 10, 10 and 5.
        Sleep(static_cast<DWORD>(std::min(kTurnMs, ms - passed)));
    }
    // Charges the time that really passed, since Sleep and the callback can overrun.
    wait_->Spent(GetTickCount64() - start);
}

void Patience::Retrying(const std::function<void()>& action) {
    // Runs on through the attempts too, so a slow action uses up the limit per call, while only
    // pauses count against the overall one.
    const ULONGLONG start = GetTickCount64();
    for (;;) {
        try {
            action();
            return;
        } catch (const EInOutError& error) {
            if (!wait_ || !IsHeld(error.Code())) throw;
            const auto pause = wait_->NextPause(GetTickCount64() - start);
            if (!pause) throw;
            Pause(*pause);
        }
    }
}

UniqueFileHandle Patience::OpenToLookIfPresent(const std::wstring& path, Links links, Probe probe) {
    UniqueFileHandle file;
    // The qualified name reaches the free function; without it the member would call itself
    // without end.
    Retrying([&] { file = zendral::OpenToLookIfPresent(path, links, probe); });
    return file;
}

UniqueFileHandle Patience::OpenToRead(const std::wstring& path, Links links, Share share) {
    UniqueFileHandle file;
    Retrying([&] { file = zendral::OpenToRead(path, links, share, ReadPattern::Sequential); });
    return file;
}

UniqueFileHandle Patience::OpenToWrite(const std::wstring& path, Links links, Share share) {
    UniqueFileHandle file;
    Retrying([&] { file = zendral::OpenToWrite(path, links, share); });
    return file;
}

UniqueFileHandle Patience::CreateOwnFile(const std::wstring& path, Share share, WriteThrough writeThrough) {
    UniqueFileHandle file;
    Retrying([&] { file = zendral::CreateOwnFile(path, share, writeThrough); });
    return file;
}

void Patience::ClearOwnFile(const std::wstring& path) {
    Retrying([&] { zendral::ClearOwnFile(path); });
}

void Patience::MoveReplacing(const std::wstring& from, const std::wstring& to) {
    Retrying([&] { zendral::MoveReplacing(from, to); });
}

void Patience::MoveNotReplacing(const std::wstring& from, const std::wstring& to) {
    Retrying([&] { zendral::MoveNotReplacing(from, to); });
}

void Patience::Delete(const std::wstring& path) {
    Retrying([&] { zendral::Delete(path); });
}

bool Patience::DeleteIfPresent(const std::wstring& path) {
    bool removed = false;
    Retrying([&] { removed = zendral::DeleteIfPresent(path); });
    return removed;
}

}  // namespace zendral
