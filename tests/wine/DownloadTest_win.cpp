// The download action on its own: HTTPS trust, caching, progress, how bodies end,
// which answers count, redirects, and continuing a kept part.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "Errors.h"
#include "PartRecord.h"
#include "TestEnvironment_win.h"
#include "TrustedAuthority_win.h"

namespace zendral::test {
namespace {

// What a download shows its body sink.
struct RecordingSink : BodySink {
    std::vector<std::uint64_t> starts;
    std::string seen;
    std::size_t blocks = 0;

    void OnBodyStart(std::uint64_t offset) override { starts.push_back(offset); }
    void OnBodyData(const char* data, std::size_t size) override {
        seen.append(data, size);
        ++blocks;
    }
};

class DownloadTest : public ::testing::Test {
protected:
    Site site;
    ProductFolder folder;
    TDownLoadURL download;
    // Every fetch's options but its address and target.
    DownloadOptions options;

    void Fetch(const std::wstring& url, const std::wstring& name) {
        options.url = url;
        options.target = folder / name;
        options.stallTimeoutMs = 3000;
        download.ExecuteTarget(options);
    }
    void DiscardPartFiles() { TDownLoadURL::DiscardPart(folder / L"a.bin"); }
    void FetchUpdate(const std::wstring& name) { Fetch(site.Url() + L"files/updates/" + name, name); }

    // Serves `bytes` as `name` and cuts the first download of it off after `at`
    // bytes, leaving a kept part; returns the part's size.
    std::uint64_t KeepPartOf(const std::wstring& name, const std::string& bytes, std::size_t at) {
        site.PutUpdate(name, bytes);
        site.Fault(L"files/updates/" + name, "drop " + std::to_string(at));
        options.resume = ResumeOptions{"2"};
        EXPECT_THROW(FetchUpdate(name), EDownloadError);
        site.ClearFault(L"files/updates/" + name);
        const std::string part = folder.Read(name);
        EXPECT_GT(part.size(), 0u);
        EXPECT_EQ(part, bytes.substr(0, part.size()));
        return part.size();
    }
};

TEST_F(DownloadTest, HttpsNeedsATrustedCertificate) {
    site.PutManifest("2.0\r\n");
    TrustTestAuthority();
    Fetch(site.UrlOver(L"https", Env("ZU_HTTPS_PORT")) + L"files/version.txt", L"trusted.txt");
    EXPECT_EQ(folder.Read(L"trusted.txt"), "2.0\r\n");

    EXPECT_THROW(Fetch(site.UrlOver(L"https", Env("ZU_HTTPS_UNTRUSTED_PORT")) + L"files/version.txt", L"untrusted.txt"),
                 EDownloadError);
    EXPECT_FALSE(folder.Has(L"untrusted.txt"));
}

TEST_F(DownloadTest, EveryFetchGoesToTheServer) {
    for (const char* release : {"1.0\r\n", "2.0\r\n", "3.0\r\n"}) {
        site.PutManifest(release);
        Fetch(site.Url() + L"files/version.txt", L"newversion.txt");
        EXPECT_EQ(folder.Read(L"newversion.txt"), release);
    }
}

TEST_F(DownloadTest, ReportsProgressUpToTheAnnouncedLength) {
    const std::string body(3 * 1024 * 1024 + 17, 'z');
    site.PutUpdate(L"big.bin", body);
    std::uint64_t last = 0, total = 0;
    int events = 0;
    options.progress = [&](std::uint64_t progress, std::uint64_t progressMax, unsigned long status,
                           const std::wstring&, bool&) {
        EXPECT_GE(progress, last);
        // Before the answer: nothing yet, and no status.
        if (status == 0) EXPECT_EQ(progress + progressMax, 0u);
        else EXPECT_EQ(status, 200u);
        last = progress;
        total = progressMax;
        ++events;
    };
    Fetch(site.Url() + L"files/updates/big.bin", L"big.bin");
    EXPECT_EQ(folder.Read(L"big.bin"), body);
    EXPECT_EQ(last, body.size());
    EXPECT_EQ(total, body.size());
    EXPECT_GT(events, 2);
}

TEST_F(DownloadTest, CancelFromTheProgressEventFailsAndLeavesNoFile) {
    site.PutUpdate(L"big.bin", std::string(2 * 1024 * 1024, 'z'));
    options.progress = [](std::uint64_t progress, std::uint64_t, unsigned long, const std::wstring&, bool& cancel) {
        cancel = progress > 0;
    };
    EXPECT_THROW(Fetch(site.Url() + L"files/updates/big.bin", L"big.bin"), EDownloadCancelled);
    EXPECT_FALSE(folder.Has(L"big.bin"));
}

TEST_F(DownloadTest, CancelledResumableDownloadKeepsItsPartForTheNextOne) {
    const std::string body = PatternBytes(3 * 1024 * 1024);
    site.PutUpdate(L"big.bin", body);
    options.resume = ResumeOptions{"2"};
    options.progress = [](std::uint64_t progress, std::uint64_t, unsigned long, const std::wstring&, bool& cancel) {
        cancel = progress > 0;
    };
    EXPECT_THROW(FetchUpdate(L"big.bin"), EDownloadCancelled);
    const std::size_t kept = folder.Read(L"big.bin").size();
    ASSERT_GT(kept, 0u);
    const auto record = ReadPartRecord(folder / L"big.bin");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->durable, kept);
    EXPECT_EQ(record->total, body.size());

