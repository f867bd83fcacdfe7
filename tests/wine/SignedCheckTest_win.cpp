// Whole checks of a build that carries the publisher's keys, against the release that
// zendral-publish signed (signed-release/) on the loopback server: every way the release
// can differ from what was signed ends with the same message, nothing moved, and no bad
// download kept; the next check against the good release completes.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "CheckRunner.h"
#include "Messages.h"
#include "ReleaseSignature.h"
#include "SignedFixture.h"
#include "TestEnvironment_win.h"

namespace zendral::test {
namespace {

using namespace messages;

std::wstring Fixture(const std::wstring& relative) { return SignedFixture(relative); }
std::string FixtureBytes(const std::wstring& relative) { return ReadBytes(Fixture(relative)); }

PublicKeyPoint KeyOf(const wchar_t* name) { return SignedFixtureKey(name); }
std::vector<PublicKeyPoint> BuiltIn() { return SignedFixtureKeys(); }

// The release's product files, as the manifest names them and as the server's paths.
const wchar_t* const kFiles[] = {L"Zendral.exe", L"caf\u00e9.txt", L"data\\big.bin", L"data\\prices.csv",
                                 L"my file#1%.txt"};
std::wstring ServerName(std::wstring name) {
    std::replace(name.begin(), name.end(), L'\\', L'/');
    return name;
}

const std::string kInstalled = "2.0\r\nZendral 2.0\r\n";
std::string OldBytes(const std::wstring& name) { return "old " + Narrow(name) + "\r\n"; }

class SignedCheck : public ::testing::Test {
public:
    Site site;
    ProductFolder product;

    void SetUp() override {
        PutGoodRelease();
        MakeFolders(product / L"data");
        product.Write(L"version.txt", kInstalled);
        for (const wchar_t* name : kFiles) product.Write(name, OldBytes(name));
    }

    void PutGoodRelease() {
        site.Put(L"files/version.txt", FixtureBytes(L"www/files/version.txt"));
        site.Put(L"files/version.sig", FixtureBytes(L"www/files/version.sig"));
        site.ClearFault(L"files/version.sig");
        for (const wchar_t* name : kFiles)
            site.PutUpdate(ServerName(name), FixtureBytes(L"www/files/updates/" + ServerName(name)));
    }

    std::vector<std::wstring> Run(std::optional<std::vector<PublicKeyPoint>> keys = BuiltIn()) {
        CheckRun run;
        run.keys = std::move(keys);
        run.Run(site.Url(), product / L"version.txt");
        return run.ui.messages;
    }

    static ReleaseFiles OldRelease() {
        ReleaseFiles files{{L"version.txt", kInstalled}};
        for (const wchar_t* name : kFiles) files[name] = OldBytes(name);
        return files;
    }
    static ReleaseFiles NewRelease() {
        ReleaseFiles files{{L"version.txt", FixtureBytes(L"www/files/version.txt")}};
        for (const wchar_t* name : kFiles) files[name] = FixtureBytes(L"www/files/updates/" + ServerName(name));
        return files;
    }

