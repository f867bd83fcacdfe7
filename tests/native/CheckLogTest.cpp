/*
 * Checks the text of the check log in two steps: CheckLogLine turns an entry into one
 * tab-separated line ending in CRLF, and AppendTrimmed adds such a line to the log while holding
 * it to a size limit. Both work on strings, so no file is touched. The entries share one fixed
 * time, which lets the expected lines be written out in full. The last test chains the two
 * functions over thousands of entries.
 */
#include "CheckLog.h"

#include <gtest/gtest.h>

#include <string>

namespace zendral {
namespace {

const UtcTime kWhen{2025, 3, 7, 9, 5, 0};

// An empty field is written as "-", so the number of tabs stays the same. Control characters
// become one space each, which is why "\r\n" leaves two spaces, while UTF-8 bytes pass through
// unchanged.
TEST(CheckLogLine, HoldsFiveFieldsOnOneLine) {
    const struct {
        const char* name;
        CheckLogEntry entry;
        std::string line;
    } cases[] = {
        {"Failure",
         {kWhen, "1.0", "2.0", "Sorry could not connect", "the body ended after 10 of 300000 bytes"},
         "2025-03-07T09:05:00Z\tinstalled 1.0\tserver 2.0\tSorry could not connect\t"
         "the body ended after 10 of 300000 bytes\r\n"},
        {"NothingKnown", {kWhen, "", "", "up to date", ""}, "2025-03-07T09:05:00Z\tinstalled -\tserver -\tup to date\t-\r\n"},
        // A server's release line, and a reason from the system, may hold anything.
        {"ControlCharacters",
         {kWhen, "1.0", "2.0\tfake\r\n2099-01-01T00:00:00Z", "updated", "a\nb\x7F"},
         "2025-03-07T09:05:00Z\tinstalled 1.0\tserver 2.0 fake  2099-01-01T00:00:00Z\tupdated\ta b \r\n"},
        {"Utf8", {kWhen, "1.0", "2.0", "updated", "caf\xC3\xA9"}, "2025-03-07T09:05:00Z\tinstalled 1.0\tserver 2.0\tupdated\tcaf\xC3\xA9\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(CheckLogLine(c.entry), c.line) << c.name;
}

// The two-byte character begins at offset 255 and would end at 257. A cut at 256 would leave half
// of it, so the cut falls back to 255 and "..." follows.
TEST(CheckLogLine, CutsALongFieldAtAWholeCharacter) {
    // 255 ASCII bytes, then a two-byte character across the limit.
    const std::string release = std::string(kCheckLogFieldLimit - 1, '9') + "\xC3\xA9" + std::string(1000, '9');
    const std::string line = CheckLogLine({kWhen, "1.0", release, "updated", ""});
    EXPECT_NE(line.find("\tserver " + std::string(kCheckLogFieldLimit - 1, '9') + "...\t"), std::string::npos) << line;
    EXPECT_LT(line.size(), 2 * kCheckLogFieldLimit);
}

// Each old line here is 5 bytes with its CRLF, so two and the new one make 15: limit 15 keeps
// them, limit 14 drops a whole line and leaves 10. A torn last line gets its CRLF before anything
// is counted. The new line is kept whole even when it exceeds the limit by itself.
TEST(AppendTrimmed, DropsTheOldestWholeLinesPastTheLimit) {
    const struct {
        const char* name;
        std::string log;
        std::string line;
        std::size_t limit;
        std::string expected;
    } cases[] = {
        {"Empty", "", "new\r\n", 20, "new\r\n"},
        {"Appended", "one\r\ntwo\r\n", "new\r\n", 20, "one\r\ntwo\r\nnew\r\n"},
        {"ExactlyAtTheLimit", "one\r\ntwo\r\n", "new\r\n", 15, "one\r\ntwo\r\nnew\r\n"},
        {"OneByteOver", "one\r\ntwo\r\n", "new\r\n", 14, "two\r\nnew\r\n"},
        {"SeveralLinesGo", "1\r\n22\r\n333\r\n4444\r\n", "new\r\n", 12, "4444\r\nnew\r\n"},
        {"TornLastLineEndedFirst", "one\r\ntw", "new\r\n", 20, "one\r\ntw\r\nnew\r\n"},
        {"TornLineDropped", "one\r\ntw", "new\r\n", 10, "tw\r\nnew\r\n"},
        {"NoLineBreakAtAll", std::string(100, 'x'), "new\r\n", 20, "new\r\n"},
        {"LongerThanTheLimitItself", "one\r\n", "a new line\r\n", 6, "a new line\r\n"},
    };
    for (const auto& c : cases) {
        const std::string result = AppendTrimmed(c.log, c.line, c.limit);
        EXPECT_EQ(result, c.expected) << c.name;
    }
}

TEST(AppendTrimmed, StaysWithinTheLimitOverManyChecks) {
    std::string log;
    for (int i = 0; i < 3000; ++i) {
        log = AppendTrimmed(log, CheckLogLine({kWhen, "1.0", std::to_string(i), "up to date", ""}));
        // ASSERT stops at the first breach, where EXPECT could repeat the failure thousands of
        // times.
        ASSERT_LE(log.size(), kCheckLogLimit);
    }
    // Whole lines only, the newest last.
    EXPECT_EQ(log.rfind("2025-", 0), 0u);
    EXPECT_NE(log.find("\tserver 2999\t"), std::string::npos);
    // The first entry being gone proves that trimming took place, so the limit check in the loop
    // was put to use.
    EXPECT_EQ(log.find("\tserver 0\t"), std::string::npos);
    // A line here is about 61 bytes, so dropping no more than needed leaves the log less than 100
    // bytes short of its limit.
    EXPECT_GT(log.size(), kCheckLogLimit - 100);
}

}  // namespace
}  // namespace zendral
