// The line each check leaves in the product folder's zupdate.log: what it says, how the
// log is kept small, and that it is never written through a link.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <cwchar>
#include <string>
#include <vector>

#include "CheckLog.h"
#include "Messages.h"
#include "TestEnvironment_win.h"
#include "TrustedAuthority_win.h"
#include "Utf8.h"

namespace zendral::test {
namespace {

using namespace messages;
using Messages = std::vector<std::wstring>;

const std::string kInstalled = "1.0\r\nZendral 1.0\r\n";
const std::string kServer = "2.0\r\nZendral 2.0\r\na.dll\r\n2.0\r\nend\r\n0\r\n";

std::vector<std::string> Split(const std::string& text, const std::string& separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t at; (at = text.find(separator, start)) != std::string::npos; start = at + separator.size())
        parts.push_back(text.substr(start, at - start));
    parts.push_back(text.substr(start));
    return parts;
}

// The log's lines, each checked to end in CR LF.
std::vector<std::string> LogLines(const std::string& log) {
    EXPECT_TRUE(log.size() >= 2 && log.ends_with("\r\n")) << "the log does not end in a line break";
    std::vector<std::string> lines = Split(log, "\r\n");
    lines.pop_back();
    return lines;
}

// The five fields of a line; the date checked to be a UTC time in ISO 8601.
std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields = Split(line, "\t");
    EXPECT_EQ(fields.size(), 5u) << line;
    fields.resize(5);
    const std::string& date = fields[0];
    EXPECT_EQ(date.size(), 20u) << date;
    for (std::size_t i = 0; i < date.size(); ++i) {
        const char expected = i == 4 || i == 7 ? '-' : i == 10 ? 'T' : i == 13 || i == 16 ? ':' : i == 19 ? 'Z' : '#';
        if (expected == '#')
            EXPECT_TRUE(date[i] >= '0' && date[i] <= '9') << date;
        else
            EXPECT_EQ(date[i], expected) << date;
    }
    return fields;
}

std::string Utf8(const std::wstring& text) { return ToUtf8(text); }

class CheckLogTest : public ::testing::Test {
protected:
    Site site;
    ProductFolder product;

    void SetUp() override {
        product.Write(L"version.txt", kInstalled);
        product.Write(L"a.dll", "old a");
        site.PutManifest(kServer);
        site.PutUpdate(L"a.dll", "new a");
    }

    Messages RunCheck() {
        CheckRun run;
        run.Run(site.Url(), product / L"version.txt");
        return run.ui.messages;
    }
};

TEST_F(CheckLogTest, EachCheckAddsALineWithItsOutcomeAndReason) {
    const struct {
        const char* name;
        std::function<void(Site&)> arrange;
        const wchar_t* message;
        std::string server, outcome, reason;
    } cases[] = {
        {"Updated", [](Site&) {}, UpdatesLoaded, "2.0", "updated", "-"},
        {"UpToDate", [](Site& s) { s.PutManifest("1.0\r\nZendral 1.0\r\n"); }, UpToDate, "1.0",
         "up to date", "-"},
        {"DownloadFailed", [](Site& s) { s.Fault(L"files/updates/a.dll", "status 404"); },
         FetchCouldNotConnect, "2.0", Utf8(FetchCouldNotConnect), "the server answered 404"},
        {"DownloadCutShort", [](Site& s) { s.Fault(L"files/updates/a.dll", "short 2"); },
         FetchCouldNotConnect, "2.0", Utf8(FetchCouldNotConnect), "the body ended after 2 of 5 bytes"},
        {"ManifestMissing", [](Site& s) { s.Fault(L"files/version.txt", "status 500"); },
         CheckCouldNotConnect, "-", Utf8(CheckCouldNotConnect), "the server answered 500"},
        {"UnsafeName", [](Site& s) { s.PutManifest("2.0\r\nx\r\nzupdate.log\r\n2.0\r\nend\r\n0\r\n"); },
         FetchCouldNotConnect, "2.0", Utf8(FetchCouldNotConnect), "a file name of the update's own files"},
    };
    std::size_t lines = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.arrange(site);
        EXPECT_EQ(RunCheck(), (Messages{LocateVersionFile, c.message}));
        site.ClearFault(L"files/updates/a.dll");
        site.ClearFault(L"files/version.txt");
        // One more line each time, the earlier ones as they were.
        const std::vector<std::string> log = LogLines(product.Read(L"zupdate.log"));
        ASSERT_EQ(log.size(), ++lines);
        const std::vector<std::string> fields = Fields(log.back());
        EXPECT_EQ(fields[1], "installed 1.0");
        EXPECT_EQ(fields[2], "server " + c.server);
        EXPECT_EQ(fields[3], c.outcome);
        EXPECT_EQ(fields[4], c.reason);
        EXPECT_FALSE(product.Has(L"zupdate.log.tmp"));
    }
}