    options.progress = nullptr;
    FetchUpdate(L"big.bin");
    EXPECT_EQ(folder.Read(L"big.bin"), body);
    EXPECT_EQ(site.BytesSentFor("/big.bin").back(), static_cast<long long>(body.size() - kept));
}

// A slow server, sending smoothly or in bursts with pauses between them (as nginx's
// limit_rate does, a burst a second): each read takes what has arrived, and while
// nothing does the progress event still comes, so the window keeps answering.
TEST_F(DownloadTest, SlowServerStillReportsProgressSeveralTimesASecond) {
    struct Case {
        const char* directive;
        std::size_t size;
    };
    for (const Case& c : {Case{"trickle 160000", 480 * 1024}, Case{"trickle 100000 1", 300 * 1000}}) {
        SCOPED_TRACE(c.directive);
        const std::string body = PatternBytes(c.size);
        site.PutUpdate(L"slow.bin", body);
        site.Fault(L"files/updates/slow.bin", c.directive);
        ULONGLONG last = 0, longestGap = 0;
        int events = 0;
        options.progress = [&](std::uint64_t, std::uint64_t, unsigned long, const std::wstring&, bool&) {
            const ULONGLONG now = GetTickCount64();
            if (events++ > 0) longestGap = std::max(longestGap, now - last);
            last = now;
        };
        FetchUpdate(L"slow.bin");
        EXPECT_EQ(folder.Read(L"slow.bin"), body);
        EXPECT_LT(longestGap, 300u);
        EXPECT_GT(events, 20);
    }
}

// Closing the window while the server pauses ends the download then, not when the
// server sends again.
TEST_F(DownloadTest, CancelWhileTheServerPausesEndsAtOnce) {
    site.PutUpdate(L"slow.bin", PatternBytes(400 * 1000));
    site.Fault(L"files/updates/slow.bin", "trickle 100000 1");
    ULONGLONG firstBytes = 0, cancelled = 0;
    options.progress = [&](std::uint64_t progress, std::uint64_t, unsigned long, const std::wstring&, bool& cancel) {
        const ULONGLONG now = GetTickCount64();
        if (progress > 0 && firstBytes == 0) firstBytes = now;
        if (firstBytes != 0 && now - firstBytes >= 200 && cancelled == 0) cancelled = now;
        cancel = cancelled != 0;
    };
    EXPECT_THROW(FetchUpdate(L"slow.bin"), EDownloadCancelled);
    const ULONGLONG ended = GetTickCount64();
    ASSERT_NE(firstBytes, 0u);
    // The next burst comes a second after the first.
    EXPECT_LT(cancelled - firstBytes, 500u);
    EXPECT_LT(ended - cancelled, 300u);
    EXPECT_FALSE(folder.Has(L"slow.bin"));
}

// Reads stay large when the data is there: a fast body comes in few, big blocks.
TEST_F(DownloadTest, FastBodyIsReadInLargeBlocks) {
    const std::string body = PatternBytes(32 * 1024 * 1024);
    site.PutUpdate(L"fast.bin", body);
    RecordingSink sink;
    options.body = &sink;
    FetchUpdate(L"fast.bin");
    EXPECT_EQ(sink.seen.size(), body.size());
    EXPECT_GE(sink.seen.size() / sink.blocks, 16u * 1024) << sink.blocks << " blocks";
}

TEST_F(DownloadTest, OnlyTheWholeFileOrTheAskedRangeCounts) {
    const std::string body = PatternBytes(4000);
    for (const char* fault : {"status 203", "status 204", "status 201", "status 206", "status 416", "status 304",
                              "redirect 300 other.bin"}) {
        SCOPED_TRACE(fault);
        folder.Write(L"a.bin", "previous");
        site.PutUpdate(L"a.bin", body);
        site.Fault(L"files/updates/a.bin", fault);
        EXPECT_THROW(FetchUpdate(L"a.bin"), EDownloadError);
        EXPECT_EQ(folder.Read(L"a.bin"), "previous");
    }
}

TEST_F(DownloadTest, RedirectsLeadOnlyToHttpOrHttpsAndNeverDownToHttp) {
    TrustTestAuthority();
    const std::string body = "the file";
    site.PutUpdate(L"real.bin", body);
    const std::string http = Narrow(site.Url()) + "files/updates/real.bin";
    const std::string https = Narrow(site.UrlOver(L"https", Env("ZU_HTTPS_PORT"))) + "files/updates/real.bin";
    const struct {
        const char* what;
        std::wstring from;  // the scheme and port the first request goes to
        std::string directive;
        bool followed;
    } cases[] = {
        {"relative, http", site.Url(), "redirect 302 real.bin", true},
        {"http to https", site.Url(), "redirect 301 " + https, true},
        {"https to https", site.UrlOver(L"https", Env("ZU_HTTPS_PORT")), "redirect 307 " + https, true},
        {"https to http", site.UrlOver(L"https", Env("ZU_HTTPS_PORT")), "redirect 302 " + http, false},
        {"to ftp", site.Url(), "redirect 302 ftp://127.0.0.1/real.bin", false},
        {"to a file", site.Url(), "redirect 302 file:///c:/windows/win.ini", false},
        {"to itself, without end", site.Url(), "redirect 302 r.bin", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int before = site.RequestsFor("/real.bin");
        site.Put(L"files/updates/r.bin", "a page, not the file");
        site.Fault(L"files/updates/r.bin", c.directive);
        folder.Write(L"r.bin", "previous");
        if (c.followed) {
            Fetch(c.from + L"files/updates/r.bin", L"r.bin");
            EXPECT_EQ(folder.Read(L"r.bin"), body);
        } else {
            EXPECT_THROW(Fetch(c.from + L"files/updates/r.bin", L"r.bin"), EDownloadError);
            EXPECT_EQ(folder.Read(L"r.bin"), "previous");
            EXPECT_EQ(site.RequestsFor("/real.bin"), before) << "a refused redirect was followed";
        }
    }
}

// What a later check of each file uses: where the body starts, and every byte of it
// as it is written.
TEST_F(DownloadTest, BodySinkSeesWhereTheBodyStartsAndEveryByteWritten) {
    const std::string body = PatternBytes(2 * 1024 * 1024 + 5);
    const std::uint64_t kept = KeepPartOf(L"a.bin", body, 700'000);
    RecordingSink sink;
    options.body = &sink;
    FetchUpdate(L"a.bin");
    EXPECT_EQ(sink.starts, std::vector<std::uint64_t>{kept});
    EXPECT_TRUE(sink.seen == body.substr(kept));
    EXPECT_EQ(folder.Read(L"a.bin"), body);
}

TEST_F(DownloadTest, RangeAnswerMustMatchWhatWasAsked) {
    const std::string body = PatternBytes(100'000);
    // "@" stands for the kept part's length: the start that was asked for.
    for (const std::string wrong : {"range 0-99999/100000", "range @-99998/100000", "range @-99999/100001",
                                    "range @-199999/200000"}) {
        SCOPED_TRACE(wrong);
        DiscardPartFiles();
        const std::uint64_t kept = KeepPartOf(L"a.bin", body, 40'000);
        std::string directive = wrong;
        if (const auto at = directive.find('@'); at != std::string::npos)
            directive.replace(at, 1, std::to_string(kept));
        site.Fault(L"files/updates/a.bin", directive);
        EXPECT_THROW(FetchUpdate(L"a.bin"), EDownloadError);
        EXPECT_EQ(folder.Read(L"a.bin"), body.substr(0, kept)) << "the part was changed";
        site.ClearFault(L"files/updates/a.bin");
        FetchUpdate(L"a.bin");  // the part is still good once the server is
        EXPECT_EQ(folder.Read(L"a.bin"), body);
    }
}

TEST_F(DownloadTest, UnsatisfiableRangeDropsThePartAndFetchesTheWholeFile) {
    const std::string body = PatternBytes(100'000);
    KeepPartOf(L"a.bin", body, 60'000);
    site.Fault(L"files/updates/a.bin", "range-416");
    RecordingSink sink;
    options.body = &sink;
    FetchUpdate(L"a.bin");
    EXPECT_EQ(folder.Read(L"a.bin"), body);
    EXPECT_EQ(sink.starts, std::vector<std::uint64_t>{0});
    const auto sent = site.BytesSentFor("/a.bin");
    ASSERT_EQ(sent.size(), 3u);  // cut off; 416; whole
    EXPECT_EQ(sent[2], static_cast<long long>(body.size()));
}

TEST_F(DownloadTest, KeptPartIsContinuedOnlyForItsOwnUrlAndFromItsDurableLength) {
    const std::string body = PatternBytes(100'000);
    KeepPartOf(L"a.bin", body, 60'000);
    site.PutUpdate(L"b.bin", body);
    // The same local file from another address: fetched whole.
    Fetch(site.Url() + L"files/updates/b.bin", L"a.bin");
    EXPECT_EQ(folder.Read(L"a.bin"), body);
    EXPECT_EQ(site.BytesSentFor("/b.bin").back(), static_cast<long long>(body.size()));

    // A part longer than its record says was flushed: continued from the record.
    DiscardPartFiles();
    const std::uint64_t kept = KeepPartOf(L"a.bin", body, 60'000);
    auto record = ReadPartRecord(folder / L"a.bin");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->durable, kept);
    record->durable = 10'000;
    WritePartRecord(folder / L"a.bin", *record);
    FetchUpdate(L"a.bin");
    EXPECT_EQ(folder.Read(L"a.bin"), body);
    EXPECT_EQ(site.BytesSentFor("/a.bin").back(), 90'000);
}

TEST_F(DownloadTest, DiscardedPartIsNeverContinued) {
    const std::string body = PatternBytes(100'000);
    KeepPartOf(L"a.bin", body, 60'000);
    TDownLoadURL::DiscardPart(folder / L"a.bin");
    EXPECT_EQ(folder.Files(), std::vector<std::wstring>{});
    TDownLoadURL::DiscardPart(folder / L"a.bin");  // nothing left: no error

    // A finished download is discarded the same way, record and all.
    FetchUpdate(L"a.bin");
    EXPECT_EQ(site.BytesSentFor("/a.bin").back(), static_cast<long long>(body.size()));
    EXPECT_TRUE(ReadPartRecord(folder / L"a.bin"));
    TDownLoadURL::DiscardPart(folder / L"a.bin");
    EXPECT_EQ(folder.Files(), std::vector<std::wstring>{});
}

// The most a file may take: a body that would pass it fails the download. An announced
// one is refused before the target is touched; one without a length, once it passes.
TEST_F(DownloadTest, BodyLongerThanAllowedFails) {
    const std::string body = PatternBytes(100'000);
    const struct {
        const char* what;
        const char* fault;  // none: the length is announced
        std::uint64_t most;
        const char* left;  // what the target holds after a refusal; none: nothing
    } cases[] = {
        {"announced, exactly the most", nullptr, 100'000, nullptr},
        {"announced, one byte over", nullptr, 99'999, "previous"},
        {"no length, exactly the most", "chunked", 100'000, nullptr},
        {"no length, one byte over", "chunked", 99'999, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const bool taken = c.most >= body.size();
        folder.Write(L"a.bin", "previous");
        site.PutUpdate(L"a.bin", body);
        if (c.fault) site.Fault(L"files/updates/a.bin", c.fault);
        else site.ClearFault(L"files/updates/a.bin");
        options.maxBytes = c.most;
        if (taken) {
            FetchUpdate(L"a.bin");
            EXPECT_EQ(folder.Read(L"a.bin"), body);
            continue;
        }
        try {
            FetchUpdate(L"a.bin");
            ADD_FAILURE() << "taken";
        } catch (const EDownloadError& error) {
            EXPECT_NE(std::string(error.what()).find("longer than allowed"), std::string::npos) << error.what();
        }
        if (c.left)
            EXPECT_EQ(folder.Read(L"a.bin"), c.left);
        else
            EXPECT_FALSE(folder.Has(L"a.bin"));
    }
}

// The kept start of a resumed file counts towards the most it may take.
TEST_F(DownloadTest, KeptStartCountsTowardsTheMostAllowed) {
    const std::string body = PatternBytes(100'000);
    const std::uint64_t kept = KeepPartOf(L"a.bin", body, 60'000);
    options.maxBytes = body.size() - 1;  // more than the rest, less than the file
    EXPECT_THROW(FetchUpdate(L"a.bin"), EDownloadError);
    EXPECT_EQ(folder.Read(L"a.bin"), body.substr(0, kept)) << "the part was changed";

    options.maxBytes = body.size();
    FetchUpdate(L"a.bin");
    EXPECT_EQ(folder.Read(L"a.bin"), body);
    EXPECT_EQ(site.BytesSentFor("/a.bin").back(), static_cast<long long>(body.size() - kept));
}

TEST_F(DownloadTest, BodyWithoutALengthIsTakenWhole) {
    site.PutUpdate(L"chunked.bin", "chunked body");
    site.Fault(L"files/updates/chunked.bin", "chunked");
    Fetch(site.Url() + L"files/updates/chunked.bin", L"chunked.bin");
    EXPECT_EQ(folder.Read(L"chunked.bin"), "chunked body");
}

TEST_F(DownloadTest, ErrorPageIsNeverSaved) {
    folder.Write(L"page.html", "previous");
    EXPECT_THROW(Fetch(site.Url() + L"files/updates/none.bin", L"page.html"), EDownloadError);
    EXPECT_EQ(folder.Read(L"page.html"), "previous");
}

}  // namespace
}  // namespace zendral::test
