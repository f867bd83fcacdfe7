/*
 * Checks how release numbers are read from text and compared by value. One table gives each text
 * with its result under a point and under a comma, and ExpectReads turns a missing result into an
 * expected EConvertError. A second table feeds pairs to IsNewer, where 2.10 has the value 2.1 and
 * is therefore not newer than 2.9.
 */
#include "ReleaseNumber.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "Errors.h"

namespace zendral {
namespace {

struct NumberCase {
    const wchar_t* text;
    std::optional<long double> withPoint;  // value under ".", nothing when not a number
    std::optional<long double> withComma;  // value under ","
};

// Blanks around a number are dropped, but a tab is not, and a sign must touch its digits. An
// exponent mark without digits counts as no exponent, so 1E reads as 1, while a lone decimal
// symbol reads as 0.
const NumberCase kNumbers[] = {
    {L"2.1", 2.1L, std::nullopt},
    {L"2,1", std::nullopt, 2.1L},
    {L"  2.5  ", 2.5L, std::nullopt},
    {L"3", 3.0L, 3.0L},
    {L"02", 2.0L, 2.0L},
    {L"+4", 4.0L, 4.0L},
    {L"-4", -4.0L, -4.0L},
    {L"1E", 1.0L, 1.0L},
    {L"1e+", 1.0L, 1.0L},
    {L"1E2", 100.0L, 100.0L},
    {L"25E-1", 2.5L, 2.5L},
    {L".", 0.0L, std::nullopt},
    {L",", std::nullopt, 0.0L},
    {L"5.", 5.0L, std::nullopt},
    {L".5", 0.5L, std::nullopt},
    {L"", std::nullopt, std::nullopt},
    {L"   ", std::nullopt, std::nullopt},
    {L"2.5\t", std::nullopt, std::nullopt},
    {L"\t2.5", std::nullopt, std::nullopt},
    {L"2.0.1", std::nullopt, std::nullopt},
    {L"2,0,1", std::nullopt, std::nullopt},
    {L"1,000.5", std::nullopt, std::nullopt},
    {L"+ 1", std::nullopt, std::nullopt},
    {L"+", std::nullopt, std::nullopt},
    {L"E5", std::nullopt, std::nullopt},
    {L"1E5x", std::nullopt, std::nullopt},
    {L"1 2", std::nullopt, std::nullopt},
    {L"INF", std::nullopt, std::nullopt},
    {L"NAN", std::nullopt, std::nullopt},
    {L"0x10", std::nullopt, std::nullopt},
    {L"1E99999", std::nullopt, std::nullopt},
    {L"\xFEFF" L"2.1", std::nullopt, std::nullopt},  // a byte-order mark is not a blank
};

class ReleaseNumberCases : public ::testing::TestWithParam<NumberCase> {};

void ExpectReads(const wchar_t* text, wchar_t symbol, std::optional<long double> expected) {
    SCOPED_TRACE(std::string("symbol '") + static_cast<char>(symbol) + "'");
    if (expected) {
        EXPECT_EQ(ReadReleaseNumber(text, symbol), *expected);
    } else {
        EXPECT_THROW(ReadReleaseNumber(text, symbol), EConvertError);
    }
}

TEST_P(ReleaseNumberCases, ReadsUnderEitherDecimalSymbol) {
    ExpectReads(GetParam().text, L'.', GetParam().withPoint);
    ExpectReads(GetParam().text, L',', GetParam().withComma);
}

// Test names may hold only letters, digits and underscores, so each case is named by its
// zero-based row instead of its text. Case0 is 2.1; a row put in the middle renames those after
// it.
INSTANTIATE_TEST_SUITE_P(Texts, ReleaseNumberCases, ::testing::ValuesIn(kNumbers),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

struct OrderCase {
    const wchar_t* candidate;
    const wchar_t* than;
    bool newer;
};

// Near 2 a double moves in steps of about 4.4e-16, so the 1e-16 in the last row would round away
// and the two sides would look equal.
const OrderCase kOrder[] = {
    {L"3", L"2.99", true},
    {L"2.9", L"2.10", true},
    {L"2.10", L"2.9", false},
    {L"2.1", L"2.10", false},   // equal values are not newer
    {L"2.100", L"02.1", false},
    {L" 2.1", L"2.1 ", false},
    {L"2.2", L"2.1", true},
    {L"2.0", L"2.1", false},
    {L"2.0000000000000001", L"2", true},  // beyond double precision, within extended
};

TEST(ReleaseNumber, ComparesAsDecimalNumbers) {
    for (const OrderCase& c : kOrder) {
        SCOPED_TRACE(testing::Message() << "candidate " << c.candidate << " than " << c.than);
        EXPECT_EQ(IsNewer(c.candidate, c.than, L'.'), c.newer);
    }
}

TEST(ReleaseNumber, SameValueHoweverWritten) {
    const long double base = ReadReleaseNumber(L"2.1", L'.');
    // EXPECT_EQ allows no tolerance, so 21E-1 and 0.21e1 have to land on the very same long double
    // as 2.1.
    for (const wchar_t* text : {L"2.10", L"2.100", L"02.1", L" 2.1", L"2.1 ", L"21E-1", L"0.21e1"})
        EXPECT_EQ(ReadReleaseNumber(text, L'.'), base) << text;
}

TEST(ReleaseNumber, EitherSideNotANumberEndsTheComparison) {
    EXPECT_THROW(IsNewer(L"x", L"2", L'.'), EConvertError);
    EXPECT_THROW(IsNewer(L"2", L"", L'.'), EConvertError);
}

}  // namespace
}  // namespace zendral
