// Laying out a release and the key files, as the publisher runs the tool.
#include <gtest/gtest.h>

#include <sstream>
#include <sys/stat.h>

#include "FileNames.h"
#include "Hex.h"
#include "KeyFiles.h"
#include "ManifestEntries.h"
#include "Publish.h"
#include "ToolFolder.h"
#include "Utf8.h"

namespace zendral::publish::test {
namespace {

namespace fs = std::filesystem;

// LayOut runs a whole release and hands back the server folder, which a later call can take as
// `previous`. The releases are unsigned, so most checks read the manifest and the report.
class ReleaseLayout : public ::testing::Test {
protected:
    ScratchFolder scratch;
    CodePage codePage{1252};
    CapturedReport report;

    // Lays out `release` of the files in `product` (relative UTF-8 name to bytes) into
    // a folder named after the release.
    fs::path LayOut(const std::map<std::string, std::string>& product, const std::string& release,
                    const std::optional<fs::path>& previous = std::nullopt) {
        const fs::path productFolder = scratch / ("product-" + release);
        // Emptied first, so the release holds exactly the files in the map.
        fs::remove_all(productFolder);
        for (const auto& [name, bytes] : product) Put(productFolder / name, bytes);
        ReleaseOptions options;
        options.product = productFolder;
        options.out = scratch / ("server-" + release);
        options.previous = previous;
        options.release = release;
        options.notes = "Zendral " + release;
        LayOutRelease(options, codePage, report);
        // Checked in the code page the manifest was written in, since the names are read back
        // through it.
        EXPECT_EQ(Unverified(options.out, {}, codePage.Number()), "");
        return options.out;
    }
};

// The raw bytes, with names still in the code page and CRLF line ends, so expected texts must
// spell out both.
std::string ManifestOf(const fs::path& root) { return Get(root / "files" / "version.txt"); }

TEST_F(ReleaseLayout, FirstReleaseListsEveryFileAtTheNewRelease) {
    const std::map<std::string, std::string> product = {
        {"Zendral.exe", "MZ program"},
        {"readme.txt", "read me"},
        {"data/prices.csv", "a,b\n1,2\n"},
        {"my file#1%.txt", "needs escaping in a URL"},
        {"caf\xC3\xA9.txt", "a name outside ASCII"},
    };
    const fs::path server = LayOut(product, "2.0");
    // Entries are in byte order, not alphabetical: 'Z' (0x5A) comes before 'c' (0x63). The é, two
    // bytes in UTF-8, is the single byte E9 here, and folders are separated by backslashes.
    EXPECT_EQ(ManifestOf(server),
              "2.0\r\nZendral 2.0\r\n"
              "Zendral.exe\r\n2.0\r\n"
              "caf\xE9.txt\r\n2.0\r\n"  // in code page 1252
              "data\\prices.csv\r\n2.0\r\n"
              "my file#1%.txt\r\n2.0\r\n"
              "readme.txt\r\n2.0\r\n"
              "end\r\n0\r\n");
    for (const auto& [name, bytes] : product) EXPECT_EQ(Get(server / "files" / "updates" / name), bytes) << name;

    // The utility asks for each name at the URL path it makes of it; the server, undoing
    // the escapes, finds the file the tool put there.
    MemoryByteSource source(ManifestOf(server));
    // Follows a name the whole way round: from code page to UTF-8, to the URL path, and back to
    // bytes by undoing the escapes, which must give a key of `product` again.
    for (const ManifestEntry& entry : ReadManifestContents(source).handled) {
        const std::string url = UrlPathOf(*FromUtf8(*codePage.ToUtf8(entry.name)));
        // Left unescaped, a space would break the request line, # would cut the path off as a
        // fragment, and a backslash is no separator in a URL.
        EXPECT_EQ(url.find_first_of(" #\\"), std::string::npos) << url;
        std::string path;
        for (std::size_t i = 0; i < url.size(); ++i) {
            if (url[i] == '%') {
                // Two hex digits make one byte: %23 gives '#', and an é sent as %C3%A9 comes back
                // as its two UTF-8 bytes. The index then skips the digits, so a decoded '%' is not
                // taken for the start of another escape.
                path.push_back(static_cast<char>(std::stoi(url.substr(i + 1, 2), nullptr, 16)));
                i += 2;
            } else {
                path.push_back(url[i]);
            }
        }
        EXPECT_EQ(product.count(path), 1u) << url;
    }
}

// Three releases in a row, each compared with the one before it. Files that did not change keep
// their older number, which the next release in turn takes over.
TEST_F(ReleaseLayout, OnlyChangedAndNewFilesGetTheNewRelease) {
    const fs::path first = LayOut({{"Zendral.exe", "v1"}, {"readme.txt", "same"}, {"data/prices.csv", "p1"},
                                   {"old.txt", "gone next"}},
                                  "2.0");
    const fs::path second = LayOut({{"Zendral.exe", "v2"}, {"readme.txt", "same"}, {"data/prices.csv", "p1"},
                                    {"data/new.csv", "new"}},
                                   "2.1", first);
    EXPECT_EQ(ManifestOf(second),
              "2.1\r\nZendral 2.1\r\n"
              "Zendral.exe\r\n2.1\r\n"
              "data\\new.csv\r\n2.1\r\n"
              "data\\prices.csv\r\n2.0\r\n"
              "readme.txt\r\n2.0\r\n"
              "end\r\n0\r\n");
    EXPECT_NE(report.str().find("dropped old.txt"), std::string::npos) << report.str();

    // A file keeps the release it last changed in, across releases; a file changed back
    // to an older content is still a change.
    const fs::path third = LayOut({{"Zendral.exe", "v2"}, {"readme.txt", "same"}, {"data/prices.csv", "p1"},
                                   {"data/new.csv", "new"}, {"old.txt", "gone next"}},
                                  "3", second);
    // old.txt has the bytes it had in 2.0, yet gets 3, because the comparison is with release 2.1,
    // which did not have it. Zendral.exe stays at 2.1, where it last changed.
    EXPECT_EQ(ManifestOf(third),
              "3\r\nZendral 3\r\n"
              "Zendral.exe\r\n2.1\r\n"
              "data\\new.csv\r\n2.1\r\n"
              "data\\prices.csv\r\n2.0\r\n"
              "old.txt\r\n3\r\n"
              "readme.txt\r\n2.0\r\n"
              "end\r\n0\r\n");
    // An unchanged file is still present in full: each server folder is complete without the
    // earlier one.
    EXPECT_EQ(Get(third / "files" / "updates" / "readme.txt"), "same");
}

// The product is the same in both releases, but the previous server tree was altered after it was
// made. Its manifest alone would suggest no change, so this shows that the bytes of the previous
// copy decide, and that a missing copy counts as a change.
TEST_F(ReleaseLayout, AFileWhosePreviousCopyDiffersIsChanged) {
    const fs::path first = LayOut({{"a.txt", "one"}, {"b.txt", "two"}}, "1");
    Put(first / "files" / "updates" / "a.txt", "altered on the server");
    fs::remove(first / "files" / "updates" / "b.txt");
    const fs::path second = LayOut({{"a.txt", "one"}, {"b.txt", "two"}}, "2", first);
    EXPECT_EQ(ManifestOf(second), "2\r\nZendral 2\r\na.txt\r\n2\r\nb.txt\r\n2\r\nend\r\n0\r\n");
}

// The closing pair is named "end" as well, so a reader stopping at that name would lose the
// product file and x.bin after it. The file's entry carries release 5, the closing one 0.
TEST_F(ReleaseLayout, TheTrailingEntryIsTheOnlyOneNeverHandled) {
    const fs::path server = LayOut({{"end", "a product file named like the trailing entry"}, {"x.bin", "x"}}, "5");
    MemoryByteSource source(ManifestOf(server));
    const ManifestContents contents = ReadManifestContents(source);
    EXPECT_EQ(contents.release, "5");
    EXPECT_EQ(contents.handled, (std::vector<ManifestEntry>{{"end", "5"}, {"x.bin", "5"}}));
}

TEST_F(ReleaseLayout, LeavesOutTheUtilitysOwnManifest) {
    const fs::path server = LayOut({{"Version.txt", "2.0\r\n"}, {"a.txt", "a"}}, "2.0");
    // The product's own Version.txt is left out of the list without making the release fail; the
    // report tells the publisher.
    EXPECT_EQ(ManifestOf(server), "2.0\r\nZendral 2.0\r\na.txt\r\n2.0\r\nend\r\n0\r\n");
    EXPECT_NE(report.str().find("Version.txt: the utility keeps its manifest under that name"), std::string::npos)
        << report.str();
}

TEST_F(ReleaseLayout, WarnsOfAFolderThePreviousReleaseDidNotHave) {
    const fs::path first = LayOut({{"data/a.csv", "a"}}, "1");
    LayOut({{"data/a.csv", "a"}, {"data/b.csv", "b"}}, "2", first);
    // The report has gathered both layouts so far, so this also covers the first release, which
    // has no previous one to compare folders with.
    EXPECT_EQ(report.str().find("warning"), std::string::npos) << report.str();
    // Compared with release 1 again, not 2, and maps is a folder that release lacks.
    LayOut({{"data/a.csv", "a"}, {"maps/b.csv", "b"}}, "3", first);
    EXPECT_NE(report.str().find("warning: maps\\b.csv"), std::string::npos) << report.str();
}

// Each case must throw and leave no out folder. The cases share one, so a folder left by one of
// them would show up in those after it.
TEST_F(ReleaseLayout, RefusesWhatCannotBeAReleaseAndWritesNothing) {
    const fs::path previous = LayOut({{"a.txt", "a"}}, "2.0");
    // `withPrevious` is set for the cases about release order, which need the 2.0 tree to compare
    // with; the others are refused for what they are.
    const struct {
        const char* why;
        std::map<std::string, std::string> product;
        std::string release;
        std::string notes;
        bool withPrevious;
    } cases[] = {
        {"the same release again", {{"a.txt", "b"}}, "2.0", "", true},
        {"an older release", {{"a.txt", "b"}}, "1.9", "", true},
        {"2.10 is older than 2.9 read as a number", {{"a.txt", "b"}}, "1.10", "", true},
        {"not a release number", {{"a.txt", "b"}}, "2.1.1", "", false},
        {"no release number", {{"a.txt", "b"}}, "", "", false},
        {"notes over two lines", {{"a.txt", "b"}}, "3", "one\r\ntwo", false},
        {"a name the code page lacks", {{"\xD1\x84.txt", "b"}}, "3", "", false},
        {"two names that are one on Windows", {{"A.txt", "a"}, {"a.txt", "b"}}, "3", "", false},
        {"a control character in a name", {{"a\tb.txt", "a"}}, "3", "", false},
        {"a backslash in a name", {{"back\\slash.txt", "a"}}, "3", "", false},
        {"a colon in a name", {{"a:b.txt", "a"}}, "3", "", false},
        {"a question mark in a name", {{"what?.txt", "a"}}, "3", "", false},
        {"a name Windows trims", {{"data./a.txt", "a"}}, "3", "", false},
        {"a device name", {{"data/Nul.txt", "a"}}, "3", "", false},
    };
    for (const auto& c : cases) {
        const fs::path productFolder = scratch / "refused-product";
        // Without this, a bad name from an earlier case would still be there and cause the refusal
        // in place of the one being tested.
        fs::remove_all(productFolder);
        for (const auto& [name, bytes] : c.product) Put(productFolder / name, bytes);
        ReleaseOptions options;
        options.product = productFolder;
        options.out = scratch / "refused";
        if (c.withPrevious) options.previous = previous;
        options.release = c.release;
        options.notes = c.notes;
        EXPECT_THROW(LayOutRelease(options, codePage, report), std::runtime_error) << c.why;
        EXPECT_FALSE(fs::exists(options.out)) << c.why;
    }
}

TEST_F(ReleaseLayout, RefusesAnOutFolderInUseAndLinksInTheProduct) {
    const fs::path used = LayOut({{"a.txt", "a"}}, "1");
    // LayOut has already filled product-1, so the product is good and the folder in use is the one
    // thing to object to.
    ReleaseOptions options;
    options.product = scratch / "product-1";
    options.out = used;
    options.release = "2";
    EXPECT_THROW(LayOutRelease(options, codePage, report), std::runtime_error);

    // Following the link would publish a file from outside the product folder.
    fs::create_symlink("/etc/passwd", scratch / "product-1" / "link.txt");
    // A fresh out folder, so that this refusal can only be about the link.
    options.out = scratch / "linked";
    EXPECT_THROW(LayOutRelease(options, codePage, report), std::runtime_error);
    EXPECT_FALSE(fs::exists(options.out));
}

TEST(KeyFiles, PublicKeyFileReadsBack) {
    PublicKeyPoint key{};
    // Differing bytes, so that swapped or shifted ones would show when the key is read back.
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(255 - i);
    const std::string text = FormatPublicKeyFile(key);
    // The first 20 characters are the heading, then come a line break and 04, the mark of an
    // uncompressed point. The key's own first byte is 255, so the 04 is added by the format and
    // must be taken off in parsing.
    EXPECT_EQ(text.substr(0, 23), "zendral-public-key 1\n04");
    EXPECT_EQ(ParsePublicKeyFile(text), key);
    // In turn: one character short, one too many, another version in the heading with the rest
    // intact, a letter that is no hex digit amid the digits, and an empty file.
    for (const std::string& bad : {text.substr(0, text.size() - 1), text + "\n", "zendral-public-key 2" + text.substr(20),
                                   text.substr(0, 30) + "G" + text.substr(31), std::string()})
        EXPECT_THROW(ParsePublicKeyFile(bad), std::runtime_error);
}

TEST(Tool, KeygenWritesAKeyPairOnlyItsOwnerCanRead) {
    ScratchFolder scratch;
    const ToolRun run = RunTool({"keygen", (scratch / "release.key").string(), (scratch / "release.pub").string()});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // The word `struct` is needed, because a function named stat hides the type.
    struct stat info {};
    ASSERT_EQ(::stat((scratch / "release.key").c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also holds. 0600 leaves reading and writing
    // to the owner and nothing to group or others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const PrivateKey key = LoadPrivateKey(scratch / "release.key");
    const PublicKeyPoint point = ParsePublicKeyFile(Get(scratch / "release.pub"));
    // Shows that the two files are a pair: the point derived from the private key is the one in
    // the public file.
    EXPECT_EQ(PublicPointOf(key.get()), point);
    OpenSslCrypto crypto;
    const KeyId id = KeyIdOf(point, crypto);
    EXPECT_NE(run.output.find(ToHex(id.data(), id.size())), std::string::npos) << run.output;

    // An existing key is never replaced.
    const std::string before = Get(scratch / "release.key");
    EXPECT_NE(RunTool({"keygen", (scratch / "release.key").string(), (scratch / "other.pub").string()}).exitCode, 0);
    EXPECT_EQ(Get(scratch / "release.key"), before);
    // A public file written before the refusal would match no private key on disk, so a failed run
    // must leave none.
    EXPECT_FALSE(fs::exists(scratch / "other.pub"));
}

}  // namespace
}  // namespace zendral::publish::test
