#pragma once
// A second thread for part of a loop's work, for as long as a scope lasts: it starts
// with the object and is waited for when the object goes (or at Join). Under Wine each
// file call is a request to its server, which answers two threads' requests in about
// the time of one's.
#include <exception>
#include <functional>
#include <thread>

namespace zendral {

class HelperThread {
public:
    // Runs `work`, which must not raise, on a thread of its own when one is to be had.
    explicit HelperThread(const std::function<void()>& work) noexcept {
        try {
            thread_ = std::thread(work);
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

private:
    std::thread thread_;
    bool started_ = false;
};

}  // namespace zendral
