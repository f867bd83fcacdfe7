// zendral-publish verify on trees the tool made: a good one passes, and each way a tree
// can differ from what an update needs is named, alone, and fails it.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "GzipBeside.h"
#include "ToolFolder.h"

namespace zendral::publish::test {
namespace {

namespace fs = std::filesystem;

// Repeats numbered lines, so the text shrinks well under gzip. The last line is cut wherever the
// size falls, and a shorter result is a prefix of a longer one.
std::string Compressible(std::size_t size) {
    std::string bytes;
    for (std::size_t line = 0; bytes.size() < size; ++line)
        bytes += "entry " + std::to_string(line % 977) + " of the price list\n";
    bytes.resize(size);
    return bytes;
}

// The standard fixes the output of mt19937, so a seed gives the same bytes on each run and
// platform. Such bytes don't shrink under gzip. Asking for 20001 bytes with seed 1 gives the 20000
// of SetUp and one more, so the "a file longer" case differs in its tail alone.
std::string RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(generator());
    return bytes;
}

// The lines of `text` that begin with `prefix`.
std::vector<std::string> LinesStarting(const std::string& text, const std::string& prefix) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        // A last line without a line break makes find return npos; min turns that into the end of
        // the text, and the step past it then ends the loop.
        const std::size_t end = std::min(text.find('\n', at), text.size());
        if (text.compare(at, prefix.size(), prefix) == 0) lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// A release the tool laid out with .gz files and signed, and the keys around it.
class VerifyCommand : public ::testing::Test {
protected:
    // Must stay declared before good, whose initializer uses it.
    ScratchFolder scratch;
    fs::path good = scratch / "good";

    void SetUp() override {
        // The tree is signed with k; foreign is a valid key that Verify doesn't pass, for the
        // cases that need a signer or a key besides the right one.
        for (const char* key : {"k", "foreign"})
            ASSERT_EQ(RunTool({"keygen", (scratch / key).string(), (scratch / (std::string(key) + ".pub")).string()})
                          .exitCode,
                      0);
        Put(scratch / "product" / "Zendral.exe", Compressible(60000));
        Put(scratch / "product" / "data" / "prices.csv", Compressible(3000));
        Put(scratch / "product" / "random.bin", RandomBytes(20000, 1));
        Put(scratch / "product" / "my file#1%.txt", "a name to escape");
        const ToolRun run = RunTool({"release", "--product", (scratch / "product").string(), "--out", good.string(),
                                     "--release", "2", "--gzip", "--key", (scratch / "k").string()});
        ASSERT_EQ(run.exitCode, 0) << run.output;
        // Later cases replace or shorten this .gz; without it they would not test what they say.
        ASSERT_TRUE(fs::exists(good / "files" / "updates" / "Zendral.exe.gz"));
    }

    // A copy of the good tree, changed by `change`.
    fs::path Changed(const std::string& name, const std::function<void(const fs::path& files)>& change) {
        // The name must be new for each call: without an overwrite option, fs::copy fails on files
        // that already exist.
        const fs::path copy = scratch / name;
        fs::copy(good, copy, fs::copy_options::recursive);
        change(copy / "files");
        return copy;
    }
    ToolRun Verify(const fs::path& root) { return RunTool({"verify", (scratch / "k.pub").string(), root.string()}); }
};

TEST_F(VerifyCommand, AGoodTreeVerifies) {
    const ToolRun run = Verify(good);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.errors, "");
    // 83016 is the sum of the four product files: 60000 + 3000 + 20000 + 16.
    EXPECT_TRUE(run.output.starts_with(good.string() + " verifies: release 2, 4 files, 83016 bytes, ")) << run.output;
    EXPECT_NE(run.output.find(" in 2 .gz files\n"), std::string::npos) << run.output;
    // With the key given by --key, among others, as a build carrying two does.
    EXPECT_EQ(RunTool({"verify", "--key", (scratch / "foreign.pub").string(), "--key", (scratch / "k.pub").string(),
                       good.string()})
                  .exitCode,
              0);
    // As a build without a key takes it.
    EXPECT_EQ(RunTool({"verify", "--unsigned", good.string()}).exitCode, 0);
}

