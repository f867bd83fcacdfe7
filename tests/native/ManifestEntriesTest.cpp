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

}  // namespace
}  // namespace zendral
