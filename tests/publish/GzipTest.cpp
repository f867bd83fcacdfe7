// The .gz files `release --gzip` writes beside the product's files, and signing a tree
// that holds them.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>

#include <zlib.h>

#include "GzipBeside.h"
#include "KeyFiles.h"
#include "ManifestEntries.h"
#include "Publish.h"
#include "ReleaseVerifier.h"
#include "ToolFolder.h"

namespace zendral::publish::test {
namespace {

namespace fs = std::filesystem;

// What a client inflating the .gz gets: zlib's own gzip decoding, which must end
// exactly at the end of the file.
std::string Inflate(const std::string& gz) {
    // Zeroed because inflateInit2 reads the allocator fields and next_in; null allocators select
    // zlib's defaults.
    z_stream stream{};
    // 15 is the largest window, and adding 16 makes zlib accept the gzip wrapper alone, so a bare
    // zlib stream would fail here.
    if (inflateInit2(&stream, 15 + 16) != Z_OK) throw std::runtime_error("inflateInit2");
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
    stream.avail_in = static_cast<uInt>(gz.size());
    std::string out;
    int result = Z_OK;
    // Goes on while inflate makes progress. A truncated file ends the loop with Z_BUF_ERROR and a
    // damaged one with Z_DATA_ERROR; both are turned into the exception below.
    while (result == Z_OK) {
        char buffer[16384];
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        result = inflate(&stream, Z_NO_FLUSH);
        // avail_out is the room left over, so the difference is what this round produced. The last
        // round seldom fills the buffer.
        out.append(buffer, sizeof buffer - stream.avail_out);
    }
    const uInt left = stream.avail_in;
    inflateEnd(&stream);
    // Reaching the end of the stream is not enough: input left over means that something follows
    // it, such as a second gzip member, and that is refused too.
    if (result != Z_STREAM_END || left != 0) throw std::runtime_error("not one whole gzip stream");
    return out;
}

// The C++ standard fixes the output of mt19937 for a given seed, so these bytes, and whether they
// compress, are the same on each platform. The cast keeps the low eight bits of each number.
std::string RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(generator());
    return bytes;
}

// Text-like bytes that deflate shrinks to a small part of their size.
std::string Compressible(std::size_t size) {
    // Whole lines are added until the size is reached, then the last is cut. The result depends on
    // the size alone, so two calls with one size give equal files, which the tests use for a file
    // that did not change.
    std::string bytes;
    for (std::size_t line = 0; bytes.size() < size; ++line)
        bytes += "entry " + std::to_string(line % 977) + " of the price list, 0x" + std::to_string(line * 7 % 4096) + "\n";
    bytes.resize(size);
    return bytes;
}

std::string ManifestOf(const fs::path& root) { return Get(root / "files" / "version.txt"); }

// Unsigned releases: LayOut passes no keys, and accordingly gives none to Unverified.
class GzipRelease : public ::testing::Test {
protected:
    ScratchFolder scratch;
    CodePage codePage{1252};
    CapturedReport report;
    TreeSize lastSize;  // of the last release laid out

    // Lays out `release` of `product` (relative UTF-8 name to bytes) into a folder
    // named after the release and the choice of --gzip.
    fs::path LayOut(const std::map<std::string, std::string>& product, const std::string& release, bool gzip,
                    const std::optional<fs::path>& previous = std::nullopt) {
        // The suffix keeps a release laid out both ways in separate folders, so that one test can
        // compare the two trees.
        const std::string tag = release + (gzip ? "-gzip" : "");
        const fs::path productFolder = scratch / ("product-" + tag);
        fs::remove_all(productFolder);
        for (const auto& [name, bytes] : product) Put(productFolder / name, bytes);
        ReleaseOptions options;
        options.product = productFolder;
        options.out = scratch / ("server-" + tag);
        options.previous = previous;
        options.release = release;
        options.gzip = gzip;
        lastSize = LayOutRelease(options, codePage, report).size;
        // An empty string means nothing was found wrong. EXPECT is used because the ASSERT macros
        // return without a value and so can't stand in a function that returns a path.
        EXPECT_EQ(Unverified(options.out, {}), "");
        return options.out;
    }

