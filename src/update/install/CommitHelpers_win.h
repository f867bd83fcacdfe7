#pragma once
// The commit's work that a helper thread shares. Under Wine each open, look, close and
// deletion is a request to its server, which answers two threads' requests in about the
// time of one's (bench_wine_costs: a look at a file 0.28 ms on one thread, 0.14 ms on two). A
// helper tries each file once; what it could not do (a file another program holds, one
// refused) is done again by the commit's own thread, which waits for a held file, answers
// the window meanwhile, and raises as before. Each is gone before its scope ends.
#include <windows.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "CommitIdentities_win.h"
#include "CommitLooks_win.h"
#include "FileTransaction.h"
#include "HelperThread.h"
#include "TransactionFiles_win.h"
#include "TransactionRecovery_win.h"

namespace zendral::transaction {

// The files to be replaced, identified by the helper for the second half of the entries
// while the commit's thread goes through the first.
class LookAhead {
public:
    LookAhead(const std::wstring& folderFinal, CommitIdentities identities, const std::vector<Paths>& paths);
    LookAhead(const LookAhead&) = delete;
    LookAhead& operator=(const LookAhead&) = delete;

    // Entry `i`'s previous version (or that it has none), when the helper found it;
    // `whileWaiting` runs while the helper is still at work.
    std::optional<std::optional<FileIdentity>> Take(std::size_t i, const std::function<void()>& whileWaiting);

private:
    const std::size_t from_;
    std::vector<std::optional<std::optional<FileIdentity>>> found_;
    HelperThread helper_;  // last: it starts once the rest is made
};

// The staged files, opened by the helper a few entries ahead of their moves and closed
// by it behind them, so that the commit's thread only checks and moves. A staged file
// opened ahead is still moved through the handle that found it to be the download.
class StagedAhead {
public:
    StagedAhead(const std::vector<Paths>& paths, CommitIdentities identities);
    // Closes whatever it still holds: it must be gone before anything is undone.
    ~StagedAhead();
    StagedAhead(const StagedAhead&) = delete;
    StagedAhead& operator=(const StagedAhead&) = delete;

    // Entry `i`'s staged file, when the helper could open it; entries are taken in order.
    // `whileWaiting` runs every few milliseconds while the helper is still at it.
    std::optional<StagedNow> Take(std::size_t i, const std::function<void()>& whileWaiting);
    // Closes `file` on the helper's thread.
    void CloseBehind(UniqueFileHandle file);

private:
    struct Slot {
        bool ready = false;
        std::optional<StagedNow> staged;
    };
    void Work(CommitIdentities& identities);

    const std::vector<Paths>& paths_;
    SRWLOCK lock_ = SRWLOCK_INIT;
    CONDITION_VARIABLE changed_ = CONDITION_VARIABLE_INIT;
    std::vector<Slot> slots_;
    std::size_t reached_ = 0;  // the entry the commit's thread is at
    std::vector<UniqueFileHandle> closing_;
    bool stop_ = false;
    HelperThread helper_;  // last: it starts once the rest is made
};

// Once the commit is made: the previous versions' backups go, the second half's on the
// helper, `onStep` running meanwhile. What neither could delete (a running program's, which can only be set aside)
// is left to the clean-up after, which `leftovers` then names alone.
void DeleteBackups(const std::vector<Paths>& paths, std::vector<Leftovers>& leftovers,
                   const std::function<void()>& onStep);

}  // namespace zendral::transaction
