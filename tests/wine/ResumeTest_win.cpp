// Downloads cut off are continued by the next check, not started over.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cwchar>

#include "CheckRunner.h"
#include "Messages.h"
#include "TestEnvironment_win.h"

namespace zendral::test {
namespace {

using namespace messages;

bool ServerIgnoresRanges() { return std::getenv("ZU_NO_RANGES") != nullptr; }

class ResumeTest : public ::testing::Test {
protected:
    Site site;
    ProductFolder product;

    std::vector<std::wstring> Check() {
        CheckRun run;
        run.Run(site.Url(), product / L"version.txt");
        return run.ui.messages;
    }

    // Release 2 offers big.bin; the first check's download of it breaks off half-way,
    // then the server answers normally again. `validators`: the server's lines that
    // change the validators its answers for the file carry, throughout.
    void CutOffHalfWay(const std::string& bytes, const std::string& validators = "") {
        product.Write(L"version.txt", "1\r\n");
        site.PutManifest("2\r\nx\r\nbig.bin\r\n2\r\nend\r\n0\r\n");
        site.PutUpdate(L"big.bin", bytes);
        site.Fault(L"files/updates/big.bin", "drop " + std::to_string(bytes.size() / 2) + "\n" + validators);
        EXPECT_EQ(Check(), (std::vector<std::wstring>{LocateVersionFile, FetchCouldNotConnect}));
        EXPECT_FALSE(product.Has(L"big.bin"));
        if (validators.empty())
            site.ClearFault(L"files/updates/big.bin");
        else
            site.Fault(L"files/updates/big.bin", validators);
    }

    bool HasStagingFolder() const {
        return GetFileAttributesW((product / L"zupdate.staging").c_str()) != INVALID_FILE_ATTRIBUTES;
    }
};

TEST_F(ResumeTest, CutOffDownloadIsContinuedByTheNextCheck) {
    const std::string big = PatternBytes(8 << 20, 1);
    CutOffHalfWay(big);
    // The part and its record wait in the staging folder, under the name the next check
    // derives from the file's; nothing new lies beside the file.
    const std::wstring part = KeptPartNameOf(L"big.bin");
    EXPECT_EQ(product.Files(), (std::vector<std::wstring>{L"newversion.txt", L"version.txt", part,
                                                          PartRecordPathOf(part)}));
    EXPECT_EQ(KeptPartNameOf(L"BIG.bin"), part);
    EXPECT_EQ(product.Read(part), big.substr(0, product.Read(part).size()));
    EXPECT_EQ(Check(), (std::vector<std::wstring>{LocateVersionFile, UpdatesLoaded}));
    EXPECT_EQ(product.Read(L"big.bin"), big);
    EXPECT_EQ(product.Files(), (std::vector<std::wstring>{L"big.bin", L"version.txt"}));

    const auto sent = site.BytesSentFor("/big.bin");
    ASSERT_EQ(sent.size(), 2u);
    if (ServerIgnoresRanges())
        EXPECT_EQ(sent[1], static_cast<long long>(big.size()));
    else
        EXPECT_LE(sent[1], static_cast<long long>(big.size()) * 55 / 100);
}

// A range is asked for only on a strong validator: a strong ETag, or else the file's
// date. A weak ETag never is one (a server would send the whole file for it, or, worse,
// a range of other bytes); without a date either the part gets no record and the file
// is fetched again whole.
TEST_F(ResumeTest, WeakETagIsNeverTheConditionOfARange) {
    enum class Condition { ETag, Date, None };
    const struct {
        const char* validators;
        Condition condition;
    } cases[] = {
        {"", Condition::ETag},
        {"etag-weak", Condition::Date},
        {"etag-weak\nno-last-modified", Condition::None},
    };
    int seed = 20;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.validators);
        const std::wstring folder = product.Path().substr(0, product.Path().size() - 1);
        RemoveTree(folder);
        MakeFolders(folder);
        const std::string big = PatternBytes(4 << 20, ++seed);
        CutOffHalfWay(big, c.validators);
        EXPECT_EQ(Check(), (std::vector<std::wstring>{LocateVersionFile, UpdatesLoaded}));
        EXPECT_EQ(product.Read(L"big.bin"), big);
        EXPECT_EQ(product.Files(), (std::vector<std::wstring>{L"big.bin", L"version.txt"}));

        const auto requests = site.RequestsLoggedFor("/big.bin");
        ASSERT_GE(requests.size(), 2u);
        const Site::LoggedRequest& resumed = requests.back();
        switch (c.condition) {
        case Condition::ETag:
            EXPECT_TRUE(resumed.ifRange.starts_with('"')) << resumed.ifRange;
            break;
        case Condition::Date:
            EXPECT_TRUE(resumed.ifRange.ends_with(" GMT")) << resumed.ifRange;
            break;
        case Condition::None:
            EXPECT_EQ(resumed.range, "");
            EXPECT_EQ(resumed.ifRange, "");
            break;
        }
        EXPECT_EQ(resumed.range.empty(), c.condition == Condition::None) << resumed.range;
        if (c.condition == Condition::None || ServerIgnoresRanges())
            EXPECT_EQ(resumed.bytesSent, static_cast<long long>(big.size()));
        else
            EXPECT_LE(resumed.bytesSent, static_cast<long long>(big.size()) * 55 / 100);
        site.ClearFault(L"files/updates/big.bin");
    }
}