    // Every .gz under the tree's update folder, by its path there.
    static std::set<std::string> GzFiles(const fs::path& root) {
        // Goes by the last extension, so a product file that is itself named .gz is found as well.
        // A missing update folder throws instead of giving an empty set.
        std::set<std::string> found;
        const fs::path updates = root / "files" / "updates";
        for (const auto& entry : fs::recursive_directory_iterator(updates))
            if (entry.path().extension() == ".gz") found.insert(fs::relative(entry.path(), updates).string());
        return found;
    }
};

TEST_F(GzipRelease, WritesAGzThatInflatesToItsFileWhereItSavesATenth) {
    const std::size_t chunk = 256 * 1024;  // the tool's read size: a file of exactly two ends on an empty read
    // The limit is a saving of one tenth. Of the 10,000 bytes in saves-a-fifth.bin, 8,000 are
    // random and stay about that size, well under 9,000. In saves-under-a-tenth.bin the 9,000
    // random bytes alone reach the limit, and the gzip header and the packed zeros push it over.
    const struct {
        const char* name;
        std::string bytes;
        bool gz;
    } cases[] = {
        {"Zendral.exe", Compressible(100000), true},
        {"data/prices.csv", Compressible(3000), true},
        {"two-reads.dat", Compressible(2 * chunk), true},
        {"more-reads.dat", Compressible(3 * chunk + 17), true},
        {"saves-a-fifth.bin", RandomBytes(8000, 1) + std::string(2000, '\0'), true},
        {"saves-under-a-tenth.bin", RandomBytes(9000, 2) + std::string(1000, '\0'), false},
        {"random.bin", RandomBytes(70000, 3), false},
        {"tiny.txt", "aaaa", false},  // the gzip header alone is longer
        {"empty.txt", "", false},
    };
    std::map<std::string, std::string> product;
    for (const auto& c : cases) product[c.name] = c.bytes;
    const fs::path server = LayOut(product, "2", true);
    // Copied now, because the next LayOut overwrites lastSize.
    const TreeSize gzipped = lastSize;
    const fs::path plain = LayOut(product, "2", false);

    for (const auto& c : cases) {
        const fs::path file = server / "files" / "updates" / c.name;
        EXPECT_EQ(Get(file), c.bytes) << c.name;
        const fs::path gz = GzipPathOf(file);
        // Fatal on a mismatch, as the lines below read the .gz.
        ASSERT_EQ(fs::exists(gz), c.gz) << c.name;
        if (!c.gz) continue;
        const std::string compressed = Get(gz);
        // The saving of a tenth in whole numbers: a file of 10,000 bytes may have a .gz of up to
        // 9,000.
        EXPECT_LE(compressed.size() * 10, c.bytes.size() * 9) << c.name;
        EXPECT_EQ(Inflate(compressed), c.bytes) << c.name;
        // Equal times let a server that dates its answer by the file it sends give the same date
        // with and without gzip.
        EXPECT_EQ(fs::last_write_time(gz), fs::last_write_time(file)) << c.name;
    }
    EXPECT_EQ(GzFiles(server).size(), 5u);
    EXPECT_TRUE(GzFiles(plain).empty());
    // Looked for by name because GzFiles would miss it: the last extension here is .new.
    EXPECT_FALSE(fs::exists(server / "files" / "updates" / "Zendral.exe.gz.new"));
    // The manifest lists the product alone, as without --gzip.
    EXPECT_EQ(ManifestOf(server), ManifestOf(plain));
    // What the summary line counts: the .gz files written, and their bytes.
    EXPECT_EQ(gzipped.files, 9u);
    EXPECT_EQ(gzipped.gzFiles, 5u);
    std::uint64_t gzBytes = 0;
    // Added up from the files on disk, so the tool's own count is checked against something
    // independent of it.
    for (const std::string& gz : GzFiles(server)) gzBytes += Get(server / "files" / "updates" / gz).size();
    EXPECT_EQ(gzipped.gzBytes, gzBytes);
}

// Calls WriteGzipBeside directly, with an old .gz already in place. Its return value must agree
// with whether a .gz is there afterwards.
TEST(GzipBeside, AnEarlierGzIsReplacedOrRemoved) {
    ScratchFolder scratch;
    const struct {
        const char* why;
        std::string bytes;
        bool gz;
    } cases[] = {
        {"a file that still shrinks", Compressible(50000), true},
        {"a file that no longer does", RandomBytes(50000, 4), false},
        {"a file now empty", "", false},
    };
    for (const auto& c : cases) {
        const fs::path file = scratch / "a.dll";
        Put(file, c.bytes);
        // Not gzip at all, so if it were left in place, Inflate would throw instead of returning
        // old content.
        Put(GzipPathOf(file), "the .gz of an earlier a.dll");
        EXPECT_EQ(WriteGzipBeside(file), c.gz) << c.why;
        // In the cases without a .gz the old one must be gone: left there, a server that prefers
        // .gz files would go on sending it for the new a.dll.
        ASSERT_EQ(fs::exists(GzipPathOf(file)), c.gz) << c.why;
        if (c.gz) {
            EXPECT_EQ(Inflate(Get(GzipPathOf(file))), c.bytes) << c.why;
        }
    }
}

// A .gz belongs to the bytes of this release. now-random.bin had one in release 1, but its new
// bytes don't shrink, so the old one must not be carried over from the previous tree.
TEST_F(GzipRelease, ANewReleaseHasTheGzOfItsOwnFilesOnly) {
    const fs::path first = LayOut(
        {{"changed.txt", Compressible(40000)}, {"now-random.bin", Compressible(40000)}, {"same.txt", Compressible(30000)}},
        "1", true);
    ASSERT_EQ(GzFiles(first), (std::set<std::string>{"changed.txt.gz", "now-random.bin.gz", "same.txt.gz"}));

    const std::string changed = "new first line\n" + Compressible(40000);
    const fs::path second = LayOut(
        {{"changed.txt", changed}, {"now-random.bin", RandomBytes(40000, 5)}, {"same.txt", Compressible(30000)}}, "2",
        true, first);
    EXPECT_EQ(GzFiles(second), (std::set<std::string>{"changed.txt.gz", "same.txt.gz"}));
    EXPECT_EQ(Inflate(Get(second / "files" / "updates" / "changed.txt.gz")), changed);
    EXPECT_EQ(Inflate(Get(second / "files" / "updates" / "same.txt.gz")), Compressible(30000));
    // The second line is empty because this fixture sets no notes. same.txt keeps release 1, as
    // its bytes are those of the previous tree.
    EXPECT_EQ(ManifestOf(second), "2\r\n\r\nchanged.txt\r\n2\r\nnow-random.bin\r\n2\r\nsame.txt\r\n1\r\nend\r\n0\r\n");

    // Without --gzip nothing of the previous tree's .gz files comes along.
    EXPECT_TRUE(GzFiles(LayOut({{"changed.txt", changed}, {"same.txt", Compressible(30000)}}, "3", false, second)).empty());
}

// Windows ignores case in names, so A.DLL.gz is the very place where the .gz of a.dll would go.
// With gzip on, one of the two would overwrite the other or be taken for it. Without it no .gz is
// written, but a server set to send .gz files would still answer a request for a.dll with the
// product's A.DLL.gz.
TEST_F(GzipRelease, AProductFileNamedLikeAnotherFilesGzIsRefusedWithGzipAndWarnedOfWithout) {
    const std::map<std::string, std::string> product = {
        {"data/a.dll", Compressible(20000)}, {"data/A.DLL.gz", "a product file"}, {"b.txt", Compressible(20000)}};
    // Laid out by hand, because the fixture's LayOut is meant for releases that succeed.
    const fs::path productFolder = scratch / "product";
    for (const auto& [name, bytes] : product) Put(productFolder / name, bytes);
    ReleaseOptions options;
    options.product = productFolder;
    options.out = scratch / "refused";
    options.release = "2";
    options.gzip = true;
    EXPECT_THROW(LayOutRelease(options, codePage, report), std::runtime_error);
    // The refusal must come before anything is written, so that no half-made tree is left to be
    // served.
    EXPECT_FALSE(fs::exists(options.out));

    const fs::path server = LayOut(product, "3", false);
    EXPECT_NE(report.str().find("warning: a server that sends .gz files"), std::string::npos) << report.str();
    EXPECT_NE(report.str().find("data\\a.dll.gz to a client asking for data\\a.dll"), std::string::npos)
        << report.str();
    EXPECT_EQ(Get(server / "files" / "updates" / "data" / "A.DLL.gz"), "a product file");
    // In the manifest it is a product file like the others, under its own spelling and with this
    // release.
    EXPECT_NE(ManifestOf(server).find("data\\A.DLL.gz\r\n3\r\n"), std::string::npos);
}

// Here the tree is signed. `key` both signs and, through its public point, is the one key Verify
// accepts, so a test that has the tree signed with another key must replace it first.
class GzipSigned : public ::testing::Test {
protected:
    ScratchFolder scratch;
    CodePage codePage{1252};
    PrivateKey key = GenerateP256Key();
    OpenSslCrypto crypto;
    CapturedReport report;

