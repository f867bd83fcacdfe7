#pragma once
// Requests given up before their body ended. Closing such a request lets WinINet read
// the rest of its body first (Wine's WinINet does, for as long as more keeps arriving,
// so that the connection can serve again), and a hostile server may send without end.
// So they are kept open, never read again, until the program ends, whose end closes
// their connections. Internal to the download.
#include <memory>

#include "HttpRequest_win.h"
#include "InternetSession_win.h"

namespace zendral {

// Keeps `open`, and the session it was made in (closing a session closes its requests),
// open until the program ends; at most kMostParked of them, the oldest closed when
// another comes.
void Park(OpenRequest open, std::shared_ptr<UniqueInternetHandle> session);

inline constexpr std::size_t kMostParked = 64;

}  // namespace zendral
