#pragma once
// A second thread for part of a loop's work, for as long as a scope lasts: it starts
// with the object and is waited for when the object goes (or at Join). Under Wine each
// file call is a request to its server, which answers two threads' requests in about
// the time of one's.
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace zendral {

class HelperThread {
public:
    // Runs `work`, which must not raise, on a thread of its own when one is to be had.
    explicit HelperThread(const std::function<void()>& work) noexcept {
        try {
            thread_ = std::thread([this, work] {
                work();
                const std::lock_guard<std::mutex> lock(mutex_);
                done_ = true;
                doneChanged_.notify_all();
            });
            started_ = true;
        } catch (const std::exception&) {
            // Not started: the caller does the work itself.
        }
    }
    ~HelperThread() { Join(); }
    HelperThread(const HelperThread&) = delete;
    HelperThread& operator=(const HelperThread&) = delete;

    // Whether the work runs (or ran) on the helper's thread; if not, it never runs.
    bool Started() const { return started_; }
    void Join() {
        if (thread_.joinable()) thread_.join();
    }
    // The same, running `whileWaiting` every few milliseconds until the work is done: a
    // window's thread that waits keeps answering.
    void JoinAnswering(const std::function<void()>& whileWaiting) {
        if (whileWaiting && thread_.joinable()) {
            std::unique_lock<std::mutex> lock(mutex_);
            while (!doneChanged_.wait_for(lock, std::chrono::milliseconds(10), [this] { return done_; })) {
                lock.unlock();
                whileWaiting();
                lock.lock();
            }
        }
        Join();
    }

private:
    std::mutex mutex_;
    std::condition_variable doneChanged_;
    bool done_ = false;
    std::thread thread_;  // last: it starts once the rest is made
    bool started_ = false;
};

}  // namespace zendral