    fs::path Root() const { return scratch / "www"; }
    fs::path Updates() const { return Root() / "files" / "updates"; }
    SignedRelease Verify() {
        const std::string manifest = Get(Root() / "files" / "version.txt");
        const std::vector<PublicKeyPoint> keys = {PublicPointOf(key.get())};
        // The manifest goes in as its size and SHA-256, so the signature is checked against the
        // file as it is on disk now.
        return VerifyRelease(Get(Root() / "files" / "version.sig"), {manifest.size(), crypto.Sha256(manifest)}, keys,
                             crypto);
    }
};

TEST_F(GzipSigned, GzFilesBesideTheProductChangeNothingSigned) {
    // Written by hand to fix what is signed: release, notes, then pairs of name and release up to
    // the closing pair. x.gz is listed and so is a product file, whatever its extension.
    Put(Root() / "files" / "version.txt", "2\r\nnotes\r\na.txt\r\n2\r\nx.gz\r\n2\r\nend\r\n0\r\n");
    Put(Updates() / "a.txt", Compressible(10000));
    Put(Updates() / "x.gz", "a product file whose name ends in .gz");
    SignServerRoot({key.get()}, Root(), codePage, report);
    EXPECT_EQ(Unverified(Root(), {PublicPointOf(key.get())}), "");
    const std::string before = Get(Root() / "files" / "version.sig");

    // The three files added from here on are in no manifest: a correct .gz, one that isn't gzip at
    // all, and one with no file to belong to.
    ASSERT_TRUE(WriteGzipBeside(Updates() / "a.txt"));
    Put(Updates() / "x.gz.gz", "the .gz beside x.gz");
    Put(Updates() / "stray.txt.gz", "beside nothing");
    const SignOutcome outcome = SignServerRoot({key.get()}, Root(), codePage, report);
    // Still the two files the manifest names, although the folder now holds five.
    EXPECT_EQ(outcome.signedFiles, 2u);
    // A server with gzip_static would send x.gz.gz for x.gz, which is no gzip of it.
    const std::string unverified = Unverified(Root(), {PublicPointOf(key.get())});
    EXPECT_NE(unverified.find("x.gz.gz is sent in place of x.gz, but the utility refuses it"), std::string::npos)
        << unverified;
    // a.txt.gz does inflate to a.txt, so it must not be among the complaints.
    EXPECT_EQ(unverified.find("a.txt.gz"), std::string::npos) << unverified;
    const std::string after = Get(Root() / "files" / "version.sig");
    // Signatures differ from one signing to the next; what they sign may not.
    EXPECT_EQ(ParseReleaseSignature(after).signedPart, ParseReleaseSignature(before).signedPart);

    const SignedRelease release = Verify();
    EXPECT_EQ(release.FileCount(), 2u);
    EXPECT_NO_THROW(release.CheckFile("x.gz", FactsOfFile(Updates() / "x.gz")));
    EXPECT_NO_THROW(release.CheckFile("a.txt", FactsOfFile(Updates() / "a.txt")));
    // A .gz beside a product file has no signed entry of its own; what is signed is the file it
    // inflates to.
    EXPECT_EQ(release.Find("a.txt.gz"), nullptr);
}

// The same rule through the command line, from keygen to verify: names come from the product
// folder, so maps.gz is signed because it was there, and Zendral.exe.gz is not because the tool
// made it.
TEST_F(GzipSigned, TheToolSignsAProductFileNamedGzAndNoGzItWrote) {
    ScratchFolder keys;
    ASSERT_EQ(RunTool({"keygen", (keys / "k").string(), (keys / "k.pub").string()}).exitCode, 0);
    // Replaces the fixture's generated key. Without this, Verify would check the tool's signature
    // against a key that never signed it.
    key = LoadPrivateKey(keys / "k");
    std::string archive;  // a real .gz in the product: compressed already, it gets no .gz.gz
    {
        std::mt19937 generator(7);
        // Decimal digits fill whole bytes with little information, so a first gzip saves plenty,
        // while its output has next to nothing left for a second one to save. That is what keeps
        // maps.gz from getting a .gz.gz.
        std::string numbers;  // text without the repeats that would survive one deflate
        while (numbers.size() < 50000) numbers += std::to_string(generator()) + "\n";
        Put(scratch / "archive-source", numbers);
        ASSERT_TRUE(WriteGzipBeside(scratch / "archive-source"));
        archive = Get(scratch / "archive-source.gz");
    }
    Put(scratch / "product" / "Zendral.exe", Compressible(60000));
    Put(scratch / "product" / "packs" / "maps.gz", archive);
    Put(scratch / "product" / "random.bin", RandomBytes(20000, 6));
    const ToolRun run = RunTool({"release", "--gzip", "--product", (scratch / "product").string(), "--out",
                                 Root().string(), "--release", "2", "--key", (keys / "k").string()});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // Three product files; Zendral.exe.gz is not counted.
    EXPECT_NE(run.output.find(", signed with 1 key: 3 files"), std::string::npos) << run.output;
    const ToolRun verified = RunTool({"verify", (keys / "k.pub").string(), Root().string()});
    EXPECT_EQ(verified.exitCode, 0) << verified.output;

    EXPECT_TRUE(fs::exists(Updates() / "Zendral.exe.gz"));
    EXPECT_FALSE(fs::exists(Updates() / "packs" / "maps.gz.gz"));
    EXPECT_FALSE(fs::exists(Updates() / "random.bin.gz"));
    EXPECT_EQ(Get(Updates() / "packs" / "maps.gz"), archive);

    const SignedRelease release = Verify();
    EXPECT_EQ(release.FileCount(), 3u);
    // Signed names use backslashes, as in the manifest, while the path on disk uses forward
    // slashes, hence the pairs.
    for (const auto& [name, path] : std::vector<std::pair<std::string, std::string>>{
             {"Zendral.exe", "Zendral.exe"}, {"packs\\maps.gz", "packs/maps.gz"}, {"random.bin", "random.bin"}})
        EXPECT_NO_THROW(release.CheckFile(name, FactsOfFile(Updates() / path))) << name;
    EXPECT_EQ(release.Find("Zendral.exe.gz"), nullptr);
}

}  // namespace
}  // namespace zendral::publish::test
