/*
 * Checks how LineReader splits raw bytes into lines and when it reports the end. A table of inputs
 * is read through a source that hands out limited pieces, with several piece and buffer sizes, so
 * that the result cannot depend on where a read happens to stop. Before each line the end test is
 * asked, and reading on past the end has to keep giving empty lines.
 */
#include "LineReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zendral {
namespace {

// Hands out its bytes a few at a time, so lines cross buffer boundaries.
class MemorySource : public ByteSource {
public:
    MemorySource(std::string bytes, std::size_t chunk) : bytes_(std::move(bytes)), chunk_(chunk) {}
    std::size_t Read(char* buffer, std::size_t size) override {
        // The least of the room offered, the piece size and what is left; once all is handed out
        // this is 0, which tells the reader that the source has ended.
        const std::size_t n = std::min({size, chunk_, bytes_.size() - pos_});
        bytes_.copy(buffer, n, pos_);
        pos_ += n;
        return n;
    }

private:
    std::string bytes_;
    std::size_t chunk_;
    std::size_t pos_ = 0;
};

struct Step {
    bool atEndBefore;
    std::string line;
};

struct LinesCase {
    const char* name;
    std::string bytes;
    std::vector<Step> steps;  // for each read: the end test before it, then the line
};

using namespace std::string_literals;

// A Ctrl-Z counts as the end only while it is the next byte. In "a\n\x1A" "b" the end test is true
// after "a", the read then returns an empty line and passes over the Ctrl-Z, and "b" follows.
// Literals are split after \x1A because a following c or b would be taken into the escape.
const LinesCase kCases[] = {
    {"LineFeed", "2.1\nx\n", {{false, "2.1"}, {false, "x"}, {true, ""}}},
    {"CarriageReturnLineFeed", "2.1\r\nx\r\n", {{false, "2.1"}, {false, "x"}, {true, ""}}},
    {"LoneCarriageReturnIsDropped", "1.5\r2\r\nnext", {{false, "1.52"}, {false, "next"}, {true, ""}}},
    {"CarriageReturnOnlyFileIsOneLine", "a\rb\rc\r", {{false, "abc"}, {true, ""}}},
    {"CarriageReturnBeforeEndOfFile", "2.1\r", {{false, "2.1"}, {true, ""}}},
    {"NoFinalLineBreak", "2.1", {{false, "2.1"}, {true, ""}, {true, ""}, {true, ""}}},
    {"EmptyFile", "", {{true, ""}, {true, ""}}},
    {"EmptyLastLineIsNotTheEnd", "a\n\n", {{false, "a"}, {false, ""}, {true, ""}}},
    {"BlankLastLineIsNotTheEnd", "a\n ", {{false, "a"}, {false, " "}, {true, ""}}},
    {"ZeroBytesStay", "a\0b\n"s, {{false, "a\0b"s}, {true, ""}}},
    {"CtrlZAfterLastBreakIsTheEnd", "2.1\n\x1A", {{false, "2.1"}, {true, ""}, {true, ""}}},
    {"CtrlZMidLineEndsTheLineAndIsPassedOver", "ab\x1A" "cd\n", {{false, "ab"}, {false, "cd"}, {true, ""}}},
    {"CtrlZIsTheEndWhileItIsNext", "a\n\x1A" "b", {{false, "a"}, {true, ""}, {false, "b"}, {true, ""}}},
    {"Utf8ByteOrderMarkStays", "\xEF\xBB\xBF" "2.1\n", {{false, "\xEF\xBB\xBF" "2.1"}, {true, ""}}},
    {"Utf16IsReadByteByByte", "\xFF\xFE" "2\0.\0" "1\0\n\0"s, {{false, "\xFF\xFE" "2\0.\0" "1\0"s}, {false, "\0"s}, {true, ""}}},
};

class LineReaderCases : public ::testing::TestWithParam<LinesCase> {};

TEST_P(LineReaderCases, ReadsLinesAndEnd) {
    const LinesCase& c = GetParam();
    for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{4096}}) {
        for (std::size_t bufferSize : {std::size_t{1}, std::size_t{2}, std::size_t{64 * 1024}}) {
            MemorySource source(c.bytes, chunk);
            LineReader reader(source, bufferSize);
            for (std::size_t i = 0; i < c.steps.size(); ++i) {
                SCOPED_TRACE("read " + std::to_string(i) + ", chunk " + std::to_string(chunk) + ", buffer " +
                             std::to_string(bufferSize));
                // The end test must not use up input, since the read right after it still has to
                // return the full line.
                EXPECT_EQ(reader.AtEnd(), c.steps[i].atEndBefore);
                EXPECT_EQ(reader.ReadLine(), c.steps[i].line);
            }
        }
    }
}

// The case name becomes part of the test name, so it has to be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Manifests, LineReaderCases, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LineReader, LongLineLongerThanTheBufferComesBackWhole) {
    const std::string longLine(1'000'000, 'x');
    MemorySource source(longLine + "\r\nend", 65536);
    LineReader reader(source, 4096);
    EXPECT_EQ(reader.ReadLine(), longLine);
    EXPECT_EQ(reader.ReadLine(), "end");
    EXPECT_TRUE(reader.AtEnd());
}

}  // namespace
}  // namespace zendral
