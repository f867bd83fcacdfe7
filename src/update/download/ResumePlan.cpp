/*
 * Decides whether an interrupted download can go on where it stopped, and whether the server's
 * answer fits what was asked. PlanRequest turns a decoded record and the part's size into a
 * RangeAsk, and JudgeAnswer holds the answer's status and headers against that same ask.
 * BoundRefusal compares the resulting Judgement with the size limits before the body is read, and
 * BodyCount keeps count of the bytes as they come. A record that doesn't fit leads to a request
 * for the whole file; an answer that doesn't fit leads to a Judgement with a reason.
 */
#include "ResumePlan.h"

#include <algorithm>
#include <array>
#include <vector>

#include "Decimal.h"
#include "GzipBody.h"
#include "NetworkFailure.h"

namespace zendral {

namespace {

// The record's first line. DecodePartRecord refuses any other, so changing it makes the records
// already on disk unreadable and their parts start over.
constexpr std::string_view kRecordMagic = "zupdate-part 2";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The '\r' goes too because HeaderValues splits at '\n' alone. The result still points into the
// caller's text.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && (IsBlank(text.back()) || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

// A record field sits on one line of its own.
bool IsOneLine(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos; }

// The values of one header, in the order given; a line without a colon is not a header.
std::vector<std::string_view> HeaderValues(std::string_view block, std::string_view name) {
    // These are views into the block, which must outlive them.
    std::vector<std::string_view> values;
    // The status line's reason phrase is free text: never a header.
    if (block.starts_with("HTTP/")) block.remove_prefix(std::min(block.find('\n'), block.size()));
    // Once the status line is cut, the block still starts with its '\n'; that yields one empty
    // line, which has no colon and is skipped.
    while (!block.empty()) {
        const std::size_t stop = block.find('\n');
        const std::string_view line = block.substr(0, stop);
        block = stop == std::string_view::npos ? std::string_view() : block.substr(stop + 1);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        if (EqualsNoCase(Trim(line.substr(0, colon)), name)) values.push_back(Trim(line.substr(colon + 1)));
    }
    return values;
}

// The one value of a header that must not be given twice in different ways.
struct SingleHeader {
    bool present = false;
    bool conflicting = false;
    std::string_view value;
};

SingleHeader Single(std::string_view block, std::string_view name) {
    SingleHeader header;
    for (std::string_view value : HeaderValues(block, name)) {
        // Repeats are compared as text: "5" twice is accepted, "5" and "6" conflict, and a later
        // repeat never clears the conflict.
        if (header.present && value != header.value) header.conflicting = true;
        header.present = true;
        header.value = value;
    }
    return header;
}

// Both ends are inclusive: 600-999/1000 is 400 bytes.
struct ContentRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::uint64_t total = 0;
};

// "bytes FIRST-LAST/TOTAL", with a known total.
std::optional<ContentRange> ParseContentRange(std::string_view text) {
    constexpr std::string_view kUnit = "bytes";
    if (text.size() <= kUnit.size() || !EqualsNoCase(text.substr(0, kUnit.size()), kUnit) ||
        !IsBlank(text[kUnit.size()]))
        return std::nullopt;
    text = Trim(text.substr(kUnit.size()));
    const std::size_t dash = text.find('-');
    const std::size_t slash = text.find('/');
    // A slash before the dash would make the length passed to substr below wrap around.
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return std::nullopt;
    const auto first = ParseDecimal(text.substr(0, dash));
    const auto last = ParseDecimal(text.substr(dash + 1, slash - dash - 1));
    const auto total = ParseDecimal(text.substr(slash + 1));
    // first <= last < total is what lets JudgeAnswer compute last - first + 1 without wrapping.
    if (!first || !last || !total || *first > *last || *last >= *total) return std::nullopt;
    return ContentRange{*first, *last, *total};
}

// Sets no verdict, so a failure rests on the one a new Judgement starts with. refusedStatus is
// given only where the status itself is the reason.
Judgement Failed(std::string reason, unsigned refusedStatus = 0) {
    Judgement judgement;
    judgement.reason = std::move(reason);
    judgement.refusedStatus = refusedStatus;
    return judgement;
}

}  // namespace