// A request that reaches no server names its cause in the log, with its number: an
// untrusted certificate no longer reads as a lost connection.
TEST_F(CheckLogTest, AFailedConnectionNamesItsCause) {
    TrustTestAuthority();  // so that only the name is wrong where the name is wrong
    const std::wstring https = site.UrlOver(L"https", Env("ZU_HTTPS_PORT"));
    std::wstring byAddress = https;
    byAddress.replace(byAddress.find(L"localhost"), 9, L"127.0.0.1");
    const struct {
        const char* name;
        std::wstring url;
        std::string reason;
    } cases[] = {
        {"UntrustedCertificate", site.UrlOver(L"https", Env("ZU_HTTPS_UNTRUSTED_PORT")),
         "no connection to the server: the server's certificate is not trusted (error 12045)"},
        {"CertificateForAnotherName", byAddress,
         "no connection to the server: the server's certificate is for another name (error 12038)"},
        {"ConnectionRefused", L"http://127.0.0.1:1/",
         "no connection to the server: the server refused the connection or could not be reached (error 12029)"},
        {"NameNotFound", L"http://zendral-update-test.invalid/",
         "no connection to the server: the server's name was not found (error 12007)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeleteFileW((product / L"zupdate.log").c_str());
        CheckRun run;
        run.Run(c.url, product / L"version.txt");
        EXPECT_EQ(run.ui.messages, (Messages{LocateVersionFile, CheckCouldNotConnect}));
        const std::vector<std::string> log = LogLines(product.Read(L"zupdate.log"));
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(Fields(log[0])[4], c.reason);
    }
    // The same server over its trusted name, and a proxy's refusal of a request.
    DeleteFileW((product / L"zupdate.log").c_str());
    site.Fault(L"files/version.txt", "status 407");
    CheckRun proxied;
    proxied.Run(https, product / L"version.txt");
    EXPECT_EQ(proxied.ui.messages, (Messages{LocateVersionFile, CheckCouldNotConnect}));
    EXPECT_EQ(Fields(LogLines(product.Read(L"zupdate.log")).at(0))[4],
              "a proxy refused the request: it asks for a sign-in (answered 407)");
}

// A log grown to the limit loses its oldest whole lines, however large it was found.
TEST_F(CheckLogTest, KeepsTheNewestWholeLinesWithinTheLimit) {
    for (const std::size_t found : {kCheckLogLimit - 40, kCheckLogLimit, std::size_t{1} << 20}) {
        SCOPED_TRACE(found);
        std::string log;
        for (int i = 0; log.size() < found; ++i) log += "2020-01-01T00:00:00Z\told line " + std::to_string(i) + "\r\n";
        log.resize(found);
        ASSERT_FALSE(log.ends_with("\n"));  // the last line torn, as by a kill
        product.Write(L"zupdate.log", log);
        site.PutManifest("1.0\r\nZendral 1.0\r\n");
        EXPECT_EQ(RunCheck(), (Messages{LocateVersionFile, UpToDate}));

        const std::string kept = product.Read(L"zupdate.log");
        EXPECT_LE(kept.size(), kCheckLogLimit);
        EXPECT_GT(kept.size(), kCheckLogLimit - 200);
        const std::vector<std::string> lines = LogLines(kept);
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(Fields(lines.back())[3], "up to date");
        // The lines before it are the old log's last, whole (the torn one ended).
        const std::string old = log + "\r\n";
        const std::string before = kept.substr(0, kept.size() - lines.back().size() - 2);
        ASSERT_TRUE(old.ends_with(before));
        const std::size_t at = old.size() - before.size();
        EXPECT_TRUE(at == 0 || old[at - 1] == '\n') << "a line cut at its start";
    }
}

// Links planted under the log's names, pointing out of the folder, made afresh by the
// log_links step of the test run (Wine makes no links itself; see
// tests/support/plant_log_links.sh): nothing outside changes, and the check writes a
// log of its own. Under Wine a removal or a move of a link's name acts on what it leads
// to, so this also holds the log to replacing a link's name only.
TEST(CheckLogLinks, PlantedLinksAreReplacedNeverWrittenThrough) {
    const std::wstring root = WinePathOf(Env("ZU_LOG_LINKS"));
    const struct {
        const wchar_t* leaf;
        const wchar_t* link;
        bool toVictim;           // else it leads nowhere
        std::string earlierLog;  // a log of the folder's own beside the link
    } cases[] = {
        {L"log", L"zupdate.log", true, ""},
        {L"log-dangling", L"zupdate.log", false, ""},
        {L"temporary", L"zupdate.log.tmp", true, ""},
        {L"temporary-dangling", L"zupdate.log.tmp", false, "2020-01-01T00:00:00Z\tearlier\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.leaf, c.leaf + wcslen(c.leaf)));
        Site site;
        const std::wstring product = root + L"\\" + c.leaf + L"\\product\\";
        const std::wstring outside = root + L"\\" + c.leaf + L"\\outside\\";
        // Wine lists no link that leads nowhere: only the others can be seen to be there.
        if (c.toVictim) {
            ASSERT_EQ(ReadBytes(product + c.link), "victim") << "the link is missing: the log_links step makes it";
        }
        WriteBytes(product + L"version.txt", kInstalled);
        if (!c.earlierLog.empty()) WriteBytes(product + L"zupdate.log", c.earlierLog);
        site.PutManifest("1.0\r\nZendral 1.0\r\n");

        CheckRun run;
        run.Run(site.Url(), product + L"version.txt");
        EXPECT_EQ(run.ui.messages, (Messages{LocateVersionFile, UpToDate}));
        EXPECT_EQ(ListFiles(outside), std::vector<std::wstring>{L"victim.txt"});
        EXPECT_EQ(ReadBytes(outside + L"victim.txt"), "victim");
        const std::string log = ReadBytes(product + L"zupdate.log");
        EXPECT_TRUE(log.starts_with(c.earlierLog)) << log;
        const std::vector<std::string> lines = LogLines(log.substr(c.earlierLog.size()));
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(Fields(lines[0])[3], "up to date");
        EXPECT_EQ(ListFiles(product), (std::vector<std::wstring>{L"newversion.txt", L"version.txt", L"zupdate.log"}));
    }
}

}  // namespace
}  // namespace zendral::test
