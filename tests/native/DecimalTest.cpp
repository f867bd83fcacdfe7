/*
 * Pins down how decimal text becomes a 64-bit number. ReadDecimal names the fault it met and takes
 * a rule for leading zeros, while ParseDecimal answers with a value or nothing. The cases sit at
 * the edges: the largest 64-bit value and the one above it, signs, blanks and empty text.
 */
#include "Decimal.h"

#include <gtest/gtest.h>

namespace zendral {
namespace {

// A single "0" is no leading zero. Size is judged by value and not by length, so a long run of
// allowed zeros before the largest value still reads. With a letter at the end, 19 digits still
// fit and the letter is the fault; the 20th digit of 18446744073709551616 overflows before its
// letter is reached.
TEST(ReadDecimal, FaultsInTheirOrder) {
    constexpr auto Allowed = LeadingZeros::Allowed;
    constexpr auto Refused = LeadingZeros::Refused;
    const struct {
        const char* text;
        LeadingZeros zeros;
        DecimalFault fault;
        std::uint64_t value;
    } cases[] = {
        {"0", Refused, DecimalFault::None, 0},
        {"7", Refused, DecimalFault::None, 7},
        {"18446744073709551615", Refused, DecimalFault::None, UINT64_MAX},
        {"007", Allowed, DecimalFault::None, 7},
        {"00", Allowed, DecimalFault::None, 0},
        {"007", Refused, DecimalFault::LeadingZero, 0},
        {"00", Refused, DecimalFault::LeadingZero, 0},
        {"", Allowed, DecimalFault::Empty, 0},
        {"", Refused, DecimalFault::Empty, 0},
        // A leading zero is found before what follows it.
        {"0x10", Refused, DecimalFault::LeadingZero, 0},
        {"0x10", Allowed, DecimalFault::NotDigit, 0},
        {"+1", Refused, DecimalFault::NotDigit, 0},
        {"-1", Allowed, DecimalFault::NotDigit, 0},
        {"1 ", Refused, DecimalFault::NotDigit, 0},
        {" 1", Allowed, DecimalFault::NotDigit, 0},
        {"1.0", Refused, DecimalFault::NotDigit, 0},
        {"18446744073709551616", Refused, DecimalFault::TooLarge, 0},
        {"99999999999999999999", Allowed, DecimalFault::TooLarge, 0},
        {"000000000000000000000018446744073709551615", Allowed, DecimalFault::None, UINT64_MAX},
        // Digits are read in order: the first fault met is the one told.
        {"1844674407370955161a", Refused, DecimalFault::NotDigit, 0},
        {"18446744073709551616a", Allowed, DecimalFault::TooLarge, 0},
    };
    for (const auto& c : cases) {
        const DecimalNumber number = ReadDecimal(c.text, c.zeros);
        EXPECT_EQ(number.fault, c.fault) << c.text;
        // The value is compared only on success; the 0 in the faulty rows is filler and promises
        // nothing about the field after a fault.
        if (c.fault == DecimalFault::None) {
            EXPECT_EQ(number.value, c.value) << c.text;
        }
    }
}

TEST(ParseDecimal, DigitsOnlyWithinSixtyFourBits) {
    // An empty optional does not equal 0u, so this also tells a zero that was read from a refusal.
    EXPECT_EQ(ParseDecimal("0"), 0u);
    EXPECT_EQ(ParseDecimal("18446744073709551615"), UINT64_MAX);
    for (const char* text : {"", "18446744073709551616", "+1", "-1", " 1", "1 ", "0x10", "1.0"})
        EXPECT_FALSE(ParseDecimal(text)) << text;
}

}  // namespace
}  // namespace zendral