// A file of 1 MB or more completed in a pass that failed later is only confirmed by
// its last byte; a smaller one has no record to confirm it by and is fetched again
// whole, and the part it left is written over.
TEST_F(ResumeTest, FileCompletedInAFailedPassIsConfirmedOrFetchedAgainBySize) {
    struct Case {
        std::size_t size;
        bool confirmed;
    };
    for (const Case c : {Case{2 << 20, true}, Case{1 << 20, true}, Case{(1 << 20) - 1, false}, Case{16 << 10, false}}) {
        SCOPED_TRACE(c.size);
        const std::wstring folder = product.Path().substr(0, product.Path().size() - 1);
        RemoveTree(folder);
        MakeFolders(folder);
        const std::string a = PatternBytes(c.size, static_cast<int>(c.size));
        product.Write(L"version.txt", "1\r\n");
        site.PutManifest("2\r\nx\r\na.bin\r\n2\r\nb.bin\r\n2\r\nend\r\n0\r\n");
        site.PutUpdate(L"a.bin", a);
        site.PutUpdate(L"b.bin", "b");
        site.Fault(L"files/updates/b.bin", "status 503");
        const std::size_t before = site.BytesSentFor("/a.bin").size();

        EXPECT_EQ(Check(), (std::vector<std::wstring>{LocateVersionFile, FetchCouldNotConnect}));
        site.ClearFault(L"files/updates/b.bin");
        EXPECT_EQ(Check(), (std::vector<std::wstring>{LocateVersionFile, UpdatesLoaded}));
        EXPECT_EQ(product.Read(L"a.bin"), a);
        EXPECT_EQ(product.Files(), (std::vector<std::wstring>{L"a.bin", L"b.bin", L"version.txt"}));

        const auto sent = site.BytesSentFor("/a.bin");
        ASSERT_EQ(sent.size(), before + 2);
        EXPECT_EQ(sent.back(),
                  c.confirmed && !ServerIgnoresRanges() ? 1 : static_cast<long long>(a.size()));
    }
}

TEST_F(ResumeTest, KeptPartOfAChangedFileIsThrownAway) {
    const std::string second = PatternBytes(4 << 20, 4);
    CutOffHalfWay(PatternBytes(4 << 20, 3));
    Sleep(20);  // a different modification time as well as different bytes
    site.PutUpdate(L"big.bin", second);
    EXPECT_EQ(Check(), (std::vector<std::wstring>{LocateVersionFile, UpdatesLoaded}));
    EXPECT_EQ(product.Read(L"big.bin"), second);
}

TEST_F(ResumeTest, KeptPartOfAnOlderReleaseIsThrownAway) {
    CutOffHalfWay(PatternBytes(4 << 20, 5));
    // The manifest moves on while the server keeps the same bytes for the name.
    site.PutManifest("3\r\nx\r\nbig.bin\r\n3\r\nend\r\n0\r\n");
    EXPECT_EQ(Check(), (std::vector<std::wstring>{LocateVersionFile, UpdatesLoaded}));
    EXPECT_EQ(site.BytesSentFor("/big.bin").back(), 4 << 20);
}

TEST_F(ResumeTest, KeptPartsGoWhenThereIsNothingToUpdate) {
    CutOffHalfWay(PatternBytes(4 << 20, 6));
    EXPECT_NE(product.Files(), product.FilesButKeptParts());

    site.PutManifest("1\r\nx\r\n");
    EXPECT_EQ(Check(), (std::vector<std::wstring>{LocateVersionFile, UpToDate}));
    EXPECT_EQ(product.Files(), (std::vector<std::wstring>{L"newversion.txt", L"version.txt"}));
    EXPECT_FALSE(HasStagingFolder());
}

