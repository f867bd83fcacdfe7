/*
 * Checks the text form of a delta index in both directions. A fixed sample list is written out and
 * parsed back to equality, the file path derived from an entry is compared with one built by hand,
 * and a table of malformed texts must each make the parser throw EDeltaIndexError. The refusal
 * table leans on one line that is first shown to parse, so a throw there points at the edit made
 * to it.
 */
#include "DeltaIndex.h"

#include <gtest/gtest.h>

#include <string>

#include "Hex.h"
#include <vector>

namespace zendral {
namespace {

// Byte i is seed + 3 * i, so DigestOf(1) begins 1, 4, 7. Two different seeds differ in every
// position, so a digest read into the wrong field breaks equality.
Sha256Digest DigestOf(std::uint8_t seed) {
    Sha256Digest digest{};
    for (std::size_t i = 0; i < digest.size(); ++i) digest[i] = static_cast<std::uint8_t>(seed + 3 * i);
    return digest;
}

// The first two entries share name and result and differ in the reference, which the index must
// allow. The third holds a blank and the byte E9 in its name, and its delta is exactly as large as
// its result, 12 and 12, the upper limit.
std::vector<DeltaEntry> Sample() {
    return {
        {"Zendral.exe", 4'000'000, DigestOf(1), 4'001'000, DigestOf(2), 900, DigestOf(3)},
        {"Zendral.exe", 3'999'000, DigestOf(4), 4'001'000, DigestOf(2), 1'500, DigestOf(5)},
        {"data\\caf\xE9 menu.dll", 10, DigestOf(6), 12, DigestOf(7), 12, DigestOf(8)},
    };
}

TEST(DeltaIndex, ReadsBackWhatItWrites) {
    const std::string text = FormatDeltaIndex(Sample());
    EXPECT_EQ(ParseDeltaIndex(text), Sample());
    // The header alone is a valid index with no entries, unlike the empty text refused below.
    EXPECT_EQ(ParseDeltaIndex("zendral-deltas 1\n"), std::vector<DeltaEntry>{});
    // The round trip would also pass if writer and parser shared some other spelling, so the
    // written form is pinned here: the blank, which separates fields, becomes %20, and the
    // backslash stays.
    EXPECT_NE(text.find("\ndelta data\\caf%E9%20menu.dll 10 "), std::string::npos);
}

TEST(DeltaIndex, PathNamesBothFiles) {
    const DeltaEntry entry = Sample()[0];
    EXPECT_EQ(DeltaPathOf(entry), "deltas/" + ToHex(entry.refSha256.data(), 32) + "-" +
                                      ToHex(entry.resultSha256.data(), 32) + ".zst");
}

// Everything but the one spelling the writer gives, within the bounds, is refused whole.
TEST(DeltaIndex, RefusesHostileText) {
    const std::string h(64, 'a');
    const std::string header = "zendral-deltas 1\n";
    const std::string good = "delta a.dll 10 " + h + " 20 " + h + " 5 " + h + "\n";
    // Were this line refused, the cases below could throw for a reason other than their own, so
    // the test stops here.
    ASSERT_NO_THROW(ParseDeltaIndex(header + good));
    struct Case {
        const char* what;
        std::string text;
    };
    // One byte past the largest size allowed, used for the reference and for the result in turn.
    const std::string big = std::to_string(delta_limits::MaxFileBytes + 1);
    const std::vector<Case> cases = {
        {"empty", ""},
        {"an HTML error page", "<html><body>Not Found</body></html>\n"},
        {"another version", "zendral-deltas 2\n" + good},
        {"no line end at the end", header + good.substr(0, good.size() - 1)},
        {"CR LF", "zendral-deltas 1\r\n" + good},
        {"an empty line", header + "\n" + good},
        {"another keyword", header + "patch a.dll 10 " + h + " 20 " + h + " 5 " + h + "\n"},
        {"a field missing", header + "delta a.dll 10 " + h + " 20 " + h + " 5\n"},
        {"a field more", header + "delta a.dll 10 " + h + " 20 " + h + " 5 " + h + " x\n"},
        {"two blanks", header + "delta a.dll  10 " + h + " 20 " + h + " 5 " + h + "\n"},
        {"a tab", header + "delta a.dll\t10 " + h + " 20 " + h + " 5 " + h + "\n"},
        {"a leading zero", header + "delta a.dll 010 " + h + " 20 " + h + " 5 " + h + "\n"},
        {"a negative size", header + "delta a.dll -10 " + h + " 20 " + h + " 5 " + h + "\n"},
        {"a size past 64 bits", header + "delta a.dll 18446744073709551616 " + h + " 20 " + h + " 5 " + h + "\n"},
        {"an empty reference", header + "delta a.dll 0 " + h + " 20 " + h + " 5 " + h + "\n"},
        {"an empty delta", header + "delta a.dll 10 " + h + " 20 " + h + " 0 " + h + "\n"},
        {"a reference too large to decode against",
         header + "delta a.dll " + big + " " + h + " 20 " + h + " 5 " + h + "\n"},
        {"a result too large to decode", header + "delta a.dll 10 " + h + " " + big + " " + h + " 5 " + h + "\n"},
        {"a delta larger than its result", header + "delta a.dll 10 " + h + " 20 " + h + " 21 " + h + "\n"},
        {"upper-case hex", header + "delta a.dll 10 " + std::string(64, 'A') + " 20 " + h + " 5 " + h + "\n"},
        {"a short hash", header + "delta a.dll 10 " + h.substr(1) + " 20 " + h + " 5 " + h + "\n"},
        {"a name with a raw blank byte escaped wrongly", header + "delta a%2.dll 10 " + h + " 20 " + h + " 5 " + h + "\n"},
        {"a lower-case escape", header + "delta a%e9.dll 10 " + h + " 20 " + h + " 5 " + h + "\n"},
        {"an empty name", header + "delta  10 " + h + " 20 " + h + " 5 " + h + "\n"},
        {"a name and reference twice", header + good + good},
        {"a NUL byte", header + good + std::string("\0", 1) + "\n"},
        {"longer than the bound", header + good + std::string(delta_limits::MaxIndexText, 'x') + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_THROW(ParseDeltaIndex(c.text), EDeltaIndexError);
    }
}

}  // namespace
}  // namespace zendral
