/*
 * Checks which entries of a manifest are handled: a release line and a notes line come first, then
 * pairs of name and release. An entry is handled only if the manifest goes on after its release
 * line, so the last pair is left out, and a closing pair such as "end" and "0" keeps the real ones
 * in. ReadManifestContents collects the entries along with release and notes, while
 * ForEachHandledEntry passes them to a callback from a reader that is already past the release
 * line.
 */
#include "ManifestEntries.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zendral {
namespace {

using namespace std::string_literals;

TEST(ManifestEntries, GivesTheEntriesTheFetchPassHandles) {
    const struct {
        const char* why;
        std::string bytes;
        std::vector<ManifestEntry> handled;
    } cases[] = {
        {"the sample release",
         "2.1\r\nnotes\r\nZendral.exe\r\n2.1\r\ndata\\prices.csv\r\n1.0\r\nend\r\n0\r\n",
         {{"Zendral.exe", "2.1"}, {"data\\prices.csv", "1.0"}}},
        {"one entry: never handled", "2.1\r\nnotes\r\na.txt\r\n2.1\r\n", {}},
        {"six lines", "2\nn\na\n2\nb\n2\n", {{"a", "2"}}},
        {"six lines and an empty one", "2\nn\na\n2\nb\n2\n\n", {{"a", "2"}, {"b", "2"}}},
        {"the last line unterminated", "2\nn\na\n2\nb\n2", {{"a", "2"}}},
        {"Ctrl-Z ends the manifest", "2\nn\na\n2\nb\n2\n\x1A" "c\n2\n", {{"a", "2"}}},
        {"a name listed twice", "2\nn\na\n2\na\n1\nend\n0\n", {{"a", "2"}, {"a", "1"}}},
        {"bytes kept as they are", "2\nn\ncaf\xE9\0 x\r\n 2.0 \r\nend\n0\n"s, {{"caf\xE9\0 x"s, " 2.0 "}}},
        {"empty", "", {}},
    };
    for (const auto& c : cases) {
        MemoryByteSource source(c.bytes);
        EXPECT_EQ(ReadManifestContents(source).handled, c.handled) << c.why;
    }
}

TEST(ManifestEntries, KeepsTheReleaseAndNotes) {
    MemoryByteSource source("2.1\r\nZendral 2.1 - sample\r\na\r\n2\r\nend\r\n0\r\n");
    const ManifestContents contents = ReadManifestContents(source);
    EXPECT_EQ(contents.release, "2.1");
    EXPECT_EQ(contents.notes, "Zendral 2.1 - sample");
}

using Entries = std::vector<std::pair<std::string, std::string>>;

Entries HandledEntries(const std::string& manifest) {
    MemoryByteSource source(manifest);
    LineReader lines(source);
    // Takes the release line; ForEachHandledEntry skips the notes line itself, so without this
    // read the names and releases would be paired one line off.
    lines.ReadLine();
    Entries handled;
    ForEachHandledEntry(lines, [&](const std::string& name, const std::string& release) {
        handled.emplace_back(name, release);
    });
    return handled;
}

TEST(ForEachHandledEntry, HandlesEveryEntryButTheLast) {
    // Ends right after the release of b.dll, so only a.dll is handled; any further line, even an
    // empty one, brings b.dll in. With three empty lines the first two form an entry that is
    // handled because the third follows, and the third starts one that is not.
    const std::string six = "2.0\r\nfree\r\na.dll\r\n2.0\r\nb.dll\r\n2.0\r\n";
    const struct {
        const char* what;
        std::string manifest;
        Entries handled;
    } cases[] = {
        {"release line only", "2.0\r\n", {}},
        {"one entry", "2.0\r\nfree\r\na.dll\r\n2.0\r\n", {}},
        {"one entry, no final line break", "2.0\r\nfree\r\na.dll\r\n2.0", {}},
        {"two entries", six, {{"a.dll", "2.0"}}},
        {"two entries and one more line", six + "x\r\n", {{"a.dll", "2.0"}, {"b.dll", "2.0"}}},
        {"two entries and an empty line", six + "\r\n", {{"a.dll", "2.0"}, {"b.dll", "2.0"}}},
        // Two more empty lines make an entry of empty lines, which is handled too.
        {"two entries and three empty lines", six + "\r\n\r\n\r\n", {{"a.dll", "2.0"}, {"b.dll", "2.0"}, {"", ""}}},
        {"a zero byte stays in the name", std::string("2\nf\na\0b\n3\nend\n0\n", 16), {{std::string("a\0b", 3), "3"}}},
        {"Ctrl-Z ends the manifest", "2\nf\na\n3\nb\n3\n\x1A" "c\n3\nd\n3\n", {{"a", "3"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(HandledEntries(c.manifest), c.handled) << c.what;
}

}  // namespace
}  // namespace zendral
