// Deltas from earlier releases: which files get one, their index and its signature, and
// verify applying each to its reference.
#include <gtest/gtest.h>

#include "DeltaFiles.h"
#include "DeltaIndex.h"
#include "KeyFiles.h"
#include "Publish.h"
#include "ToolFolder.h"
#include "VerifyTree.h"

namespace zendral::publish::test {
namespace {

namespace fs = std::filesystem;

// Bytes that compress poorly, as a program's code does, seeded.
std::string Program(unsigned seed, std::size_t size) {
    // The arithmetic wraps modulo 2^32, and the low bits of such a sequence repeat soon: the
    // lowest byte has a period of at most 256 steps. The top byte is taken because it goes longest
    // without repeating. The same seed and size give the same bytes again, so a test can rebuild a
    // file instead of keeping it.
    std::string bytes(size, '\0');
    std::uint32_t state = seed;
    for (char& c : bytes) {
        state = state * 1664525u + 1013904223u;
        c = static_cast<char>(state >> 24);
    }
    return bytes;
}

// Product writes a release's files, LayOut makes a signed server tree of them, and Verify checks
// that tree against the same key. The product folder of an earlier release is also what goes into
// `from`, first to make deltas and later to apply them.
class Deltas : public ::testing::Test {
protected:
    ScratchFolder scratch;
    CodePage codePage{1252};
    CapturedReport report;
    PrivateKey key = GenerateP256Key();
    std::string program = Program(1, 300'000);
    // Must stay below `program`, which it copies: members are initialised in the order they are
    // declared. Seven bytes replace seven, so the size stays 300,000 and nothing behind the change
    // moves.
    std::string patched = [this] {
        std::string bytes = program;
        bytes.replace(150'000, 7, "patched");
        return bytes;
    }();

    // Adds to the folder without emptying it, so two calls for one release within a test would mix
    // their files.
    fs::path Product(const std::string& release, const std::map<std::string, std::string>& files) {
        const fs::path folder = scratch / ("product-" + release);
        for (const auto& [name, bytes] : files) Put(folder / name, bytes);
        return folder;
    }

    ReleaseOutcome LayOut(const fs::path& product, const std::string& release, std::vector<fs::path> from,
                          bool gzip = true) {
        ReleaseOptions options;
        options.product = product;
        options.out = scratch / ("server-" + release);
        options.release = release;
        options.gzip = gzip;
        options.keys = {key.get()};
        options.deltasFrom = std::move(from);
        return LayOutRelease(options, codePage, report);
    }

    VerifyOutcome Verify(const fs::path& root, std::vector<fs::path> from) {
        VerifyOptions options{{PublicPointOf(key.get())}, 1252, std::move(from)};
        return VerifyTree(root, options, report);
    }
};

TEST_F(Deltas, ChangedFilesGetADeltaFromEachEarlierVersion) {
    const fs::path one = Product("1", {{"Zendral.exe", program}, {"data/same.dll", program}, {"gone.txt", "x"}});
    const fs::path two = Product("2", {{"Zendral.exe", Program(2, 300'000)}, {"data/same.dll", program}});
    const fs::path three = Product("3", {{"Zendral.exe", patched},                   // a delta from 1 only
                                         {"data/same.dll", patched},                 // from 1 and 2: one file
                                         {"new.dll", program},                       // nothing to patch
                                         {"tiny.txt", "short"}});
    const ReleaseOutcome outcome = LayOut(three, "3", {one, two});
    // One delta is for Zendral.exe from release 1, since release 2 held unrelated bytes. The other
    // is for same.dll, whose copies in releases 1 and 2 are equal and so make one reference.
    // gone.txt has no new version to lead to.
    EXPECT_EQ(outcome.deltas, 2u) << report.str();
    EXPECT_LT(outcome.deltaBytes, 2000u);
    const fs::path server = scratch / "server-3";
    const std::vector<DeltaEntry> entries = ParseDeltaIndex(Get(server / "files" / "deltas.txt"));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "Zendral.exe");
    EXPECT_EQ(entries[1].name, "data\\same.dll");
    EXPECT_EQ(entries[0].refSha256, entries[1].refSha256);
    for (const DeltaEntry& entry : entries) {
        EXPECT_EQ(entry.resultSize, patched.size());
        // Both entries can be applied to `program`, as it is the reference of each: Zendral.exe of
        // release 1, and same.dll of releases 1 and 2.
        EXPECT_EQ(ApplyDelta(program, Get(server / "files" / DeltaPathOf(entry)), entry), patched);
    }
    // A delta from a file wholly different is no smaller than the file's .gz.
    EXPECT_NE(report.str().find("no delta for Zendral.exe from " + two.string()), std::string::npos);

    const VerifyOutcome verified = Verify(server, {one, two});
    EXPECT_TRUE(verified.good) << report.str();
    EXPECT_EQ(verified.deltas, 2u);
    EXPECT_EQ(verified.deltasApplied, 2u);
    // Without the earlier folders there is nothing to apply them to, and the tree is good.
    EXPECT_TRUE(Verify(server, {}).good);
    // No earlier folder: no index at all.
    LayOut(two, "2", {});
    EXPECT_FALSE(fs::exists(scratch / "server-2" / "files" / "deltas.txt"));
}

TEST_F(Deltas, VerifyFindsEveryBrokenDelta) {
    const fs::path one = Product("1", {{"Zendral.exe", program}});
    const fs::path two = Product("2", {{"Zendral.exe", patched}});
    LayOut(two, "2", {one});
    const fs::path server = scratch / "server-2";
    const fs::path index = server / "files" / "deltas.txt";
    // at() throws if the index came out empty, where [0] would be undefined behaviour.
    const DeltaEntry entry = ParseDeltaIndex(Get(index)).at(0);
    const fs::path delta = server / "files" / DeltaPathOf(entry);
    const std::string good = Get(delta);
    // `damage` breaks one thing in the finished tree, and `problem` is text the report must then
    // contain, so a case can't pass by failing for another reason.
    struct Case {
        const char* what;
        std::function<void()> damage;
        const char* problem;
    };
    const std::vector<Case> cases = {
        {"a delta of other bytes", [&] { Put(delta, good.substr(0, good.size() - 1) + "!"); },
         "not the size and SHA-256"},
        {"a delta gone", [&] { fs::remove(delta); }, "no such file"},
        {"an index changed since it was signed",
         [&] { Put(index, Get(index) + "delta x.dll 1 " + std::string(64, 'a') + " 2 " + std::string(64, 'a') +
                              " 1 " + std::string(64, 'a') + "\n"); },
         "not signed"},
        {"an index for other results",
         [&] {
             // Signed again after the edit, so the signature holds and Verify gets as far as
             // comparing the result: 300,001 bytes in the index against the 300,000 served.
             DeltaEntry other = entry;
             other.resultSize += 1;
             Put(index, FormatDeltaIndex({other}));
             SignDeltaIndex(server, {key.get()}, report);
         },
         "another file than the one served"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Taken before the damage, because a case may rewrite the index and its signature
        // together. Both have to go back as a pair.
        const std::string savedIndex = Get(index);
        const std::string savedSignature = Get(server / "files" / "deltas.sig");
        c.damage();
        // Cleared after the damage, since signing also writes to the report, and the search below
        // must see this verification alone.
        report.str("");
        EXPECT_FALSE(Verify(server, {one}).good);
        EXPECT_NE(report.str().find(c.problem), std::string::npos) << report.str();
        Put(delta, good);
        Put(index, savedIndex);
        Put(server / "files" / "deltas.sig", savedSignature);
    }
    // A tree that is good again shows that the restoring worked, and that the failures above came
    // from the damage.
    report.str("");
    EXPECT_TRUE(Verify(server, {one}).good) << report.str();
}

}  // namespace
}  // namespace zendral::publish::test