// Refusing control characters keeps a validator from ending its If-Range line and starting another
// header. The \x7F that Narrow puts for non-ASCII characters fails here as well. An empty value
// passes, so callers test for that separately.
bool IsHeaderSafe(std::string_view value) {
    for (char c : value)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}

std::optional<std::string> EncodePartRecord(const PartRecord& record) {
    if (!IsOneLine(record.url) || !IsOneLine(record.tag) || record.validator.empty() ||
        !IsHeaderSafe(record.validator) || record.durable > record.total)
        return std::nullopt;
    std::string text(kRecordMagic);
    // The order must match the line numbers DecodePartRecord reads: URL 1, tag 2, validator 3,
    // total 4, durable 5.
    for (const std::string& field : {record.url, record.tag, record.validator, std::to_string(record.total),
                                     std::to_string(record.durable)})
        text += "\n" + field;
    return text + "\n";
}

// Six lines, each ending in a line break: the magic line, URL, tag, validator, the
// whole length and the length known to be on disk.
std::optional<PartRecord> DecodePartRecord(std::string_view text) {
    const std::string_view whole = text;
    std::array<std::string_view, 6> lines;
    for (std::string_view& line : lines) {
        const std::size_t stop = text.find('\n');
        // The last line needs its line break too, so a record cut short anywhere is refused.
        if (stop == std::string_view::npos) return std::nullopt;
        line = text.substr(0, stop);
        text.remove_prefix(stop + 1);
    }
    if (!text.empty() || lines[0] != kRecordMagic) return std::nullopt;
    const auto total = ParseDecimal(lines[4]);
    const auto durable = ParseDecimal(lines[5]);
    if (!total || !durable) return std::nullopt;
    PartRecord record{std::string(lines[1]), std::string(lines[2]), std::string(lines[3]), *total, *durable};
    // Read back only what would be written: one form for every record.
    const auto canonical = EncodePartRecord(record);
    // Encoding again also repeats the checks on the validator and on durable <= total. A length
    // written "0100" can't get through even if it parses, since it would be encoded as "100".
    if (!canonical || *canonical != whole) return std::nullopt;
    return record;
}

RangeAsk PlanRequest(const std::optional<PartRecord>& kept, std::uint64_t partSize, std::string_view url,
                     std::string_view tag) {
    // An empty RangeAsk means the whole file. The tag must match as well as the URL, since one
    // address may come to serve another file.
    if (!kept || kept->url != url || kept->tag != tag || kept->validator.empty() || !IsHeaderSafe(kept->validator) ||
        kept->total == 0)
        return {};
    // Only bytes that were on disk when the record was written are trusted.
    const std::uint64_t have = std::min(partSize, kept->durable);
    if (have == 0 || have > kept->total) return {};
    RangeAsk ask;
    // A complete part still asks for its last byte, since a range starting at the very end could
    // not be satisfied. With a total of 1000, 600 durable bytes of a 700-byte part give offset
    // 600, and 1000 give 999; If-Range then still finds out whether the file has changed.
    ask.offset = have == kept->total ? have - 1 : have;
    ask.ifRange = kept->validator;
    ask.total = kept->total;
    return ask;
}

