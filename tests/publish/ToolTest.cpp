// The tool as a vendor runs it: its usage, its messages, a signature that would leave a
// file out, and a release that fails part-way.
#include <gtest/gtest.h>

#include <set>

#include "KeyFiles.h"
#include "ToolFolder.h"

namespace zendral::publish::test {
namespace {

namespace fs = std::filesystem;

std::string Joined(const std::vector<std::string>& arguments) {
    std::string joined;
    for (const std::string& argument : arguments) joined += argument + " ";
    return joined;
}

// Every name in `folder`.
std::set<std::string> Names(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

TEST(Tool, HelpPrintsTheUsageOnStandardOutputAndSucceeds) {
    const struct {
        std::vector<std::string> arguments;
        const char* usage;  // how the usage begins
    } cases[] = {
        {{"--help"}, "usage: zendral-publish COMMAND"},
        {{"-h"}, "usage: zendral-publish COMMAND"},
        {{"keygen", "--help"}, "usage: zendral-publish keygen PRIVATE_KEY_FILE PUBLIC_KEY_FILE"},
        {{"sign", "-h"}, "usage: zendral-publish sign [OPTIONS] [PRIVATE_KEY_FILE...] SERVER_ROOT"},
        {{"release", "--help"}, "usage: zendral-publish release --product FOLDER"},
        {{"verify", "--help"}, "usage: zendral-publish verify [OPTIONS] PUBLIC_KEY_FILE... SERVER_ROOT"},
        // Anywhere on the line, and before anything is done.
        {{"release", "--product", "p", "--out", "o", "--release", "2", "-h"}, "usage: zendral-publish release "},
        {{"keygen", "a.key", "--help", "a.pub"}, "usage: zendral-publish keygen "},
    };
    for (const auto& c : cases) {
        const ScratchFolder scratch;
        const fs::path before = fs::current_path();
        fs::current_path(scratch.Path());
        const ToolRun run = RunTool(c.arguments);
        fs::current_path(before);
        EXPECT_EQ(run.exitCode, 0) << Joined(c.arguments) << run.output;
        EXPECT_EQ(run.errors, "") << Joined(c.arguments);
        EXPECT_TRUE(run.output.starts_with(c.usage)) << Joined(c.arguments) << run.output;
        EXPECT_TRUE(fs::is_empty(scratch.Path())) << Joined(c.arguments);
    }
    // Each command's usage lists its options.
    for (const auto& [command, option] : std::vector<std::pair<std::string, std::string>>{
             {"sign", "--key PRIVATE_KEY_FILE"}, {"sign", "--allow-unsigned-files"}, {"release", "--gzip"},
             {"release", "--previous SERVER_ROOT"}, {"verify", "--unsigned"}, {"verify", "--verbose"}}) {
        EXPECT_NE(RunTool({command, "--help"}).output.find("\n  " + option), std::string::npos) << command << option;
    }
    const ToolRun version = RunTool({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_TRUE(version.output.starts_with("zendral-publish 1.")) << version.output;
}

TEST(Tool, RefusesBadUsageWithTheUsage) {
    const struct {
        std::vector<std::string> arguments;
        const char* said;  // after "zendral-publish: error: "
        const char* usage;
    } cases[] = {
        {{}, "no command given", "usage: zendral-publish COMMAND"},
        {{"frobnicate"}, "unknown command frobnicate", "usage: zendral-publish COMMAND"},
        {{"--bogus"}, "unknown option --bogus", "usage: zendral-publish COMMAND"},
        {{"keygen", "only-one"}, "keygen takes two files", "usage: zendral-publish keygen"},
        {{"sign", "root-only"}, "sign takes one or more private key files", "usage: zendral-publish sign"},
        {{"sign", "--bogus", "k", "root"}, "unknown option --bogus", "usage: zendral-publish sign"},
        {{"sign", "--code-page", "latin", "k", "root"}, "--code-page takes a number", "usage: zendral-publish sign"},
        {{"sign", "k", "root", "--key"}, "--key needs a value", "usage: zendral-publish sign"},
        {{"release", "--product", "p"}, "release needs --product, --out and --release", "usage: zendral-publish release"},
        {{"release", "--product", "p", "--out", "o", "--release", "2", "--bogus", "x"}, "unknown option --bogus",
         "usage: zendral-publish release"},
        {{"release", "--gzip=yes", "--product", "p", "--out", "o", "--release", "2"}, "--gzip takes no value",
         "usage: zendral-publish release"},
        {{"release", "--product", "p", "--out", "o", "--release", "2", "extra"}, "release takes no operand extra",
         "usage: zendral-publish release"},
        {{"verify", "root"}, "verify takes a public key file, or --unsigned", "usage: zendral-publish verify"},
        {{"verify", "--frob", "k.pub", "root"}, "unknown option --frob", "usage: zendral-publish verify"},
    };
    for (const auto& c : cases) {
        const ToolRun run = RunTool(c.arguments);
        EXPECT_EQ(run.exitCode, 2) << Joined(c.arguments) << run.output;
        EXPECT_TRUE(run.errors.starts_with(std::string("zendral-publish: error: ") + c.said)) << Joined(c.arguments)
                                                                                            << run.errors;
        EXPECT_NE(run.errors.find(c.usage), std::string::npos) << Joined(c.arguments) << run.errors;
    }
}

// A failure says what failed and names the file it concerns, on standard error alone.
TEST(Tool, AnErrorNamesItsFile) {
    const ScratchFolder scratch;
    ASSERT_EQ(RunTool({"keygen", (scratch / "k").string(), (scratch / "k.pub").string()}).exitCode, 0);
    Put(scratch / "not-a-key", "-----BEGIN PRIVATE KEY-----\nnonsense\n-----END PRIVATE KEY-----\n");
    Put(scratch / "product" / "a.txt", "a");
    Put(scratch / "www" / "files" / "updates" / "a.txt", "a");
    const std::string k = (scratch / "k").string(), pub = (scratch / "k.pub").string();
    const std::string product = (scratch / "product").string(), www = (scratch / "www").string();
    const struct {
        std::vector<std::string> arguments;
        std::string file;  // named in the message
    } cases[] = {
        {{"sign", (scratch / "not-a-key").string(), www}, (scratch / "not-a-key").string()},
        {{"sign", (scratch / "no-such.key").string(), www}, (scratch / "no-such.key").string()},
        {{"release", "--product", product, "--out", (scratch / "out").string(), "--release", "2", "--key",
          (scratch / "not-a-key").string()},
         (scratch / "not-a-key").string()},
        {{"sign", k, www}, (scratch / "www" / "files" / "version.txt").string()},
        {{"release", "--product", (scratch / "no-product").string(), "--out", (scratch / "out").string(), "--release",
          "2"},
         (scratch / "no-product").string()},
        {{"release", "--product", product, "--out", (scratch / "out").string(), "--release", "2", "--previous", www},
         (scratch / "www" / "files" / "version.txt").string()},
        {{"keygen", k, (scratch / "other.pub").string()}, k},
        {{"verify", k, www}, k},  // a private key given for a public one
        {{"verify", pub, www}, (scratch / "www" / "files" / "version.txt").string()},
    };
    for (const auto& c : cases) {
        const ToolRun run = RunTool(c.arguments);
        EXPECT_EQ(run.exitCode, 1) << Joined(c.arguments) << run.output;
        EXPECT_TRUE(run.errors.starts_with("zendral-publish: error: ")) << Joined(c.arguments) << run.errors;
        EXPECT_NE(run.errors.find(c.file), std::string::npos) << Joined(c.arguments) << run.errors;
        EXPECT_EQ(run.errors.find("usage:"), std::string::npos) << Joined(c.arguments) << run.errors;
        EXPECT_EQ(run.output, run.errors) << Joined(c.arguments);  // nothing on standard output
        EXPECT_FALSE(fs::exists(scratch / "out")) << Joined(c.arguments);
    }
}

// Progress only when asked for; the one summary line on standard output either way.
TEST(Tool, ProgressOnlyWithVerbose) {
    const ScratchFolder scratch;
    Put(scratch / "product" / "a.txt", "aaaa");
    Put(scratch / "product" / "b.txt", "bb");
    const ToolRun quiet = RunTool({"release", "--product", (scratch / "product").string(), "--out",
                                   (scratch / "quiet").string(), "--release", "2"});
    ASSERT_EQ(quiet.exitCode, 0) << quiet.output;
    EXPECT_EQ(quiet.errors, "");
    EXPECT_EQ(quiet.output, "release 2 in " + (scratch / "quiet").string() +
                                ": 2 files, 6 bytes, 0 compressed bytes in 0 .gz files\n");
    const ToolRun verbose = RunTool({"release", "--verbose", "--product", (scratch / "product").string(), "--out",
                                     (scratch / "verbose").string(), "--release", "2"});
    ASSERT_EQ(verbose.exitCode, 0) << verbose.output;
    EXPECT_EQ(verbose.errors, "copied a.txt\ncopied b.txt\n");
    EXPECT_TRUE(verbose.output.starts_with("release 2 in ")) << verbose.output;
}

// A manifest naming a file that can't be signed (missing, or a name the utility never
// fetches) would fail every signed user's update that needs it: nothing is signed
// unless the vendor asks for it.
TEST(Tool, ASignatureThatLeavesAFileOutIsAnErrorUnlessAskedFor) {
    const struct {
        const char* why;
        std::string entry;   // the manifest's line for it
        std::string reason;  // as the error gives it
    } cases[] = {
        {"a missing file", "missing.dll", "missing.dll: no file "},
        {"a name the utility never fetches", "..\\outside.dll", "..\\outside.dll: the utility would never fetch"},
    };
    for (const auto& c : cases) {
        const ScratchFolder scratch;
        ASSERT_EQ(RunTool({"keygen", (scratch / "k").string(), (scratch / "k.pub").string()}).exitCode, 0);
        const fs::path www = scratch / "www";
        Put(www / "files" / "version.txt", "2\r\nnotes\r\na.txt\r\n2\r\n" + c.entry + "\r\n2\r\nend\r\n0\r\n");
        Put(www / "files" / "updates" / "a.txt", "a");
        Put(www / "files" / "outside.dll", "beside the update folder");

        const ToolRun refused = RunTool({"sign", "--key", (scratch / "k").string(), www.string()});
        EXPECT_EQ(refused.exitCode, 1) << c.why << refused.output;
        EXPECT_TRUE(refused.errors.starts_with("zendral-publish: error: ")) << c.why << refused.errors;
        EXPECT_NE(refused.errors.find(c.reason), std::string::npos) << c.why << refused.errors;
        EXPECT_FALSE(fs::exists(www / "files" / "version.sig")) << c.why;

        const ToolRun asked =
            RunTool({"sign", "--allow-unsigned-files", "--key", (scratch / "k").string(), www.string()});
        EXPECT_EQ(asked.exitCode, 0) << c.why << asked.output;
        EXPECT_NE(asked.errors.find("zendral-publish: warning: left out " + c.reason), std::string::npos)
            << c.why << asked.errors;
        EXPECT_NE(asked.output.find("the manifest and 1 file, 1 byte"), std::string::npos) << c.why << asked.output;
        // Signed so, the release fails its check, and verify says so.
        const ToolRun verified = RunTool({"verify", (scratch / "k.pub").string(), www.string()});
        EXPECT_EQ(verified.exitCode, 1) << c.why << verified.output;
        EXPECT_EQ(verified.output, verified.errors) << c.why;
    }
}

// A release that fails once its tree is part-way written, or at its signing, leaves
// nothing at --out nor beside it, and an empty --out as it was.
TEST(Tool, AFailedReleaseLeavesNoHalfMadeTree) {
    // A name the tool can copy, but whose .gz's temporary name is too long for the file system.
    const std::string longName = std::string(249, 'n') + ".txt";
    const struct {
        const char* why;
        bool gzip;
        bool keyTwice;
        bool outExists;
    } cases[] = {
        {"the signing fails", false, true, false},
        {"the signing fails, into an empty folder", false, true, true},
        {"a .gz can't be written", true, false, false},
    };
    for (const auto& c : cases) {
        const ScratchFolder scratch;
        ASSERT_EQ(RunTool({"keygen", (scratch / "k").string(), (scratch / "k.pub").string()}).exitCode, 0);
        for (int i = 0; i < 20; ++i) Put(scratch / "product" / ("file" + std::to_string(i) + ".txt"), std::string(5000, 'x'));
        Put(scratch / "product" / "zz" / longName, std::string(5000, 'z'));  // copied last
        fs::create_directories(scratch / "site");
        const fs::path out = scratch / "site" / "www-2";
        if (c.outExists) fs::create_directories(out);
        std::vector<std::string> arguments = {"release", "--product", (scratch / "product").string(), "--out",
                                              out.string(), "--release", "2", "--key", (scratch / "k").string()};
        if (c.keyTwice) arguments.insert(arguments.end(), {"--key", (scratch / "k").string()});
        if (c.gzip) arguments.push_back("--gzip");
        const ToolRun run = RunTool(arguments);
        EXPECT_EQ(run.exitCode, 1) << c.why << run.output;
        EXPECT_TRUE(run.errors.starts_with("zendral-publish: error: ")) << c.why << run.errors;
        EXPECT_EQ(Names(scratch / "site"), c.outExists ? std::set<std::string>{"www-2"} : std::set<std::string>{})
            << c.why;
        if (c.outExists) {
            EXPECT_TRUE(fs::is_empty(out)) << c.why;
        }
    }
}

// The tree made beside --out takes its place whole, readable by the server as a folder
// made by hand would be.
TEST(Tool, AReleaseTakesItsPlaceWhole) {
    const ScratchFolder scratch;
    Put(scratch / "product" / "a.txt", "a");
    fs::create_directories(scratch / "site" / "empty");
    for (const char* out : {"new", "empty", "deeper/new"}) {
        const ToolRun run = RunTool({"release", "--product", (scratch / "product").string(), "--out",
                                     (scratch / "site" / out).string(), "--release", "2"});
        ASSERT_EQ(run.exitCode, 0) << out << run.output;
        EXPECT_EQ(Get(scratch / "site" / out / "files" / "updates" / "a.txt"), "a") << out;
        EXPECT_EQ(fs::status(scratch / "site" / out).permissions(), fs::status(scratch / "site").permissions()) << out;
    }
    EXPECT_EQ(Names(scratch / "site"), (std::set<std::string>{"deeper", "empty", "new"}));
    EXPECT_EQ(Names(scratch / "site" / "deeper"), (std::set<std::string>{"new"}));
    // Never over a tree already there.
    const ToolRun again = RunTool({"release", "--product", (scratch / "product").string(), "--out",
                                   (scratch / "site" / "new").string(), "--release", "3"});
    EXPECT_EQ(again.exitCode, 1) << again.output;
    EXPECT_NE(again.errors.find((scratch / "site" / "new").string() + " is not empty"), std::string::npos)
        << again.errors;
    EXPECT_EQ(Get(scratch / "site" / "new" / "files" / "version.txt").substr(0, 3), "2\r\n");
}

}  // namespace
}  // namespace zendral::publish::test
