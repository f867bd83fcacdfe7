#include "BackgroundFlush_win.h"

#include "Errors.h"
#include "Locked_win.h"

namespace zendral {

namespace {

// The most files waiting for their flush: each holds a descriptor open meanwhile.
constexpr std::size_t kMostWaiting = 64;
// How often a wait gives the window its turn.
constexpr ULONGLONG kTurnMs = 10;

}  // namespace

template <typename Done>
void BackgroundFlush::Await(const Done& done) {
    ULONGLONG turn = GetTickCount64();
    while (!done()) {
        SleepConditionVariableSRW(&changed_, &lock_, whileWaiting_ ? static_cast<DWORD>(kTurnMs) : INFINITE, 0);
        // Woken by each flush done, the wait may never time out: turns go by the clock.
        if (!whileWaiting_ || done() || GetTickCount64() - turn < kTurnMs) continue;
        ReleaseSRWLockExclusive(&lock_);
        whileWaiting_();
        AcquireSRWLockExclusive(&lock_);
        turn = GetTickCount64();
    }
}

BackgroundFlush::~BackgroundFlush() {
    if (!thread_) return;
    {
        const Locked locked(lock_);
        stopping_ = true;
        WakeAllConditionVariable(&changed_);
    }
    thread_->Join();
}

void BackgroundFlush::FlushAndClose(UniqueFileHandle file) {
    if (!file) return;
    Add({file.Release(), true});  // closed by Add or its thread now
}

void BackgroundFlush::Flush(HANDLE file) { Add({file, false}); }

void BackgroundFlush::Add(Item item) {
    if (!thread_) thread_.emplace([this] { Work(); });
    if (!thread_->Started()) {
        // No thread to be had: flushed here, as the caller would have.
        const bool flushed = FlushFileBuffers(item.file);
        const DWORD code = GetLastError();
        if (item.close) CloseHandle(item.file);
        if (!flushed) throw EInOutError(code);
        return;
    }
    const Locked locked(lock_);
    Await([this] { return queue_.size() < kMostWaiting; });
    queue_.push_back(item);
    WakeAllConditionVariable(&changed_);
}

void BackgroundFlush::Wait() {
    DWORD failure = 0;
    {
        const Locked locked(lock_);
        Await([this] { return queue_.empty() && !busy_; });
        failure = firstFailure_;
        firstFailure_ = 0;
    }
    if (failure != 0) throw EInOutError(failure);
}

void BackgroundFlush::Work() {
    AcquireSRWLockExclusive(&lock_);
    for (;;) {
        while (queue_.empty() && !stopping_) SleepConditionVariableSRW(&changed_, &lock_, INFINITE, 0);
        if (queue_.empty()) break;
        const Item item = queue_.front();
        queue_.pop_front();
        busy_ = true;
        // Stopping, what is left is only closed: its transaction was given up.
        const bool flush = !stopping_;
        ReleaseSRWLockExclusive(&lock_);
        const DWORD code = !flush || FlushFileBuffers(item.file) ? 0 : GetLastError();
        if (item.close) CloseHandle(item.file);
        AcquireSRWLockExclusive(&lock_);
        busy_ = false;
        if (code != 0 && firstFailure_ == 0) firstFailure_ = code;
        WakeAllConditionVariable(&changed_);
    }
    ReleaseSRWLockExclusive(&lock_);
}

}  // namespace zendral
