#pragma once
// Flushes downloaded files on a thread of its own. A flush waits for the disk (under
// Wine it is an fsync made by the calling thread), so done here it overlaps the next
// file's download instead of holding it up; the commit waits for every flush before its
// journal names the files.
#include <windows.h>

#include <deque>
#include <functional>
#include <optional>
#include <utility>

#include "FileHandle_win.h"
#include "HelperThread.h"

namespace zendral {

class BackgroundFlush {
public:
    // `whileWaiting`, when given, runs every few milliseconds of a wait for the thread,
    // so that the window's thread keeps answering; it must not raise.
    explicit BackgroundFlush(std::function<void()> whileWaiting = {}) : whileWaiting_(std::move(whileWaiting)) {}
    // Closes what was given to be closed, without flushing what is still waiting: the
    // files of a transaction given up.
    ~BackgroundFlush();
    BackgroundFlush(const BackgroundFlush&) = delete;
    BackgroundFlush& operator=(const BackgroundFlush&) = delete;

    // Flushes `file`, then closes it.
    void FlushAndClose(UniqueFileHandle file);
    // Flushes `file`, which the caller keeps open at least until Wait returns.
    void Flush(HANDLE file);
    // Waits until every file given so far is flushed (and closed, as asked); raises the
    // first flush that failed, as an EInOutError.
    void Wait();

private:
    struct Item {
        HANDLE file;
        bool close;
    };
    void Add(Item item);
    void Work();
    // With `lock_` held, until `done` holds; the caller's window gets its turns meanwhile.
    template <typename Done>
    void Await(const Done& done);

    std::function<void()> whileWaiting_;

    SRWLOCK lock_ = SRWLOCK_INIT;
    CONDITION_VARIABLE changed_ = CONDITION_VARIABLE_INIT;
    std::deque<Item> queue_;
    bool busy_ = false;        // an item taken off the queue is being flushed
    bool stopping_ = false;
    DWORD firstFailure_ = 0;   // the error code of the first flush that failed
    std::optional<HelperThread> thread_;  // started with the first file
};

}  // namespace zendral
