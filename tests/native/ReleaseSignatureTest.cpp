/*
 * Checks the text form of a release signature in both directions: what is written must read back
 * equal, and a text that strays from the one accepted spelling must raise ESignatureError. The
 * text runs from a header line through one manifest line and the file lines to the signature
 * lines. All before the first signature line is the signed part, which the parser hands back byte
 * for byte. File names are escaped so that a blank or a control byte in them can't be taken for a
 * separator.
 */
#include "ReleaseSignature.h"

#include <gtest/gtest.h>

#include <string>

namespace zendral {
namespace {

using namespace std::string_literals;

// Gives each seed its own digest, so that swapped or mixed-up digests show as a difference. Seed 1
// yields 1, 8, 15 and so on up to 218.
Sha256Digest DigestOf(std::uint8_t seed) {
    Sha256Digest digest{};
    for (std::size_t i = 0; i < digest.size(); ++i) digest[i] = static_cast<std::uint8_t>(seed + 7 * i);
    return digest;
}

// Holds the awkward values a round trip could lose: an empty file, the largest 64-bit size, and
// names with a blank, a percent sign, control bytes, bytes above ASCII and a closing NUL.
ReleaseSignature Sample() {
    ReleaseSignature release;
    release.manifestSize = 115;
    release.manifestSha256 = DigestOf(1);
    release.files = {
        {"Zendral.exe", 4096, DigestOf(2)},
        {"data\\prices.csv", 0, DigestOf(3)},
        {"my file#1%.txt", 18446744073709551615u, DigestOf(4)},
        {"caf\xE9 \x01\x7F\xFF"s + '\0', 1, DigestOf(5)},
    };
    SignatureLine first;
    first.keyId = {1, 2, 3, 4, 5, 6, 7, 8};
    first.signature.fill(0xAB);
    SignatureLine second;
    second.keyId = {9, 9, 9, 9, 9, 9, 9, 9};
    second.signature.fill(0x01);
    release.signatures = {first, second};
    return release;
}

const std::string kHash = std::string(64, 'a');
// A well-formed signature line: 16 hex digits of key id and 128 of signature, for 8 and 64 bytes.
// The line end belongs to it, as a text without its last one is refused.
const std::string kSignature = "signature 0102030405060708 " + std::string(128, 'b') + "\n";

TEST(ReleaseSignature, ReadsBackWhatItWrites) {
    const ReleaseSignature release = Sample();
    const std::string text = FormatReleaseSignature(release);
    const ParsedReleaseSignature parsed = ParseReleaseSignature(text);
    EXPECT_EQ(parsed.release, release);
    EXPECT_EQ(parsed.signedPart, FormatSignedPart(release));
    EXPECT_EQ(text.substr(0, parsed.signedPart.size()), parsed.signedPart);
    // The signed part includes the line end before the first signature line, hence the 1 added to
    // step over it. The header can't match the search, since its word follows a hyphen and not a
    // line end.
    EXPECT_EQ(text.find("\nsignature ") + 1, parsed.signedPart.size());
}

std::string Repeat(const char* pair, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += pair;
    return text;
}

// Compares with a text spelled out by hand, because a round trip alone would also pass if writer
// and reader shared the same mistake.
TEST(ReleaseSignature, WritesTheDocumentedLines) {
    ReleaseSignature release;
    release.manifestSize = 7;
    release.manifestSha256.fill(0x0F);
    release.files = {{"a b", 3, Sha256Digest{}}};
    SignatureLine line;
    line.keyId.fill(0xFE);
    line.signature.fill(0x10);
    release.signatures = {line};
    EXPECT_EQ(FormatReleaseSignature(release), "zendral-signature 1\n"
                                               "manifest 7 " + Repeat("0f", 32) + "\n"
                                               "file 3 " + Repeat("00", 32) + " a%20b\n"
                                               "signature " + Repeat("fe", 8) + " " + Repeat("10", 64) + "\n");
}

TEST(ReleaseSignature, NamesKeepEveryByte) {
    const struct {
        std::string name;
        std::string escaped;
    } cases[] = {
        {"Zendral.exe", "Zendral.exe"},
        {"data\\prices.csv", "data\\prices.csv"},
        {"my file#1%.txt", "my%20file#1%25.txt"},
        {"caf\xE9.txt", "caf%E9.txt"},
        {"\0\x1A\x7F\x80"s, "%00%1A%7F%80"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EscapeSignedName(c.name), c.escaped) << c.escaped;
        EXPECT_EQ(UnescapeSignedName(c.escaped), c.name) << c.escaped;
    }
    // Runs all 256 byte values through one name, so a byte missing from the table above can't slip
    // by.
    std::string every;
    for (int b = 0; b < 256; ++b) every.push_back(static_cast<char>(b));
    EXPECT_EQ(UnescapeSignedName(EscapeSignedName(every)), every);
}

// Each name has exactly one accepted spelling. Thus %41 is refused because a plain A needs no
// escape, and %e9 because its hex is in lower case; the rest are cut short, not hex, or hold a raw
// byte that had to be escaped.
TEST(ReleaseSignature, RefusesAnyOtherSpellingOfAName) {
    for (const char* escaped : {"caf%e9", "%41", "%4", "%", "%G0", "a b", "caf\xE9", "tab\there", "%2"})
        EXPECT_THROW(UnescapeSignedName(escaped), ESignatureError) << escaped;
}

TEST(ReleaseSignature, RefusesMalformedFiles) {
    const std::string header = "zendral-signature 1\n";
    const std::string manifest = "manifest 12 " + kHash + "\n";
    const std::string file = "file 5 " + kHash + " a.txt\n";
    const std::string good = header + manifest + file + kSignature;
    // The rows below are built from these same pieces. If the pieces themselves were refused, each
    // row would pass for the wrong reason, so the test stops here in that case.
    ASSERT_NO_THROW(ParseReleaseSignature(good));
    ASSERT_NO_THROW(ParseReleaseSignature(header + manifest + kSignature));  // a release of no files

    // Seventeen signatures under different key ids, so that their number is at fault and not a key
    // signing twice.
    std::string tooMany = header + manifest;
    for (int i = 0; i < 17; ++i) {
        // Sixteen hex digits and the closing NUL fill the buffer exactly.
        char id[17];
        std::snprintf(id, sizeof id, "%016x", i);
        tooMany += "signature "s + id + " " + std::string(128, 'b') + "\n";
    }
    // Most rows change a single thing in the good text. Sizes must be plain decimal without sign
    // or leading zero, and 18446744073709551616 is one more than 64 bits can hold.
    const struct {
        const char* why;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"garbage", "\x89PNG\r\n\x1A\n"},
        {"unknown version", "zendral-signature 2\n" + manifest + file + kSignature},
        {"header only", header},
        {"no manifest line", header + file + kSignature},
        {"no signature", header + manifest + file},
        {"last line unterminated", good.substr(0, good.size() - 1)},
        {"cut in the middle", good.substr(0, good.size() / 2)},
        {"CR LF line ends", "zendral-signature 1\r\nmanifest 12 " + kHash + "\r\n" + kSignature},
        {"a blank line", header + manifest + "\n" + file + kSignature},
        {"size with a leading zero", header + "manifest 012 " + kHash + "\n" + kSignature},
        {"size with a sign", header + "manifest +12 " + kHash + "\n" + kSignature},
        {"size over 64 bits", header + "manifest 18446744073709551616 " + kHash + "\n" + kSignature},
        {"size of 21 digits", header + "manifest 100000000000000000000 " + kHash + "\n" + kSignature},
        {"upper-case hash", header + "manifest 12 " + std::string(64, 'A') + "\n" + kSignature},
        {"short hash", header + "manifest 12 " + std::string(62, 'a') + "\n" + kSignature},
        {"a field too many", header + "manifest 12 " + kHash + " x\n" + kSignature},
        {"two blanks", header + "manifest 12  " + kHash + "\n" + kSignature},
        {"trailing blank", header + "manifest 12 " + kHash + " \n" + kSignature},
        {"a file without a name", header + manifest + "file 5 " + kHash + "\n" + kSignature},
        {"a name signed twice", header + manifest + file + file + kSignature},
        {"a name signed twice in two spellings", header + manifest + file + "file 5 " + kHash + " a%2Etxt\n" + kSignature},
        {"a file after the signatures", header + manifest + kSignature + file},
        {"an unknown line", header + manifest + file + "comment hello\n" + kSignature},
        {"a second manifest line", header + manifest + manifest + file + kSignature},
        {"a key signing twice", header + manifest + file + kSignature + kSignature},
        {"short key id", header + manifest + "signature 01020304 " + std::string(128, 'b') + "\n"},
        {"short signature", header + manifest + "signature 0102030405060708 " + std::string(126, 'b') + "\n"},
        {"too many signatures", tooMany},
        {"a name too long", header + manifest + "file 5 " + kHash + " " + std::string(4097, 'n') + "\n" + kSignature},
        {"too long", header + manifest + std::string(signature_limits::MaxText, '\n')},
    };
    for (const auto& c : cases) EXPECT_THROW(ParseReleaseSignature(c.text), ESignatureError) << c.why;
}

}  // namespace
}  // namespace zendral