// The ask must be the one the request was sent with. Conflicting headers are refused before the
// status is looked at, so even a 404 with two different lengths is reported for its lengths.
Judgement JudgeAnswer(const RangeAsk& ask, unsigned status, std::string_view headers) {
    const SingleHeader length = Single(headers, "Content-Length");
    const SingleHeader range = Single(headers, "Content-Range");
    const bool chunked = !HeaderValues(headers, "Transfer-Encoding").empty();
    const SingleHeader coding = Single(headers, "Content-Encoding");
    if (length.conflicting) return Failed("conflicting lengths");
    if (range.conflicting) return Failed("conflicting ranges");
    // Asked for with the whole file alone: a range is counted in the file's own bytes.
    // The coding of an answer refused for its status does not matter.
    const bool gzip = coding.present && (EqualsNoCase(coding.value, "gzip") || EqualsNoCase(coding.value, "x-gzip"));
    const bool codingAsked = !coding.present || EqualsNoCase(coding.value, "identity") || (gzip && !ask.Ranged());
    if ((status == 200 || status == 206) && (coding.conflicting || !codingAsked))
        return Failed("a body in a content coding that was not asked for");

    // A length beside a transfer coding does not count; the coding ends the body.
    std::optional<std::uint64_t> announced;
    if (length.present && !chunked) {
        announced = ParseDecimal(length.value);
        if (!announced) return Failed("a malformed length");
    }

    Judgement judgement;
    switch (status) {
    case 200:
        // This also answers a ranged ask: when If-Range no longer matches, the server sends the
        // whole file, and the kept bytes don't count.
        judgement.verdict = Verdict::Whole;
        judgement.bodyLength = announced;
        judgement.gzip = gzip;
        return judgement;
    case 206: {
        if (!ask.Ranged()) return Failed("a part that was not asked for");
        const auto answered = range.present ? ParseContentRange(range.value) : std::nullopt;
        // The range must run from the offset to the end of the file. For offset 600 of 1000 only
        // 600-999/1000 will do, and a Content-Length, if it counts, must then be 400.
        if (!answered || answered->first != ask.offset || answered->total != ask.total ||
            answered->last != ask.total - 1)
            return Failed("a part other than the one asked for");
        const std::uint64_t size = answered->last - answered->first + 1;
        if (announced && *announced != size) return Failed("a part whose length does not match its range");
        judgement.verdict = Verdict::Continue;
        judgement.offset = ask.offset;
        judgement.bodyLength = size;
        return judgement;
    }
    case 416:
        if (!ask.Ranged()) return Failed("the server answered 416", status);
        // The server can't serve the range that the kept part led to, so this calls for a fresh
        // fetch rather than a failure.
        judgement.verdict = Verdict::Refetch;
        return judgement;
    default:
        return Failed(AnswerFailureText(status), status);
    }
}

// The smaller limit when both are set, and empty when there is none.
std::optional<std::uint64_t> SizeBound::Ceiling() const {
    if (most && exact) return std::min(*most, *exact);
    return most ? most : exact;
}

std::string BoundRefusal(const Judgement& judgement, const SizeBound& bound) {
    const std::optional<std::uint64_t> ceiling = bound.Ceiling();
    if (!ceiling) return {};
    // Compressed, only the body's length is known here: the file's comes as it decodes.
    if (judgement.gzip) {
        if (judgement.bodyLength && *judgement.bodyLength > MostCompressedFor(*ceiling))
            return "the compressed body is longer than allowed";
        return {};
    }
    // Testing the offset first keeps the subtraction from wrapping, and subtracting avoids a sum
    // that could overflow. With a ceiling of 1000 and offset 600, a length of 400 passes and 401
    // is refused. A body without an announced length passes here.
    if (judgement.offset > *ceiling || (judgement.bodyLength && *judgement.bodyLength > *ceiling - judgement.offset))
        return "the body is longer than allowed";
    if (bound.exact && judgement.bodyLength && judgement.offset + *judgement.bodyLength != *bound.exact)
        return "an answer of " + std::to_string(judgement.offset + *judgement.bodyLength) + " bytes where " +
               std::to_string(*bound.exact) + " were signed";
    return {};
}

bool BodyCount::Add(std::uint64_t size) {
    // With 1000 expected and 900 received, 100 more fit, while 101 set the count to 1001. The min
    // then keeps the remainder at 0 instead of wrapping, so any further byte fails too. Without an
    // expected length, every size is accepted.
    if (expected_ && size > *expected_ - std::min(received_, *expected_)) {
        received_ = *expected_ + 1;  // past the end: stays failed
        return false;
    }
    received_ += size;
    return true;
}

}  // namespace zendral
