/*
 * Shares a commit's file work with one helper thread per task: looking up the files to replace,
 * opening and closing staged files, deleting backups. LookAhead and DeleteBackups split the
 * entries by index, so they need no lock, only a join before the results are used. StagedAhead
 * runs alongside its caller through all entries and guards what the two share with lock_, changed_
 * signalling in both directions. An empty result from either Take sends the caller to do that
 * entry itself.
 */
#include "CommitHelpers_win.h"

#include "FileAccess_win.h"
#include "Locked_win.h"
#include "TransactionFiles_win.h"

namespace zendral::transaction {

namespace {

// Staged files opened no further ahead than this: each holds a descriptor.
constexpr std::size_t kStagedAhead = 32;
// How often a wait for the helper gives the window its turn.
constexpr ULONGLONG kTurnMs = 10;

}  // namespace

// With 5 entries from_ is 2: the helper looks at 2, 3 and 4. It has its own copy of `identities`,
// whose cache of serial numbers is not locked, but refers to `folderFinal` and `paths`, which must
// outlive it.
LookAhead::LookAhead(const std::wstring& folderFinal, CommitIdentities identities, const std::vector<Paths>& paths)
    : from_(paths.size() / 2),
      found_(paths.size()),
      helper_([this, &folderFinal, identities = std::move(identities), &paths]() mutable {
          Patience once;
          for (std::size_t i = from_; i < paths.size(); ++i) {
              try {
                  found_[i] = IdentifyReplaceable(folderFinal, paths[i].target, once, identities);
              } catch (...) {
                  // Looked at again by the commit's thread.
              }
          }
      }) {}

std::optional<std::optional<FileIdentity>> LookAhead::Take(std::size_t i, const std::function<void()>& whileWaiting) {
    if (i < from_ || !helper_.Started()) return std::nullopt;
    // Waits for the whole second half, not just entry `i`; after the join found_ is read without a
    // lock.
    helper_.JoinAnswering(whileWaiting);
    return std::move(found_[i]);
}

StagedAhead::StagedAhead(const std::vector<Paths>& paths, CommitIdentities identities)
    : paths_(paths), slots_(paths.size()), helper_([this, identities]() mutable { Work(identities); }) {}

// Work empties closing_ before it heeds stop_; opened files nobody took are closed with slots_,
// after the join.
StagedAhead::~StagedAhead() {
    {
        const Locked locked(lock_);
        stop_ = true;
        WakeAllConditionVariable(&changed_);
    }
    helper_.Join();
}

std::optional<StagedNow> StagedAhead::Take(std::size_t i, const std::function<void()>& whileWaiting) {
    if (!helper_.Started()) return std::nullopt;
    const Locked locked(lock_);
    // Moves the helper's limit on: at entry 0 it may open 0 to 31, at entry 1 also 32.
    reached_ = i;
    WakeAllConditionVariable(&changed_);
    while (!slots_[i].ready) {
        // Each slot filled wakes it: a turn is due by the clock, not by a timeout.
        const ULONGLONG since = GetTickCount64();
        while (!slots_[i].ready && GetTickCount64() - since < kTurnMs)
            SleepConditionVariableSRW(&changed_, &lock_, whileWaiting ? static_cast<DWORD>(kTurnMs) : INFINITE, 0);
        if (slots_[i].ready || !whileWaiting) continue;
        // Released so that the helper can fill slots while the callback runs.
        ReleaseSRWLockExclusive(&lock_);
        whileWaiting();
        AcquireSRWLockExclusive(&lock_);
    }
    return std::move(slots_[i].staged);
}

void StagedAhead::CloseBehind(UniqueFileHandle file) {
    if (!file || !helper_.Started()) return;
    const Locked locked(lock_);
    closing_.push_back(std::move(file));
    WakeAllConditionVariable(&changed_);
}

void StagedAhead::Work(CommitIdentities& identities) {
    Patience once;
    std::size_t next = 0;
    AcquireSRWLockExclusive(&lock_);
    for (;;) {
        // With every slot filled the helper still waits here, for files to close, until it is
        // stopped.
        while (!stop_ && closing_.empty() && (next == slots_.size() || next >= reached_ + kStagedAhead))
            SleepConditionVariableSRW(&changed_, &lock_, INFINITE, 0);
        if (!closing_.empty()) {
            // Taken out under the lock but closed outside it, so that slow closes don't hold up
            // Take.
            std::vector<UniqueFileHandle> closing = std::move(closing_);
            closing_.clear();
            ReleaseSRWLockExclusive(&lock_);
            closing.clear();
            AcquireSRWLockExclusive(&lock_);
            continue;
        }
        if (stop_) break;
        const std::size_t i = next++;
        ReleaseSRWLockExclusive(&lock_);
        std::optional<StagedNow> staged;
        try {
            staged = OpenStaged(paths_[i].staging, once, identities);
        } catch (...) {
            // Opened by the commit's thread.
        }
        AcquireSRWLockExclusive(&lock_);
        slots_[i].staged = std::move(staged);
        // Set after a failed open too, or Take would wait for this slot forever.
        slots_[i].ready = true;
        WakeAllConditionVariable(&changed_);
    }
    ReleaseSRWLockExclusive(&lock_);
}

void DeleteBackups(const std::vector<Paths>& paths, std::vector<Leftovers>& leftovers,
                   const std::function<void()>& onStep) {
    const std::size_t half = leftovers.size() / 2;
    // Each thread touches only its own entries.
    const auto remove = [&](std::size_t i) {
        if (leftovers[i].backup && TryDelete(paths[i].backup)) leftovers[i].backup = false;
    };
    HelperThread helper([&] {
        for (std::size_t i = half; i < leftovers.size(); ++i) remove(i);
    });
    // Without a helper this loop covers every entry; `onStep` runs on the caller's thread alone.
    for (std::size_t i = 0; i < (helper.Started() ? half : leftovers.size()); ++i) {
        remove(i);
        Step(onStep);
    }
    helper.JoinAnswering(onStep);
}

}  // namespace zendral::transaction
