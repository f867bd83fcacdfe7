// A server that accepts and then says nothing, before the answer or within its body:
// the download keeps giving the window its turns, a cancel ends it at once, and a
// request given up that way never disturbs the next one.
#include <windows.h>
#include <wininet.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "Errors.h"
#include "HttpRequest_win.h"
#include "InternetSession_win.h"
#include "TestEnvironment_win.h"

namespace zendral::test {
namespace {

// WinINet's late word on a request given up: the session's own status callback called
// as WinINet's thread would call it, once the call pending on that request has ended.
class LateCompletion {
public:
    LateCompletion(HINTERNET session, HINTERNET request) {
        callback_ = InternetSetStatusCallbackW(session, nullptr);
        InternetSetStatusCallbackW(session, callback_);
        DWORD size = sizeof context_;
        EXPECT_TRUE(InternetQueryOptionW(request, INTERNET_OPTION_CONTEXT_VALUE, &context_, &size));
    }
    // Delivered after `delayMs` on a thread of its own.
    std::thread DeliverAfter(DWORD delayMs) const {
        return std::thread([callback = callback_, context = context_, delayMs] {
            Sleep(delayMs);
            INTERNET_ASYNC_RESULT result{TRUE, ERROR_SUCCESS};
            callback(nullptr, context, INTERNET_STATUS_REQUEST_COMPLETE, &result, sizeof result);
        });
    }

private:
    INTERNET_STATUS_CALLBACK callback_ = nullptr;
    DWORD_PTR context_ = 0;
};

TEST(SilentServer, LateCompletionOfAGivenUpRequestNeverEndsTheNextOnesWait) {
    Site site;
    site.PutUpdate(L"first.bin", "first");
    site.PutUpdate(L"silent.bin", "never sent");
    site.Fault(L"files/updates/silent.bin", "silent");
    UniqueInternetHandle session = OpenInternetSession();

    Answer first = Send(session.Get(), site.Url() + L"files/updates/first.bin", {}, 3000, nullptr);
    ASSERT_EQ(first.status, 200u);
    const LateCompletion late(session.Get(), first.open.request.Get());
    // Its call still pending, WinINet keeps what it ends into until it has.
    const std::shared_ptr<Completion> pending = first.open.completion;
    first = {};  // given up

    std::thread deliver = late.DeliverAfter(300);
    const ULONGLONG began = GetTickCount64();
    try {
        Send(session.Get(), site.Url() + L"files/updates/silent.bin", {}, 1500, nullptr);
        ADD_FAILURE() << "a silent server answered";
    } catch (const EDownloadError&) {
        // The silence ran out (ours or WinINet's own time-out, whichever came first).
    }
    EXPECT_GE(GetTickCount64() - began, 1400u);
    deliver.join();
}

// Through the whole wait the progress event comes several times a second, and a cancel
// from it ends the download then, before any answer or within a body, leaving nothing.
TEST(SilentServer, TheProgressEventKeepsComingAndACancelEndsTheDownloadAtOnce) {
    struct Case {
        const char* directive;
        std::uint64_t bytesFirst;
    };
    for (const Case& c : {Case{"silent", 0}, Case{"stall-headers 60", 0}, Case{"stall 60 65536", 65536}}) {
        SCOPED_TRACE(c.directive);
        Site site;
        ProductFolder folder;
        site.PutUpdate(L"big.bin", std::string(1 << 20, 'b'));
        site.Fault(L"files/updates/big.bin", c.directive);
        TDownLoadURL download;
        DownloadOptions options;
        options.url = site.Url() + L"files/updates/big.bin";
        options.target = folder / L"big.bin";
        ULONGLONG began = GetTickCount64(), last = began, longestGap = 0, cancelled = 0;
        std::uint64_t received = 0;
        options.progress = [&](std::uint64_t progress, std::uint64_t, unsigned long, const std::wstring&,
                               bool& cancel) {
            const ULONGLONG now = GetTickCount64();
            longestGap = std::max(longestGap, now - last);
            last = now;
            received = progress;
            if (cancelled == 0 && now - began >= 1500) cancelled = now;
            cancel = cancelled != 0;
        };
        EXPECT_THROW(download.ExecuteTarget(options), EDownloadCancelled);
        const ULONGLONG ended = GetTickCount64();
        ASSERT_NE(cancelled, 0u);
        EXPECT_LT(longestGap, 300u);
        EXPECT_LT(ended - cancelled, 300u);
        EXPECT_EQ(received, c.bytesFirst);
        EXPECT_FALSE(folder.Has(L"big.bin"));
    }
}

}  // namespace
}  // namespace zendral::test
