#pragma once
// A second thread for part of a loop's work, for as long as a scope lasts: it starts
// with the object and is waited for when the object goes (or at Join). Under Wine each
// file call is a request to its server, which answers two threads' requests in about
// the time of one's.
#include <functional>
#include <system_error>
#include <thread>
#include <utility>

namespace zendral {

class HelperThread {
public:
    // `work` must not raise. Without a thread to be had, it runs here and now.
    explicit HelperThread(std::function<void()> work) {
        try {
            thread_ = std::thread(work);
        } catch (const std::system_error&) {
            work();
        }
    }
    ~HelperThread() { Join(); }
    HelperThread(const HelperThread&) = delete;
    HelperThread& operator=(const HelperThread&) = delete;

    void Join() {
        if (thread_.joinable()) thread_.join();
    }

private:
    std::thread thread_;
};

}  // namespace zendral
