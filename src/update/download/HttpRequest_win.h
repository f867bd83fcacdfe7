#pragma once
// One download's request: sent, and its redirects followed by hand, each one checked.
// Internal to the download.
#include <functional>
#include <memory>
#include <string>

#include "InternetSession_win.h"
#include "ResumePlan.h"

namespace zendral {

// A GET request; the connection handle must outlive it. Its calls complete into its
// own Completion.
struct OpenRequest {
    UniqueInternetHandle connection;
    std::shared_ptr<Completion> completion;
    UniqueInternetHandle request;
};

// The answer to one download's request, after any redirects.
struct Answer {
    OpenRequest open;
    DWORD status = 0;
    std::wstring statusText;
    std::string headers;  // the raw header block, status line first
};

// Asks `url` for what `ask` says, in the session `internet`; follows redirects only to
// http or https, never from https down to http. While it connects, sends and waits for
// the answer's head, `turn` gets the thread every little while.
Answer Send(HINTERNET internet, std::wstring url, const RangeAsk& ask, DWORD timeoutMs,
            const std::function<void()>& turn);

// The answer's strong ETag, or else its Last-Modified: what If-Range accepts; empty
// when it has neither, or one that can't go into a request. Of a `compressed` answer
// only the date, which the publisher gives a .gz and its file alike.
std::string Validator(HINTERNET request, bool compressed);

}  // namespace zendral
