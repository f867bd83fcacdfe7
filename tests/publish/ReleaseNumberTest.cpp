// The release numbers the tool writes, as the utility reads them with a user's decimal
// symbol: the warning of a full stop, and --decimal-comma.
#include <gtest/gtest.h>

#include <sstream>

#include "Errors.h"
#include "ManifestEntries.h"
#include "Publish.h"
#include "ReleaseNumber.h"
#include "ToolFolder.h"
#include "Utf8.h"

namespace zendral::publish::test {
namespace {

namespace fs = std::filesystem;

constexpr char kWarning[] = "users whose decimal symbol is a comma can't read";

std::wstring Wide(const std::string& text) { return *FromUtf8(text); }

// Lays out `release` of `product` into `scratch`/`folder`, on top of `previous`.
fs::path LayOut(const ScratchFolder& scratch, const std::string& folder,
                const std::map<std::string, std::string>& product, const std::string& release, bool decimalComma,
                Report& report, const std::optional<fs::path>& previous = std::nullopt) {
    ReleaseOptions options;
    options.product = scratch / (folder + "-product");
    for (const auto& [name, bytes] : product) Put(options.product / name, bytes);
    options.out = scratch / folder;
    options.previous = previous;
    options.release = release;
    options.notes = "Zendral";
    options.decimalComma = decimalComma;
    LayOutRelease(options, CodePage(1252), report);
    EXPECT_EQ(Unverified(options.out, {}), "");
    return options.out;
}

std::string ManifestOf(const fs::path& root) { return Get(root / "files" / "version.txt"); }

TEST(ReleaseNumbers, WarnsOfAFullStopInAnyNumberWritten) {
    const struct {
        const char* why;
        std::optional<std::string> previousRelease;  // of a.txt "a" and b.txt "b"
        std::string release;                         // of a.txt "a2" and b.txt "b"
        bool decimalComma;
        const char* warnedOf;  // nothing: no warning
    } cases[] = {
        {"a release with a full stop", std::nullopt, "2.0", false, "2.0"},
        {"a whole release", std::nullopt, "3", false, nullptr},
        {"a whole release keeping a file at 2.1", "2.1", "3", false, "2.1"},
        {"a whole release after a whole one", "2", "3", false, nullptr},
        {"a comma the vendor chose", "2,0", "2,1", true, nullptr},
        {"a full stop given, a comma written", std::nullopt, "2.1", true, nullptr},
    };
    for (const auto& c : cases) {
        const ScratchFolder scratch;
        CapturedReport report;
        std::optional<fs::path> previous;
        if (c.previousRelease) {
            CapturedReport ignored;
            previous = LayOut(scratch, "previous", {{"a.txt", "a"}, {"b.txt", "b"}}, *c.previousRelease,
                              c.decimalComma, ignored);
        }
        LayOut(scratch, "next", {{"a.txt", "a2"}, {"b.txt", "b"}}, c.release, c.decimalComma, report, previous);
        EXPECT_TRUE(fs::exists(scratch / "next" / "files" / "version.txt")) << c.why;
        const std::string said = report.str();
        if (c.warnedOf) {
            EXPECT_NE(said.find(std::string("warning: release number ") + c.warnedOf), std::string::npos)
                << c.why << ": " << said;
            EXPECT_NE(said.find(std::string(kWarning) + " " + c.warnedOf), std::string::npos) << c.why << ": " << said;
        } else {
            EXPECT_EQ(said.find("warning"), std::string::npos) << c.why << ": " << said;
        }
    }
}

// The tool run as the publisher runs it: the warning on stderr, and the release made all
// the same.
TEST(ReleaseNumbers, TheToolWarnsOnStandardErrorAndSucceeds) {
    const ScratchFolder scratch;
    Put(scratch / "product" / "a.txt", "a");
    const ToolRun stopped = RunTool({"release", "--product", (scratch / "product").string(), "--out",
                                     (scratch / "stopped").string(), "--release", "2.1"});
    EXPECT_EQ(stopped.exitCode, 0) << stopped.output;
    EXPECT_NE(stopped.errors.find(kWarning), std::string::npos) << stopped.output;
    EXPECT_EQ(ManifestOf(scratch / "stopped"), "2.1\r\n\r\na.txt\r\n2.1\r\nend\r\n0\r\n");

    const ToolRun whole = RunTool({"release", "--product", (scratch / "product").string(), "--out",
                                   (scratch / "whole").string(), "--release", "3"});
    EXPECT_EQ(whole.exitCode, 0) << whole.output;
    EXPECT_EQ(whole.errors, "");
}

// Published with --decimal-comma, the manifest reads back through the utility's own
// reading where the decimal symbol is a comma, and nowhere else but in whole numbers.
TEST(ReleaseNumbers, DecimalCommaReadsBackUnderACommaOnly) {
    const ScratchFolder scratch;
    Put(scratch / "v20" / "a.txt", "a");
    Put(scratch / "v20" / "b.txt", "b");
    Put(scratch / "v21" / "a.txt", "a changed");
    Put(scratch / "v21" / "b.txt", "b");
    const ToolRun first = RunTool({"release", "--product", (scratch / "v20").string(), "--out",
                                   (scratch / "server-20").string(), "--release", "2,0", "--decimal-comma"});
    ASSERT_EQ(first.exitCode, 0) << first.output;
    // Given with a full stop, as a vendor used to it types it.
    const ToolRun second = RunTool({"release", "--decimal-comma", "--product", (scratch / "v21").string(), "--out",
                                    (scratch / "server-21").string(), "--release", "2.1", "--previous",
                                    (scratch / "server-20").string()});
    ASSERT_EQ(second.exitCode, 0) << second.output;
    EXPECT_EQ(second.errors, "");
    EXPECT_NE(second.output.find("release 2,1 in "), std::string::npos) << second.output;

    const std::string manifest = ManifestOf(scratch / "server-21");
    EXPECT_EQ(manifest, "2,1\r\n\r\na.txt\r\n2,1\r\nb.txt\r\n2,0\r\nend\r\n0\r\n");
    MemoryByteSource source(manifest);
    const ManifestContents contents = ReadManifestContents(source);
    ASSERT_EQ(contents.handled.size(), 2u);
    MemoryByteSource installedSource(ManifestOf(scratch / "server-20"));
    const std::wstring installed = Wide(ReadManifestContents(installedSource).release);
    EXPECT_EQ(ReadReleaseNumber(Wide(contents.release), L','), 2.1L);
    EXPECT_EQ(ReadReleaseNumber(installed, L','), 2.0L);
    // What the check decides from them: an update, of the changed file alone.
    EXPECT_TRUE(IsNewer(Wide(contents.release), installed, L','));
    EXPECT_TRUE(IsNewer(Wide(contents.handled[0].release), installed, L','));
    EXPECT_FALSE(IsNewer(Wide(contents.handled[1].release), installed, L','));
    // Under a full stop none of them is a release number.
    for (const std::wstring& number : {Wide(contents.release), installed, Wide(contents.handled[0].release),
                                       Wide(contents.handled[1].release)})
        EXPECT_THROW(ReadReleaseNumber(number, L'.'), EConvertError);
}

// A vendor who changes symbol between releases: the numbers kept from the previous
// release are spelled like the rest, or one manifest would mix the two.
TEST(ReleaseNumbers, KeptNumbersTakeTheSymbolOfTheNewRelease) {
    const struct {
        std::string previousRelease;
        bool previousComma;
        std::string release;
        bool decimalComma;
        std::string manifest;
        bool warned;
    } cases[] = {
        {"2.0", false, "2,1", true, "2,1\r\nZendral\r\na.txt\r\n2,1\r\nb.txt\r\n2,0\r\nend\r\n0\r\n", false},
        {"2,0", true, "2.1", false, "2.1\r\nZendral\r\na.txt\r\n2.1\r\nb.txt\r\n2.0\r\nend\r\n0\r\n", true},
        {"2,5", true, "3", false, "3\r\nZendral\r\na.txt\r\n3\r\nb.txt\r\n2.5\r\nend\r\n0\r\n", true},
    };
    for (const auto& c : cases) {
        const ScratchFolder scratch;
        CapturedReport report;
        const fs::path previous = LayOut(scratch, "previous", {{"a.txt", "a"}, {"b.txt", "b"}}, c.previousRelease,
                                         c.previousComma, report);
        report.str("");
        const fs::path next =
            LayOut(scratch, "next", {{"a.txt", "a2"}, {"b.txt", "b"}}, c.release, c.decimalComma, report, previous);
        EXPECT_EQ(ManifestOf(next), c.manifest) << c.release;
        EXPECT_EQ(report.str().find(kWarning) != std::string::npos, c.warned) << c.release << ": " << report.str();
    }
}

TEST(ReleaseNumbers, RefusesANumberOfNeitherSpellingAndWritesNothing) {
    const ScratchFolder scratch;
    CapturedReport report;
    const fs::path previous = LayOut(scratch, "previous", {{"a.txt", "a"}}, "2,0", true, report);
    const struct {
        const char* why;
        std::string release;
        bool decimalComma;
        bool withPrevious;
    } cases[] = {
        {"a comma without --decimal-comma", "2,1", false, false},
        {"two commas", "2,1,1", true, false},
        {"a comma and a full stop", "2,1.1", true, false},
        {"two full stops", "2.1.1", true, false},
        {"the previous release, in the other spelling", "2.0", true, true},
        {"older than the previous release written with a comma", "1.9", false, true},
    };
    for (const auto& c : cases) {
        ReleaseOptions options;
        options.product = scratch / "previous-product";
        options.out = scratch / "refused";
        if (c.withPrevious) options.previous = previous;
        options.release = c.release;
        options.decimalComma = c.decimalComma;
        EXPECT_THROW(LayOutRelease(options, CodePage(1252), report), std::runtime_error) << c.why;
        EXPECT_FALSE(fs::exists(options.out)) << c.why;
    }
    const ToolRun run = RunTool({"release", "--product", (scratch / "previous-product").string(), "--out",
                                 (scratch / "refused").string(), "--release", "2,1"});
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.errors.find("--decimal-comma"), std::string::npos) << run.output;
}

}  // namespace
}  // namespace zendral::publish::test