TEST_F(VerifyCommand, EachProblemIsNamedAndFailsTheTree) {
    const struct {
        const char* why;
        std::function<void(const fs::path&)> change;
        std::vector<std::string> named;  // each error line, in order, holds one of these
    } cases[] = {
        {"a byte of a file changed",
         [](const fs::path& files) {
             std::string bytes = Get(files / "updates" / "data" / "prices.csv");
             // Flipping one bit keeps the length at 3000, so the size can't give the change away
             // and the hash has to.
             bytes[100] ^= 1;
             Put(files / "updates" / "data" / "prices.csv", bytes);
         },
         {"prices.csv: SHA-256 "}},
        {"a file longer",
         [](const fs::path& files) { Put(files / "updates" / "random.bin", RandomBytes(20001, 1)); },
         {"random.bin: 20001 bytes where 20000 were signed"}},
        {"a file missing", [](const fs::path& files) { fs::remove(files / "updates" / "my file#1%.txt"); },
         {"my%20file#1%25.txt (line 7): no file "}},
        {"two files changed",
         [](const fs::path& files) {
             // Written in the opposite order to the one expected below: the errors don't follow
             // the order of the changes. The .gz beside Zendral.exe still holds the old 60000
             // bytes, yet no line of its own is expected for it.
             Put(files / "updates" / "random.bin", "other");
             Put(files / "updates" / "Zendral.exe", "other");
         },
         {"Zendral.exe: 5 bytes where 60000", "random.bin: 5 bytes where 20000"}},
        {"the manifest changed",
         [](const fs::path& files) {
             std::string manifest = Get(files / "version.txt");
             // Swaps the release number's first digit, 2 for 3, so the manifest keeps its length
             // and still reads as one; only the signature tells.
             manifest.replace(0, 1, "3");
             Put(files / "version.txt", manifest);
         },
         {"version.sig: the manifest differs from the one signed"}},
        {"no signature file", [](const fs::path& files) { fs::remove(files / "version.sig"); },
         {"no signature file "}},
        {"a signature by another key",
         [this](const fs::path& files) {
             // Replaces the signature with one that is well made but by the wrong key. The command
             // takes the tree's root, hence the parent of files. A failed ASSERT leaves only this
             // lambda, not the test.
             ASSERT_EQ(RunTool({"sign", (scratch / "foreign").string(), files.parent_path().string()}).exitCode, 0);
         },
         {"version.sig: no valid signature by a known key"}},
        {"a .gz of other bytes as long as its file",
         [](const fs::path& files) {
             const fs::path exe = files / "updates" / "Zendral.exe";
             const std::string bytes = Get(exe);
             // WriteGzipBeside packs what the file holds at that moment, so the file is changed,
             // packed and then put back. The signed file ends up intact and only its .gz is wrong.
             // Overwriting two bytes keeps the length at 60000, so only comparing the contents
             // finds it.
             Put(exe, "MZ" + bytes.substr(2));
             WriteGzipBeside(exe);
             Put(exe, bytes);
         },
         {"Zendral.exe.gz is sent in place of Zendral.exe, but it inflates to other bytes"}},
        {"a .gz of an older, shorter file",
         [](const fs::path& files) {
             const fs::path csv = files / "updates" / "data" / "prices.csv";
             const std::string bytes = Get(csv);
             // The same swap with the first 2000 of 3000 bytes: here the inflated length already
             // differs, and the message names it.
             Put(csv, bytes.substr(0, 2000));
             WriteGzipBeside(csv);
             Put(csv, bytes);
         },
         {"prices.csv.gz is sent in place of prices.csv, but the utility refuses it: a body of 2000 bytes"}},
        {"a .gz cut short",
         [](const fs::path& files) {
             const fs::path gz = files / "updates" / "Zendral.exe.gz";
             // Keeps the start of the gzip stream, so it begins to decode and then runs out.
             Put(gz, Get(gz).substr(0, 100));
         },
         {"Zendral.exe.gz is sent in place of Zendral.exe, but the utility refuses it: the compressed body ends"}},
        {"a .gz that is not gzip", [](const fs::path& files) { Put(files / "updates" / "random.bin.gz", "not gzip"); },
         {"random.bin.gz is sent in place of random.bin, but the utility refuses it: a compressed body that does "
          "not decode"}},
        {"a .gz beside the manifest that is not it",
         [](const fs::path& files) {
             Put(files / "version.txt.gz.source", Compressible(5000));
             WriteGzipBeside(files / "version.txt.gz.source");
             fs::rename(files / "version.txt.gz.source.gz", files / "version.txt.gz");
         },
         {"version.txt.gz is sent in place of version.txt"}},
    };
    for (const auto& c : cases) {
        // c refers into the array, so its address less the array's start is the case's index,
        // which gives each tree a name of its own.
        const fs::path tree = Changed(std::string("tree-") + std::to_string(&c - cases), c.change);
        const ToolRun run = Verify(tree);
        EXPECT_EQ(run.exitCode, 1) << c.why << run.output;
        EXPECT_EQ(run.output, run.errors) << c.why;  // nothing on standard output
        // One line for each problem, then the verdict.
        const std::vector<std::string> errors = LinesStarting(run.errors, "zendral-publish: error: ");
        // The exact count is what proves that a problem is named alone: a further error fails the
        // case. It also keeps the indexing below within range.
        ASSERT_EQ(errors.size(), c.named.size() + 1) << c.why << run.errors;
        for (std::size_t i = 0; i < c.named.size(); ++i)
            EXPECT_NE(errors[i].find(c.named[i]), std::string::npos) << c.why << run.errors;
        EXPECT_EQ(errors.back(), "zendral-publish: error: " + tree.string() + ": an update from it would fail");
    }
}

