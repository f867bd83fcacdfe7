#include "ParkedRequests_win.h"

#include <deque>
#include <mutex>
#include <utility>

namespace zendral {

namespace {

struct Parked {
    std::shared_ptr<UniqueInternetHandle> session;
    OpenRequest open;
};

class ParkedRequests {
public:
    ParkedRequests() = default;
    ParkedRequests(const ParkedRequests&) = delete;
    ParkedRequests& operator=(const ParkedRequests&) = delete;
    // The program is ending: its end closes the connections without reading anything
    // more, where closing the handles here would read each body first.
    ~ParkedRequests() {
        for (Parked& parked : parked_) {
            parked.open.request.Release();
            parked.open.connection.Release();
            parked.session->Release();
        }
    }

    void Add(Parked parked) {
        Parked oldest;
        const std::lock_guard<std::mutex> locked(lock_);
        if (parked_.size() == kMostParked) {
            // Closed once the lock is let go.
            oldest = std::move(parked_.front());
            parked_.pop_front();
        }
        parked_.push_back(std::move(parked));
    }

private:
    std::mutex lock_;
    std::deque<Parked> parked_;
};

}  // namespace

void Park(OpenRequest open, std::shared_ptr<UniqueInternetHandle> session) {
    if (!open.request) return;
    static ParkedRequests parked;
    parked.Add(Parked{std::move(session), std::move(open)});
}

}  // namespace zendral
