/*
 * Checks hex text both ways, for byte arrays and for 64-bit numbers. What is written must read
 * back to the same value, and the reader must refuse texts of another length, letter case or
 * alphabet, so a value has one accepted spelling per case.
 */
#include "Hex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zendral {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The pair 0F F0 gives 0ff0; with the halves swapped it would give f00f.
TEST(Hex, WritesTwoDigitsAByteHighHalfFirst) {
    const struct {
        Bytes bytes;
        HexCase letters;
        std::string hex;
    } cases[] = {
        {{}, HexCase::Lower, ""},
        {{0x00}, HexCase::Lower, "00"},
        {{0x0F, 0xF0}, HexCase::Lower, "0ff0"},
        {{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}, HexCase::Lower, "0123456789abcdef"},
        {{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}, HexCase::Upper, "0123456789ABCDEF"},
        {{0xFF}, HexCase::Upper, "FF"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ToHex(c.bytes.data(), c.bytes.size(), c.letters), c.hex);
        // The reader is told the size in bytes, not digits. The empty row must succeed with size
        // 0.
        Bytes back(c.bytes.size());
        EXPECT_TRUE(FromHex(c.hex, back.data(), back.size(), c.letters)) << c.hex;
        EXPECT_EQ(back, c.bytes) << c.hex;
    }
}

// The text must hold exactly twice as many digits as the size in bytes, so 0ff0 is refused for
// size 1.
TEST(Hex, ReadsOnlyTheExactLengthInOneCase) {
    const struct {
        const char* hex;
        std::size_t size;
        HexCase letters;
    } refused[] = {
        {"0ff", 2, HexCase::Lower},   // a digit short
        {"0ff00", 2, HexCase::Lower},  // a digit over
        {"0ff0", 1, HexCase::Lower},
        {"", 1, HexCase::Lower},
        {"0FF0", 2, HexCase::Lower},  // the other case
        {"0Ff0", 2, HexCase::Lower},
        {"0ff0", 2, HexCase::Upper},
        {"0g", 1, HexCase::Lower},
        {"0G", 1, HexCase::Upper},
        {"0:", 1, HexCase::Lower},  // the character after '9'
        {"0`", 1, HexCase::Lower},  // before 'a'
        {"0@", 1, HexCase::Upper},  // before 'A'
        {" f", 1, HexCase::Lower},
        {"+f", 1, HexCase::Lower},
        {"x0", 1, HexCase::Lower},
    };
    for (const auto& c : refused) {
        Bytes bytes(c.size);
        EXPECT_FALSE(FromHex(c.hex, bytes.data(), bytes.size(), c.letters)) << c.hex;
    }
    // The extra parentheses keep the commas of the array type and its values from splitting the
    // macro's arguments.
    EXPECT_EQ(ArrayFromHex<2>("beef"), (std::array<std::uint8_t, 2>{0xBE, 0xEF}));
    // Without a case argument only lower-case letters are read.
    EXPECT_FALSE(ArrayFromHex<2>("BEEF"));
    EXPECT_EQ(ArrayFromHex<2>("BEEF", HexCase::Upper), (std::array<std::uint8_t, 2>{0xBE, 0xEF}));
}

TEST(Hex, NumbersAreSixteenLowerCaseDigits) {
    const struct {
        std::uint64_t value;
        const char* hex;
    } cases[] = {
        {0, "0000000000000000"},
        {1, "0000000000000001"},
        {0x0123456789ABCDEF, "0123456789abcdef"},
        {0xFEDCBA9876543210, "fedcba9876543210"},
        {UINT64_MAX, "ffffffffffffffff"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Uint64ToHex(c.value), c.hex);
        EXPECT_EQ(Uint64FromHex(c.hex), c.value) << c.hex;
    }
    // The last four texts are sixteen characters long, so the length check alone would let them
    // through. A blank, a sign and 0x are also things strtoull would accept.
    for (const char* text : {"", "1", "000000000000001", "00000000000000001", "FFFFFFFFFFFFFFFF",
                             "0x00000000000001", " 000000000000001", "-000000000000001", "000000000000000g"})
        EXPECT_FALSE(Uint64FromHex(text)) << text;
}

}  // namespace
}  // namespace zendral