// Release numbers as the users' decimal symbols read them: a number one symbol can't
// read warns, one neither can read fails the tree.
TEST(VerifyReleaseNumbers, WarnsOfANumberOneSymbolCantRead) {
    const struct {
        const char* manifest;
        int exitCode;
        std::vector<std::string> warnings;  // each a line of its own
        const char* error;                  // nullptr: none
    } cases[] = {
        {"3\r\nx\r\na.txt\r\n3\r\nend\r\n0\r\n", 0, {}, nullptr},
        {"2.1\r\nx\r\na.txt\r\n2.1\r\nend\r\n0\r\n", 0,
         {"zendral-publish: warning: users whose decimal symbol is a comma can't read release number \"2.1\" "
          "(line 1) and 1 more: their checks fail"},
         nullptr},
        {"2,1\r\nx\r\na.txt\r\n2\r\nend\r\n0.5\r\n", 0,
         {"zendral-publish: warning: users whose decimal symbol is a full stop can't read release number \"2,1\" "
          "(line 1): their checks fail"},
         nullptr},
        {"3\r\nx\r\na.txt\r\n2.1.1\r\nend\r\n0\r\n", 1, {},
         "release number \"2.1.1\" (line 4) is not a release number under either decimal symbol"},
        {"\xEF\xBB\xBF" "3\r\nx\r\na.txt\r\n3\r\nend\r\n0\r\n", 1, {}, "(line 1) is not a release number"},
    };
    for (const auto& c : cases) {
        const ScratchFolder scratch;
        Put(scratch / "www" / "files" / "version.txt", c.manifest);
        // The manifest lists a.txt, so it has to exist, or a missing file would fail the cases
        // meant to pass.
        Put(scratch / "www" / "files" / "updates" / "a.txt", "a");
        const ToolRun run = RunTool({"verify", "--unsigned", (scratch / "www").string()});
        EXPECT_EQ(run.exitCode, c.exitCode) << c.manifest << run.output;
        // Compares the whole list, so an unexpected warning fails too, also in the cases that end
        // in an error.
        EXPECT_EQ(LinesStarting(run.errors, "zendral-publish: warning: "), c.warnings) << c.manifest;
        if (c.error) {
            EXPECT_NE(run.errors.find(c.error), std::string::npos) << c.manifest << run.errors;
        } else {
            EXPECT_EQ(LinesStarting(run.errors, "zendral-publish: error: ").size(), 0u) << run.errors;
        }
    }
}

}  // namespace
}  // namespace zendral::publish::test