// After an update, the staging folder goes with the kept parts of files the release no
// longer has. Parts that earlier builds kept beside the files go from the folders the
// update wrote in; those elsewhere stay, so that no update walks the whole product tree.
TEST_F(ResumeTest, KeptPartsOfDroppedFilesGoAfterAnUpdate) {
    CutOffHalfWay(PatternBytes(4 << 20, 9));
    MakeFolders(product / L"other");
    const std::wstring gone = KeptPartNameOf(L"other\\gone.dll");
    MakeFolders(product / gone.substr(0, gone.find_last_of(L'\\')));
    product.Write(gone, "part");
    product.Write(PartRecordPathOf(gone), "record");
    product.Write(L"other\\gone.dll.zupdate-part", "part");
    product.Write(L"other\\gone.dll.zupdate-part.info", "record");
    product.Write(L"Gone.DLL.zupdate-old", "backup");
    product.Write(L"Gone.DLL.zupdate-part", "part");

    site.PutManifest("3\r\nx\r\nsmall.bin\r\n3\r\nend\r\n0\r\n");
    site.PutUpdate(L"small.bin", "small");
    EXPECT_EQ(Check(), (std::vector<std::wstring>{LocateVersionFile, UpdatesLoaded}));
    const std::vector<std::wstring> elsewhere = {L"other\\gone.dll.zupdate-part", L"other\\gone.dll.zupdate-part.info"};
    EXPECT_EQ(product.Files(), (std::vector<std::wstring>{elsewhere[0], elsewhere[1], L"small.bin", L"version.txt"}));
    EXPECT_FALSE(HasStagingFolder());

    EXPECT_EQ(Check(), (std::vector<std::wstring>{LocateVersionFile, UpToDate}));
    EXPECT_EQ(product.Files(),
              (std::vector<std::wstring>{L"newversion.txt", elsewhere[0], elsewhere[1], L"small.bin", L"version.txt"}));
}

// Closing the window during a download cancels it: the check ends without a message,
// the release stays as it was, and a product file's part is kept for the next check.
TEST_F(ResumeTest, CancelledCheckSaysNothingChangesNothingAndKeepsThePart) {
    const std::string big = PatternBytes(4 << 20, 8);
    const std::string manifest = "2\r\nx\r\nbig.bin\r\n2\r\nend\r\n0\r\n";
    for (const bool duringManifest : {true, false}) {
        SCOPED_TRACE(duringManifest ? "during the manifest" : "during a product file");
        product.Write(L"version.txt", "1\r\n");
        site.PutManifest(manifest);
        site.PutUpdate(L"big.bin", big);
        CheckRun run;
        const std::uint64_t cancelledSize = duringManifest ? manifest.size() : big.size();
        run.ui.downloadProgress = [&](std::uint64_t progress, std::uint64_t total) {
            return !(total == cancelledSize && progress > 0);
        };
        run.Run(site.Url(), product / L"version.txt");
        EXPECT_EQ(run.ui.messages, std::vector<std::wstring>{LocateVersionFile});
        EXPECT_EQ(product.Read(L"version.txt"), "1\r\n");
        // The fetched manifest waits beside the release, as after any failed pass.
        const std::vector<std::wstring> left = duringManifest ? std::vector<std::wstring>{L"version.txt"}
                                                              : std::vector<std::wstring>{L"newversion.txt", L"version.txt"};
        EXPECT_EQ(product.FilesButKeptParts(), left);
        EXPECT_EQ(product.Files().size(), left.size() + (duringManifest ? 0 : 2)) << "a part and its record";
    }
    EXPECT_EQ(Check(), (std::vector<std::wstring>{LocateVersionFile, UpdatesLoaded}));
    EXPECT_TRUE(product.Read(L"big.bin") == big);
    if (!ServerIgnoresRanges()) {
        EXPECT_LT(site.BytesSentFor("/big.bin").back(), static_cast<long long>(big.size()));
    }
}

// A real-sized file, cut off by killing the utility half-way. Run against nginx, which
// serves ranges with strong ETags, and against a server that ignores ranges.
TEST_F(ResumeTest, TwoHundredMegabytesCutAtHalfAreCompletedWithoutStartingOver) {
    if (!std::getenv("ZU_BIG_RESUME")) GTEST_SKIP() << "run by the nginx and no-ranges test entries";
    const std::size_t size = 200u << 20;
    const std::string big = PatternBytes(size, 7);
    product.Write(L"version.txt", "1\r\n");
    site.PutManifest("2\r\nx\r\nbig.bin\r\n2\r\nend\r\n0\r\n");
    site.PutUpdate(L"big.bin", big);

    const ChildOutcome cut = RunCheckInChild(product.Path(), site.Url(), [&](const std::wstring& step) {
        unsigned long long received = 0, total = 0;
        return swscanf(step.c_str(), L"received %llu of %llu", &received, &total) == 2 && total == size &&
               received >= total / 2;
    });
    ASSERT_TRUE(cut.killed);
    EXPECT_FALSE(product.Has(L"big.bin"));

    EXPECT_EQ(Check(), (std::vector<std::wstring>{LocateVersionFile, UpdatesLoaded}));
    EXPECT_TRUE(product.Read(L"big.bin") == big);
    const auto sent = site.BytesSentFor("/big.bin");
    ASSERT_EQ(sent.size(), 2u);
    if (ServerIgnoresRanges())
        EXPECT_EQ(sent[1], static_cast<long long>(size));
    else
        EXPECT_LE(sent[1], 110ll << 20);
}

}  // namespace
}  // namespace zendral::test
