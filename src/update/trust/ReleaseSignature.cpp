/*
 * Writes and parses the signature file so that a release has one spelling. Formatting builds the
 * signed part first and appends the signature lines; parsing takes the same order, with Lines
 * handing out one line at a time and Fields splitting it. The parser keeps the signed part as a
 * view of the input itself, so a signature can be checked over the bytes received and not over a
 * rewritten copy. Format faults go through Refuse, which raises ESignatureError.
 */
#include "ReleaseSignature.h"

#include <algorithm>
#include <unordered_set>

#include "Decimal.h"
#include "Hex.h"

namespace zendral {

namespace {

constexpr std::string_view kHeader = "zendral-signature 1";

// Shared by escaping and unescaping, so both agree on which bytes are written as they are. Blank
// and line feed are not among them, which keeps a name within one field.
bool StandsForItself(unsigned char c) { return c >= '!' && c <= '~' && c != '%'; }

[[noreturn]] void Refuse(const std::string& why) { throw ESignatureError("signature file: " + why); }

template <std::size_t N>
std::array<std::uint8_t, N> ReadHex(std::string_view text, const char* what) {
    if (text.size() != 2 * N) Refuse(std::string(what) + " has the wrong length");
    const auto bytes = ArrayFromHex<N>(text);
    if (!bytes) Refuse(std::string(what) + " is not lower-case hex");
    return *bytes;
}

std::uint64_t ReadSize(std::string_view text) {
    // The largest 64-bit value, 18446744073709551615, has 20 digits, so a longer text can't be a
    // valid size.
    if (text.size() > 20) Refuse("bad size");
    const DecimalNumber size = ReadDecimal(text, LeadingZeros::Refused);
    switch (size.fault) {
    case DecimalFault::None: return size.value;
    case DecimalFault::LeadingZero: Refuse("size with a leading zero");
    case DecimalFault::TooLarge: Refuse("size too large");
    case DecimalFault::Empty:
    case DecimalFault::NotDigit: break;
    }
    Refuse("bad size");
}

// Splits a line into exactly `count` fields at single blanks; empty fields refused.
std::vector<std::string_view> Fields(std::string_view line, std::size_t count) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (fields.size() + 1 < count) {
        const std::size_t blank = line.find(' ', start);
        if (blank == std::string_view::npos) Refuse("a line has too few fields");
        fields.push_back(line.substr(start, blank - start));
        start = blank + 1;
    }
    // The last field takes the rest of the line. With a count of 3, "a b c d" leaves "c d" here,
    // and the blank in it is refused below.
    fields.push_back(line.substr(start));
    for (std::string_view field : fields)
        if (field.empty() || field.find(' ') != std::string_view::npos) Refuse("a line's fields are malformed");
    return fields;
}

// Walks the text line by line; every line, the last included, must end in LF.
class Lines {
public:
    explicit Lines(std::string_view text) : text_(text) {}
    bool Done() const { return pos_ == text_.size(); }
    std::size_t Position() const { return pos_; }
    std::string_view Peek() const {
        const std::size_t end = text_.find('\n', pos_);
        if (end == std::string_view::npos) Refuse("the last line does not end in a line feed");
        return text_.substr(pos_, end - pos_);
    }
    std::string_view Next() {
        const std::string_view line = Peek();
        // Peek has found the line feed, so stepping over it leaves pos_ at most at the end of the
        // text.
        pos_ += line.size() + 1;
        return line;
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

std::string EscapeSignedName(std::string_view name) {
    std::string escaped;
    escaped.reserve(name.size());
    for (char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (StandsForItself(byte)) {
            escaped.push_back(c);
        } else {
            // A blank becomes "%20" and '%' itself "%25".
            escaped += '%' + ToHex(&byte, 1, HexCase::Upper);
        }
    }
    return escaped;
}

std::string UnescapeSignedName(std::string_view escaped) {
    std::string name;
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        const auto c = static_cast<unsigned char>(escaped[i]);
        if (c != '%') {
            if (!StandsForItself(c)) Refuse("a name holds a byte that must be escaped");
            name.push_back(static_cast<char>(c));
            continue;
        }
        // An escape needs '%' and two digits: "a%4" has only two characters left from the '%' on
        // and is refused.
        if (escaped.size() - i < 3) Refuse("a name ends in a cut escape");
        std::uint8_t byte = 0;
        if (!FromHex(escaped.substr(i + 1, 2), &byte, 1, HexCase::Upper)) Refuse("a name has a bad escape");
        // "%41" would be a second spelling of "A", so it is refused.
        if (StandsForItself(byte)) Refuse("a name escapes a byte that stands for itself");
        name.push_back(static_cast<char>(byte));
        // Skips the two digits; the loop's own step passes the '%'.
        i += 2;
    }
    return name;
}

std::string FormatSignedPart(const ReleaseSignature& release) {
    std::string text;
    text += kHeader;
    text += "\nmanifest " + std::to_string(release.manifestSize) + ' ' +
            ToHex(release.manifestSha256.data(), release.manifestSha256.size()) + '\n';
    for (const SignedFile& file : release.files) {
        text += "file " + std::to_string(file.size) + ' ' + ToHex(file.sha256.data(), file.sha256.size()) + ' ' +
                EscapeSignedName(file.name) + '\n';
    }
    return text;
}

std::string FormatReleaseSignature(const ReleaseSignature& release) {
    std::string text = FormatSignedPart(release);
    for (const SignatureLine& line : release.signatures) {
        text += "signature " + ToHex(line.keyId.data(), line.keyId.size()) + ' ' +
                ToHex(line.signature.data(), line.signature.size()) + '\n';
    }
    return text;
}

ParsedReleaseSignature ParseReleaseSignature(std::string_view text) {
    if (text.size() > signature_limits::MaxText) Refuse("too long");
    Lines lines(text);
    if (lines.Done()) Refuse("empty");
    const std::string_view header = lines.Next();
    if (header != kHeader) {
        if (StartsWith(header, "zendral-signature ")) Refuse("unknown version");
        Refuse("not a signature file");
    }

    ParsedReleaseSignature parsed;
    ReleaseSignature& release = parsed.release;
    if (lines.Done()) Refuse("no manifest line");
    {
        const std::string_view line = lines.Next();
        if (!StartsWith(line, "manifest ")) Refuse("no manifest line");
        const auto fields = Fields(line, 3);
        release.manifestSize = ReadSize(fields[1]);
        release.manifestSha256 = ReadHex<32>(fields[2], "the manifest's SHA-256");
    }

    std::unordered_set<std::string> names;
    // Done() is tested first because Peek() refuses when no text is left.
    while (!lines.Done() && StartsWith(lines.Peek(), "file ")) {
        const auto fields = Fields(lines.Next(), 4);
        SignedFile file;
        file.size = ReadSize(fields[1]);
        file.sha256 = ReadHex<32>(fields[2], "a file's SHA-256");
        // A byte takes at most three characters, so a field over 3 * 4096 = 12288 can't hold a
        // name in range and isn't decoded. The decoded length still has to be checked: 5000 plain
        // letters pass here and fail there.
        if (fields[3].size() > 3 * signature_limits::MaxNameBytes) Refuse("a name is too long");
        file.name = UnescapeSignedName(fields[3]);
        if (file.name.size() > signature_limits::MaxNameBytes) Refuse("a name is too long");
        // A second entry would leave it open which size and hash hold for the name.
        if (!names.insert(file.name).second) Refuse("a name is signed twice");
        release.files.push_back(std::move(file));
    }
    // Ends just after the line feed of the last file line, or of the manifest line when there are
    // no files. The view points into `text`, so the caller's text has to outlive it.
    parsed.signedPart = text.substr(0, lines.Position());

    while (!lines.Done()) {
        const std::string_view line = lines.Next();
        // A file line after a signature line ends up here too, so no file entry can stand outside
        // the signed part.
        if (!StartsWith(line, "signature ")) Refuse("an unknown line");
        // Tested before the line is decoded; it also keeps the search for a repeated key id below
        // to at most 15 entries.
        if (release.signatures.size() == signature_limits::MaxSignatures) Refuse("too many signatures");
        const auto fields = Fields(line, 3);
        SignatureLine signature;
        signature.keyId = ReadHex<8>(fields[1], "a key id");
        signature.signature = ReadHex<64>(fields[2], "a signature");
        const bool seen = std::any_of(release.signatures.begin(), release.signatures.end(),
                                      [&](const SignatureLine& other) { return other.keyId == signature.keyId; });
        if (seen) Refuse("a key signs twice");
        release.signatures.push_back(signature);
    }
    if (release.signatures.empty()) Refuse("no signature");
    return parsed;
}

}  // namespace zendral