    // A newversion.txt left beside them is one that passed its check; an unverified one goes.
    void ExpectOldRelease() { EXPECT_FALSE(ExpectWholeRelease(product, OldRelease(), NewRelease())); }
    void ExpectNewRelease() { EXPECT_TRUE(ExpectWholeRelease(product, OldRelease(), NewRelease())); }
};

// Changes the server's copy of `name` with `change`.
std::function<void(SignedCheck&, Site&)> AlterFile(const wchar_t* name, std::function<void(std::string&)> change) {
    return [=](SignedCheck&, Site& site) {
        std::string bytes = FixtureBytes(L"www/files/updates/" + ServerName(name));
        change(bytes);
        site.PutUpdate(ServerName(name), bytes);
    };
}
std::function<void(SignedCheck&, Site&)> AlterManifest(std::function<void(std::string&)> change) {
    return [=](SignedCheck&, Site& site) {
        std::string bytes = FixtureBytes(L"www/files/version.txt");
        change(bytes);
        site.PutManifest(bytes);
    };
}

struct TamperRow {
    const char* name;
    std::function<void(SignedCheck&, Site&)> tamper;
    const wchar_t* badDownload;  // the product file whose download failed its check, if any
    long long resumedBytes = 0;  // what the server sent of it, when it continued a kept part
};

void PrintTo(const TamperRow& row, std::ostream* out) { *out << row.name; }

class Tampering : public SignedCheck, public ::testing::WithParamInterface<TamperRow> {};

// The ways a release can differ from what was signed are one table, verified natively
// (SignAndVerifyTest, with OpenSSL) and with CNG (SignatureTest_win.cpp); a row here is
// for what only the whole check shows.
const TamperRow kTamperRows[] = {
    // A download hashed as its bytes arrive and refused after it, its part deleted.
    {"FileWithAByteFlipped", AlterFile(L"data\\big.bin", [](std::string& b) { b[40000] ^= 0x01; }), L"data\\big.bin"},
    // The name as the manifest, the URL and the signature each spell it.
    {"FileWithEscapedNameReplaced", AlterFile(L"my file#1%.txt", [](std::string& b) { b = "something else"; }),
     L"my file#1%.txt"},
    // The manifest hashed as it downloads, before its first line is read.
    {"ManifestWithItsReleaseRaised", AlterManifest([](std::string& m) { m[2] = '2'; }), nullptr},
    // A signature file the server does not have.
    {"SignatureMissing", [](SignedCheck&, Site& site) { site.Fault(L"files/version.sig", "status 404"); }, nullptr},
    // A kept part hashed from disk with the rest.
    {"ResumedFromAnAlteredPart",
     [](SignedCheck& test, Site& site) {
         // A first check breaks off in the middle of big.bin, which is kept for resuming.
         site.Fault(L"files/updates/data/big.bin", "drop 1060000");
         EXPECT_EQ(test.Run(), (std::vector<std::wstring>{LocateVersionFile, FetchCouldNotConnect}));
         site.ClearFault(L"files/updates/data/big.bin");
         const std::wstring part = KeptPartNameOf(L"data\\big.bin");
         std::string kept = test.product.Read(part);
         ASSERT_EQ(kept.size(), 1060000u);
         kept[100] ^= 0x20;
         test.product.Write(part, kept);
     },
     L"data\\big.bin", 40000},
};

TEST_P(Tampering, EndsWithTheSignatureMessageAndChangesNothing) {
    const TamperRow& row = GetParam();
    row.tamper(*this, site);
    EXPECT_EQ(Run(), (std::vector<std::wstring>{LocateVersionFile, SignatureCheckFailed}));
    ExpectOldRelease();
    EXPECT_FALSE(product.Has(L"zupdate.sig"));
    if (row.badDownload) {
        const std::wstring bad = row.badDownload;
        EXPECT_FALSE(product.Has(KeptPartNameOf(bad)));
        EXPECT_FALSE(product.Has(PartRecordPathOf(KeptPartNameOf(bad))));
        if (row.resumedBytes) {
            const std::vector<long long> sent = site.BytesSentFor(Narrow(ServerName(bad)));
            ASSERT_FALSE(sent.empty());
            EXPECT_EQ(sent.back(), row.resumedBytes);
        }
    } else {
        // Nothing of an unverified release is fetched, and its manifest does not stay.
        EXPECT_EQ(site.ProductFileRequests(), 0);
        EXPECT_FALSE(product.Has(L"newversion.txt"));
    }

    PutGoodRelease();
    EXPECT_EQ(Run(), (std::vector<std::wstring>{LocateVersionFile, UpdatesLoaded}));
    ExpectNewRelease();
}

INSTANTIATE_TEST_SUITE_P(Cases, Tampering, ::testing::ValuesIn(kTamperRows),
                         [](const auto& info) { return std::string(info.param.name); });

// What a hostile or broken server can make a check do before it fails: read no more
// than was signed (or, unsigned, than a manifest may take), refuse an answer whose
// headers show it is not the signed file at once, and tell a signature file it could
// not fetch from one that is missing or forged. (What the server sent is bounded by
// Endless below.)
struct BoundRow {
    const char* name;
    const wchar_t* path;  // under the site
    std::string directive;
    bool signedBuild;
    const wchar_t* message;
    std::uint64_t announced;     // the length the faulty answer announces; 0: none
    std::uint64_t mostReceived;  // the most its download may report received
    ULONGLONG mostMs;            // the most the check may take
    bool manifestFetched;        // false: the check ends before asking for the manifest
};

void PrintTo(const BoundRow& row, std::ostream* out) { *out << row.name; }

class Bounds : public SignedCheck, public ::testing::WithParamInterface<BoundRow> {};

constexpr std::uint64_t kBigSize = 1'100'000;  // data\big.bin, as signed
constexpr std::uint64_t kManifestSize = 121;
constexpr std::uint64_t kSignatureSize = 850;
constexpr std::uint64_t kTenMegabytes = 10 << 20;
constexpr std::uint64_t kMostUnsignedManifest = 64u << 20;
// An endless body the server cuts off at 16 MB, far past every signed bound here, and one
// cut off at 100 MB, past the unsigned manifest's.
const std::string kEndless = "endless " + std::to_string(16u << 20);
const std::string kLongerEndless = "endless " + std::to_string(100u << 20);

const BoundRow kBoundRows[] = {
    {"ProductFileWithAnEndlessBody", L"files/updates/data/big.bin", kEndless, true, SignatureCheckFailed, 0, kBigSize,
     15000, true},
    {"ProductFileAnnouncedLongerThanSigned", L"files/updates/data/big.bin",
     "overannounce " + std::to_string(kTenMegabytes) + " 20", true, SignatureCheckFailed, kBigSize + kTenMegabytes, 0,
     2500, true},
    {"ManifestWithAnEndlessBody", L"files/version.txt", kEndless, true, SignatureCheckFailed, 0, kManifestSize, 15000,
     true},
    {"ManifestAnnouncedLongerThanSigned", L"files/version.txt", "overannounce 1 20", true, SignatureCheckFailed,
     kManifestSize + 1, 0, 2500, true},
    {"UnsignedManifestWithAnEndlessBody", L"files/version.txt", kLongerEndless, false, CheckCouldNotConnect, 0,
     kMostUnsignedManifest, 30000, true},
    {"SignatureAnswered503", L"files/version.sig", "status 503", true, CheckCouldNotConnect, kSignatureSize, 0, 2500,
     false},
    {"SignatureAnswered500", L"files/version.sig", "status 500", true, CheckCouldNotConnect, kSignatureSize, 0, 2500,
     false},
    {"SignatureAnsweredAfterAStall", L"files/version.sig", "stall-headers 20", true, CheckCouldNotConnect,
     kSignatureSize, 0, 6000, false},
    {"SignatureStalledInItsBody", L"files/version.sig", "stall 20 100", true, CheckCouldNotConnect, kSignatureSize, 100,
     6000, false},
    {"SignatureDroppedInItsBody", L"files/version.sig", "drop 100", true, CheckCouldNotConnect, kSignatureSize, 100,
     2500, false},
    {"SignatureGone410", L"files/version.sig", "status 410", true, SignatureCheckFailed, kSignatureSize, 0, 2500,
     false},
    {"SignatureWithAnEndlessBody", L"files/version.sig", kEndless, true, SignatureCheckFailed, 0,
     signature_limits::MaxText, 15000, false},
};

TEST_P(Bounds, EndsInItsMessageInTimeHavingReadNoMoreThanAllowed) {
    const BoundRow& row = GetParam();
    site.Fault(row.path, row.directive);
    CheckRun run;
    run.keys = row.signedBuild ? BuiltIn() : std::vector<PublicKeyPoint>{};
    // The most each download reported received, by the length its answer announced.
    std::map<std::uint64_t, std::uint64_t> mostReceived;
    run.ui.downloadProgress = [&](std::uint64_t received, std::uint64_t total) {
        mostReceived[total] = std::max(mostReceived[total], received);
        return true;
    };
    const ULONGLONG start = GetTickCount64();
    run.Run(site.Url(), product / L"version.txt");
    const ULONGLONG took = GetTickCount64() - start;

    EXPECT_EQ(run.ui.messages, (std::vector<std::wstring>{LocateVersionFile, row.message}));
    EXPECT_LE(took, row.mostMs);
    EXPECT_LE(mostReceived[row.announced], row.mostReceived);
    ExpectOldRelease();
    EXPECT_FALSE(product.Has(L"zupdate.sig"));
    const std::wstring path = row.path;
    if (path.starts_with(L"files/updates/")) {
        // The refused download is never continued; the files that passed stay as parts.
        std::wstring name = path.substr(std::wcslen(L"files/updates/"));
        std::replace(name.begin(), name.end(), L'/', L'\\');
        EXPECT_FALSE(product.Has(KeptPartNameOf(name)));
        EXPECT_FALSE(product.Has(PartRecordPathOf(KeptPartNameOf(name))));
    } else {
        // Nothing of an unverified release is fetched, and its manifest does not stay.
        EXPECT_FALSE(product.Has(L"newversion.txt"));
        EXPECT_EQ(site.ProductFileRequests(), 0);
    }
    // The signature file is fetched before the manifest, and its failure ends the check.
    if (!row.manifestFetched) {
        EXPECT_EQ(site.RequestsFor("files/version.txt"), 0);
    }

    site.ClearFault(row.path);
    EXPECT_EQ(Run(), (std::vector<std::wstring>{LocateVersionFile, UpdatesLoaded}));
    ExpectNewRelease();
}

INSTANTIATE_TEST_SUITE_P(Cases, Bounds, ::testing::ValuesIn(kBoundRows),
                         [](const auto& info) { return std::string(info.param.name); });

// An endless body, as a hostile server or a broken proxy sends it, at a real line's pace
// and as fast as loopback takes it: the check stops reading at its bound and ends within
// a second of giving up, and the server gets no more than the bound and 1 MB taken from
// it (counted on its side: what the check read, and what the connection still held).
struct EndlessRow {
    const char* name;
    const wchar_t* path;  // under the site
    bool signedBuild;
    const wchar_t* message;
    std::uint64_t bound;           // the most the check may take of it
    std::uint64_t bytesPerSecond;  // 0: as fast as it is taken
};

void PrintTo(const EndlessRow& row, std::ostream* out) { *out << row.name; }

class Endless : public SignedCheck, public ::testing::WithParamInterface<EndlessRow> {};

constexpr std::uint64_t kEndlessMost = 256u << 20;
constexpr std::uint64_t kLinePace = 16u << 20;
constexpr std::uint64_t kOneMegabyte = 1u << 20;

const EndlessRow kEndlessRows[] = {
    {"UnsignedManifestAtALinesPace", L"files/version.txt", false, CheckCouldNotConnect, kMostUnsignedManifest, kLinePace},
    {"UnsignedManifestAtLoopbackSpeed", L"files/version.txt", false, CheckCouldNotConnect, kMostUnsignedManifest, 0},
    {"SignedManifestAtALinesPace", L"files/version.txt", true, SignatureCheckFailed, kManifestSize, kLinePace},
    {"SignedManifestAtLoopbackSpeed", L"files/version.txt", true, SignatureCheckFailed, kManifestSize, 0},
    {"SignedProductFileAtALinesPace", L"files/updates/data/big.bin", true, SignatureCheckFailed, kBigSize, kLinePace},
    {"SignedProductFileAtLoopbackSpeed", L"files/updates/data/big.bin", true, SignatureCheckFailed, kBigSize, 0},
    {"SignatureFileAtALinesPace", L"files/version.sig", true, SignatureCheckFailed, signature_limits::MaxText,
     kLinePace},
    {"SignatureFileAtLoopbackSpeed", L"files/version.sig", true, SignatureCheckFailed, signature_limits::MaxText, 0},
};

TEST_P(Endless, IsCutOffAtItsBoundAtAnyRate) {
    const EndlessRow& row = GetParam();
    site.Fault(row.path, "endless " + std::to_string(kEndlessMost) + " " + std::to_string(row.bytesPerSecond));
    CheckRun run;
    run.keys = row.signedBuild ? BuiltIn() : std::vector<PublicKeyPoint>{};
    // The last sign of the download: it gives up after one more read at most.
    ULONGLONG lastProgress = 0;
    run.ui.downloadProgress = [&](std::uint64_t, std::uint64_t) {
        lastProgress = GetTickCount64();
        return true;
    };
    run.Run(site.Url(), product / L"version.txt");
    const ULONGLONG ended = GetTickCount64();

    EXPECT_EQ(run.ui.messages, (std::vector<std::wstring>{LocateVersionFile, row.message}));
    ASSERT_NE(lastProgress, 0u);
    EXPECT_LE(ended - lastProgress, 1000u);
    ExpectOldRelease();

    // The server logs the answer once it lets the connection go: at the body's end, or
    // once the client took nothing for a while.
    std::wstring path = row.path;
    const std::string suffix = Narrow(path.substr(path.find(L'/') + 1));
    std::vector<long long> sent;
    for (int wait = 0; wait < 150 && sent.empty(); ++wait) {
        sent = site.BytesSentFor(suffix);
        if (sent.empty()) Sleep(100);
    }
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_LE(static_cast<std::uint64_t>(sent.front()), row.bound + kOneMegabyte);

    site.ClearFault(row.path);
    EXPECT_EQ(Run(), (std::vector<std::wstring>{LocateVersionFile, UpdatesLoaded}));
    ExpectNewRelease();
}

INSTANTIATE_TEST_SUITE_P(Cases, Endless, ::testing::ValuesIn(kEndlessRows),
                         [](const auto& info) { return std::string(info.param.name); });

// A resumed download is checked as a whole: its kept start, read from disk, and the rest.
TEST_F(SignedCheck, ResumesAKeptPartAndChecksTheWholeFile) {
    site.Fault(L"files/updates/data/big.bin", "drop 1060000");
    EXPECT_EQ(Run(), (std::vector<std::wstring>{LocateVersionFile, FetchCouldNotConnect}));
    ASSERT_TRUE(product.Has(KeptPartNameOf(L"data\\big.bin")));
    site.ClearFault(L"files/updates/data/big.bin");
    EXPECT_EQ(Run(), (std::vector<std::wstring>{LocateVersionFile, UpdatesLoaded}));
    ExpectNewRelease();
    const std::vector<long long> sent = site.BytesSentFor("data/big.bin");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent.back(), 40000);
}

// A release is taken when one signature on it is by one of the build's keys, so a key
// can be rotated: copies that carry both accept releases signed by either.
TEST_F(SignedCheck, UpdatesWithEitherKeyOfARotation) {
    const struct {
        const char* name;
        const wchar_t* signature;
        std::vector<PublicKeyPoint> keys;
    } cases[] = {
        {"signed by the next key alone, both built in", L"rotated/version.sig", BuiltIn()},
        {"signed by both, the next built in alone", L"www/files/version.sig", {KeyOf(L"next")}},
        {"signed by both, the current built in alone", L"www/files/version.sig", {KeyOf(L"current")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        product.Write(L"version.txt", kInstalled);
        site.Put(L"files/version.sig", FixtureBytes(c.signature));
        EXPECT_EQ(Run(c.keys), (std::vector<std::wstring>{LocateVersionFile, UpdatesLoaded}));
        ExpectNewRelease();
    }
    // Once the current key is retired in a build, its signature alone is not enough.
    product.Write(L"version.txt", kInstalled);
    site.Put(L"files/version.sig", FixtureBytes(L"www/files/version.sig"));
    EXPECT_EQ(Run(std::vector<PublicKeyPoint>{KeyOf(L"foreign")}),
              (std::vector<std::wstring>{LocateVersionFile, SignatureCheckFailed}));
}

// The signature is checked before the releases are compared: an unverified "up to
// date" manifest says nothing either.
TEST_F(SignedCheck, ChecksTheSignatureWhenUpToDate) {
    product.Write(L"version.txt", FixtureBytes(L"www/files/version.txt"));
    EXPECT_EQ(Run(), (std::vector<std::wstring>{LocateVersionFile, UpToDate}));
    site.Put(L"files/version.sig", FixtureBytes(L"older/version.sig"));
    EXPECT_EQ(Run(), (std::vector<std::wstring>{LocateVersionFile, SignatureCheckFailed}));
    EXPECT_EQ(product.Read(L"version.txt"), FixtureBytes(L"www/files/version.txt"));
}

TEST_F(SignedCheck, WithoutKeysTakesWhatTheServerSends) {
    site.Fault(L"files/version.sig", "status 404");
    AlterFile(L"Zendral.exe", [](std::string& b) { b += "x"; })(*this, site);
    EXPECT_EQ(Run(std::vector<PublicKeyPoint>{}), (std::vector<std::wstring>{LocateVersionFile, UpdatesLoaded}));
    EXPECT_EQ(product.Read(L"Zendral.exe"), FixtureBytes(L"www/files/updates/Zendral.exe") + "x");
    EXPECT_EQ(site.RequestsFor("version.sig"), 0);
}

// Two spellings of one file: the later entry's download lands, checked against its own
// signed facts, not the other spelling's.
TEST_F(SignedCheck, ChecksEachSpellingOfOneFileAgainstItsOwnEntry) {
    ProductFolder folder(L"spellings");
    folder.Write(L"version.txt", kInstalled);
    folder.Write(L"Zendral.exe", "old exe");
    site.Put(L"files/version.txt", FixtureBytes(L"spellings/files/version.txt"));
    site.Put(L"files/version.sig", FixtureBytes(L"spellings/files/version.sig"));
    const std::string first = FixtureBytes(L"spellings/files/updates/Zendral.exe");
    const std::string second = FixtureBytes(L"spellings/files/updates/ZENDRAL.EXE");
    ASSERT_NE(first, second);
    // The later spelling served with the earlier one's bytes: signed, but not for it.
    site.PutExact(L"files/updates/Zendral.exe", first);
    site.PutExact(L"files/updates/ZENDRAL.EXE", first);
    CheckRun bad;
    bad.keys = BuiltIn();
    bad.Run(site.Url(), folder / L"version.txt");
    EXPECT_EQ(bad.ui.messages, (std::vector<std::wstring>{LocateVersionFile, SignatureCheckFailed}));
    EXPECT_EQ(folder.Read(L"Zendral.exe"), "old exe");
    EXPECT_EQ(folder.Read(L"version.txt"), kInstalled);
    EXPECT_FALSE(folder.Has(KeptPartNameOf(L"Zendral.exe")));

    site.PutExact(L"files/updates/ZENDRAL.EXE", second);
    CheckRun good;
    good.keys = BuiltIn();
    good.Run(site.Url(), folder / L"version.txt");
    EXPECT_EQ(good.ui.messages, (std::vector<std::wstring>{LocateVersionFile, UpdatesLoaded}));
    EXPECT_EQ(folder.Read(L"Zendral.exe"), second);
    EXPECT_EQ(folder.Read(L"version.txt"), FixtureBytes(L"spellings/files/version.txt"));
}

// A manifest naming a file its signature leaves out (zendral-publish signed it while the
// file was missing): every name to fetch is looked up in the signature before the first
// download (their signed sizes are summed against the free space), so no file is asked
// for, although the server has them all.
TEST_F(SignedCheck, RefusesAnUnsignedEntryBeforeAskingForItsFile) {
    site.Put(L"files/version.txt", FixtureBytes(L"unsigned-entry/version.txt"));
    site.Put(L"files/version.sig", FixtureBytes(L"unsigned-entry/version.sig"));
    site.PutUpdate(L"unsigned.dll", "MZ never signed");
    ASSERT_EQ(site.RequestsFor("/unsigned.dll"), 0);

    EXPECT_EQ(Run(), (std::vector<std::wstring>{LocateVersionFile, SignatureCheckFailed}));
    ExpectOldRelease();
    EXPECT_FALSE(product.Has(L"unsigned.dll"));
    EXPECT_FALSE(product.Has(KeptPartNameOf(L"unsigned.dll")));
    EXPECT_EQ(site.ProductFileRequests(), 0);

    PutGoodRelease();
    EXPECT_EQ(Run(), (std::vector<std::wstring>{LocateVersionFile, UpdatesLoaded}));
    ExpectNewRelease();
}

// A check killed once its signature file is on disk leaves that helper file behind; the
// next check, even one that reaches no server, removes it.
TEST_F(SignedCheck, SignatureFileLeftByAKilledCheckIsRemovedByTheNext) {
    const ChildOutcome killed = RunCheckInChild(
        product.Path(), site.Url(), [](const std::wstring& step) { return step.starts_with(L"downloaded ") &&
                                                                           step.find(L"zupdate.sig") != std::wstring::npos; },
        Fixture(L"keys/current.pub"));
    ASSERT_TRUE(killed.killed);
    ASSERT_TRUE(product.Has(L"zupdate.sig"));

    CheckRun offline;
    offline.keys = BuiltIn();
    offline.Run(L"http://127.0.0.1:9/", product / L"version.txt");
    EXPECT_EQ(offline.ui.messages, (std::vector<std::wstring>{LocateVersionFile, CheckCouldNotConnect}));
    EXPECT_FALSE(product.Has(L"zupdate.sig"));
    ExpectOldRelease();

    EXPECT_EQ(Run(), (std::vector<std::wstring>{LocateVersionFile, UpdatesLoaded}));
    ExpectNewRelease();
}

// A signature file left behind that another process holds, then that is read-only: it
// can't be removed, so the check stops and changes nothing (held, the signature can't be
// fetched into it; read-only, Windows refuses the download, while Wine as root writes it
// and then can't remove it): a local error, no verdict on the release. Once it is free,
// the next check removes it and updates.
TEST_F(SignedCheck, SignatureFileLeftHeldOrReadOnlyStopsOnlyUntilFree) {
    product.Write(L"zupdate.sig", "left by a killed check");
    const auto expectUnchanged = [&] {
        EXPECT_EQ(product.Read(L"version.txt"), kInstalled);
        for (const wchar_t* name : kFiles) EXPECT_EQ(product.Read(name), OldBytes(name)) << Narrow(name);
        EXPECT_TRUE(product.Has(L"zupdate.sig"));
    };
    {
        HeldFile held(product / L"zupdate.sig");
        EXPECT_EQ(Run(), (std::vector<std::wstring>{LocateVersionFile, CheckCouldNotConnect}));
        expectUnchanged();
    }
    SetFileAttributesW((product / L"zupdate.sig").c_str(), FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(Run(), (std::vector<std::wstring>{LocateVersionFile, CheckCouldNotConnect}));
    expectUnchanged();
    SetFileAttributesW((product / L"zupdate.sig").c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(Run(), (std::vector<std::wstring>{LocateVersionFile, UpdatesLoaded}));
    ExpectNewRelease();
}


// What passed its check is what is moved in. Another user can't write to a download
// held from its check to its move; one put in its place, or a file read again at the
// commit (the manifest; a download that continued a kept part, whose start was read by
// its name) that was changed, is never installed, and the next check fetches it afresh.
enum class Change { InPlace, Swapped };
struct ChangedAfterCheckRow {
    const char* name;
    const wchar_t* staged;  // the product file whose download is changed; none: the manifest
    Change change;
    bool resumed;        // the download continues a part a first check kept
    bool writeRefused;   // the change can't be made: the update lands as signed
};

void PrintTo(const ChangedAfterCheckRow& row, std::ostream* out) { *out << row.name; }

class ChangedAfterCheck : public SignedCheck, public ::testing::WithParamInterface<ChangedAfterCheckRow> {};

// Changes one byte of the file at `path` as another user would, keeping its size: in
// place through an open of its own, or by moving it to `aside` and writing another in
// its place. Gives the error of an open that was refused, 0 once changed.
DWORD ChangeFile(const std::wstring& path, Change change, std::size_t at, const std::wstring& aside) {
    std::string bytes = ReadBytes(path);
    EXPECT_LT(at, bytes.size());
    bytes[at] ^= 0x01;
    if (change == Change::Swapped) {
        EXPECT_TRUE(MoveFileExW(path.c_str(), aside.c_str(), 0)) << GetLastError();
        WriteBytes(path, bytes);
        return 0;
    }
    const UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return GetLastError();
    LARGE_INTEGER offset;
    offset.QuadPart = static_cast<LONGLONG>(at);
    DWORD wrote = 0;
    EXPECT_TRUE(SetFilePointerEx(file.Get(), offset, nullptr, FILE_BEGIN));
    EXPECT_TRUE(WriteFile(file.Get(), &bytes[at], 1, &wrote, nullptr) && wrote == 1);
    return 0;
}

const ChangedAfterCheckRow kChangedAfterCheckRows[] = {
    {"DownloadRewrittenInPlace", L"Zendral.exe", Change::InPlace, false, true},
    {"DownloadSwapped", L"Zendral.exe", Change::Swapped, false, false},
    {"ResumedDownloadRewrittenInPlace", L"data\\big.bin", Change::InPlace, true, false},
    {"ResumedDownloadSwapped", L"data\\big.bin", Change::Swapped, true, false},
    {"ManifestRewrittenInPlace", nullptr, Change::InPlace, false, false},
    {"ManifestSwapped", nullptr, Change::Swapped, false, false},
};

TEST_P(ChangedAfterCheck, IsNeverInstalled) {
    const ChangedAfterCheckRow& row = GetParam();
    if (row.resumed) {
        site.Fault(L"files/updates/data/big.bin", "drop 1060000");
        EXPECT_EQ(Run(), (std::vector<std::wstring>{LocateVersionFile, FetchCouldNotConnect}));
        ASSERT_TRUE(product.Has(KeptPartNameOf(L"data\\big.bin")));
        site.ClearFault(L"files/updates/data/big.bin");
    }
    const std::wstring staged = row.staged ? KeptPartNameOf(row.staged) : L"newversion.txt";
    std::optional<DWORD> changed;
    // Aside as a kept part of no file of the release, which counts as nothing left behind.
    std::wstring aside = KeptPartNameOf(kFiles[0]);
    aside.insert(aside.size() - std::wcslen(L".part"), L"-aside");
    const auto change = [&] {
        if (!changed) changed = ChangeFile(product / staged, row.change, 6, product / aside);
    };
    CheckRun run;
    run.keys = BuiltIn();
    if (row.staged) {
        // A download checked earlier, changed while the last one downloads.
        run.ui.downloadProgress = [&](std::uint64_t, std::uint64_t) {
            if (run.ui.currentFile.ends_with(kFiles[std::size(kFiles) - 1])) change();
            return true;
        };
    } else {
        run.ui.keepAnswering = change;  // the commit's first turn, before the manifest is flushed
    }
    run.Run(site.Url(), product / L"version.txt");
    ASSERT_TRUE(changed.has_value()) << "the change was never tried";
    if (row.writeRefused) {
        EXPECT_EQ(*changed, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        EXPECT_EQ(run.ui.messages, (std::vector<std::wstring>{LocateVersionFile, UpdatesLoaded}));
        ExpectNewRelease();
        return;
    }
    EXPECT_EQ(*changed, 0u);
    EXPECT_EQ(run.ui.messages, (std::vector<std::wstring>{LocateVersionFile, SignatureCheckFailed}));
    ExpectOldRelease();
    EXPECT_FALSE(product.Has(staged)) << "a file that failed its check is kept";

    EXPECT_EQ(Run(), (std::vector<std::wstring>{LocateVersionFile, UpdatesLoaded}));
    ExpectNewRelease();
}

INSTANTIATE_TEST_SUITE_P(Cases, ChangedAfterCheck, ::testing::ValuesIn(kChangedAfterCheckRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zendral::test

namespace zendral::test {
namespace {

// A file of the release swapped in the staging folder while the commit runs, after its
// first move and right before that file's own: renamed aside, and a file of the same
// size with one byte changed put under its name. Under Wine a move through the handle
// that found the download moves whatever is under its name by then, so only a look at
// what landed on the target tells. The check runs in a child stopped by this process at
// each step it marks; the swap is made at the step that follows the entry's backup.
struct SwappedInCommitRow {
    const char* name;
    const wchar_t* staged;  // the product file whose download is swapped; none: the manifest
    bool resumed;           // the download continues a part a first check kept
    bool signedBuild;
};

void PrintTo(const SwappedInCommitRow& row, std::ostream* out) { *out << row.name; }

class SwappedInCommit : public SignedCheck, public ::testing::WithParamInterface<SwappedInCommitRow> {};

const SwappedInCommitRow kSwappedInCommitRows[] = {
    {"HeldDownload", L"data\\prices.csv", false, true},
    {"ResumedDownload", L"data\\big.bin", true, true},
    {"Manifest", nullptr, false, true},
    {"UnsignedDownload", L"data\\prices.csv", false, false},
};

TEST_P(SwappedInCommit, IsNeverInstalled) {
    const SwappedInCommitRow& row = GetParam();
    const std::optional<std::vector<PublicKeyPoint>> keys =
        row.signedBuild ? BuiltIn() : std::vector<PublicKeyPoint>{};
    if (row.resumed) {
        site.Fault(L"files/updates/data/big.bin", "drop 1060000");
        EXPECT_EQ(Run(keys), (std::vector<std::wstring>{LocateVersionFile, FetchCouldNotConnect}));
        ASSERT_TRUE(product.Has(KeptPartNameOf(L"data\\big.bin")));
        site.ClearFault(L"files/updates/data/big.bin");
    }
    const std::wstring target = row.staged ? row.staged : L"version.txt";
    const std::wstring staged = row.staged ? KeptPartNameOf(row.staged) : L"newversion.txt";
    std::wstring aside = KeptPartNameOf(kFiles[0]);
    aside.insert(aside.size() - std::wcslen(L".part"), L"-aside");
    std::string foreign;
    bool firstMoved = false;
    const ChildOutcome outcome = RunCheckInChild(
        product.Path(), site.Url(),
        [&](const std::wstring& step) {
            const std::wstring line = step.substr(0, step.find_last_not_of(L"\r\n") + 1);
            if (line.starts_with(L"moved ")) firstMoved = true;
            if (firstMoved && foreign.empty() && line.starts_with(L"kept ") && line.ends_with(L"\\" + target)) {
                EXPECT_EQ(ChangeFile(product / staged, Change::Swapped, 6, product / aside), 0u);
                foreign = product.Read(staged);
            }
            return false;
        },
        row.signedBuild ? Fixture(L"keys/current.pub") : L"");
    ASSERT_FALSE(foreign.empty()) << "the swap was never made";
    EXPECT_EQ(outcome.faultAddress, nullptr) << "the check died";
    EXPECT_EQ(outcome.messages, (std::vector<std::wstring>{LocateVersionFile, row.signedBuild ? SignatureCheckFailed
                                                                                             : FetchCouldNotConnect}));
    for (const std::wstring& file : product.Files())
        EXPECT_NE(product.Read(file), foreign) << "the swapped-in file stayed as " << Narrow(file);
    ExpectOldRelease();

    EXPECT_EQ(Run(keys), (std::vector<std::wstring>{LocateVersionFile, UpdatesLoaded}));
    ExpectNewRelease();
}

INSTANTIATE_TEST_SUITE_P(Cases, SwappedInCommit, ::testing::ValuesIn(kSwappedInCommitRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zendral::test
