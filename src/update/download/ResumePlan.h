#pragma once
// How a download continues a kept part, without any Windows: what to ask the server
// for, given the part and its record, and whether the server's answer is one to take.
// Everything the server sends is treated as hostile: an answer is taken only when it
// is exactly what was asked for.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zendral {

// What is known of a kept part: where and for which release it was fetched, the
// server's validator for that version of the file, its whole length, and how many of
// its bytes are known to be on disk (flushed before the record was written).
struct PartRecord {
    std::string url;        // UTF-8
    std::string tag;        // the release the part belongs to
    std::string validator;  // a strong ETag or a Last-Modified date, for If-Range
    std::uint64_t total = 0;
    std::uint64_t durable = 0;
};

// The record's file text; nothing for a text that is not a whole, well-formed record.
// Encoding refuses (nothing) a record that could not be read back as it is.
std::optional<std::string> EncodePartRecord(const PartRecord& record);
std::optional<PartRecord> DecodePartRecord(std::string_view text);

// A header value that may go into a request line as it is: printable ASCII only.
bool IsHeaderSafe(std::string_view value);

// The request for one download.
struct RangeAsk {
    std::uint64_t offset = 0;  // 0: the whole file; else "Range: bytes=offset-"
    std::string ifRange;       // the validator the range depends on
    std::uint64_t total = 0;   // the whole length the range must end at

    bool Ranged() const { return offset > 0; }
};

// Continues `kept` (of which `partSize` bytes are on disk) when its record belongs to
// this URL and release and is usable; a part that is already whole asks for its last
// byte only, which confirms that the server still has that version.
RangeAsk PlanRequest(const std::optional<PartRecord>& kept, std::uint64_t partSize, std::string_view url,
                     std::string_view tag);

// What to do with an answer.
enum class Verdict {
    Whole,     // the whole file follows: start afresh
    Continue,  // the asked range follows: append at the offset
    Refetch,   // the range can't be served (416): drop the part, ask for the whole file
    Fail,
};

struct Judgement {
    Verdict verdict = Verdict::Fail;
    std::uint64_t offset = 0;                // where the body starts in the file
    std::optional<std::uint64_t> bodyLength;  // the body's announced length, if any
    bool gzip = false;                       // the body is gzip-compressed (bodyLength counts it so)
    std::string reason;                      // for Fail
    unsigned refusedStatus = 0;              // for Fail: the status, when it was the status that failed
};

// Judges an answer's status and header block (lines of "Name: value", after a status
// line, as HTTP_QUERY_RAW_HEADERS_CRLF gives them) against what was asked.
// Only 200, or 206 for an asked range that matches it in start, end and total, count
// as a download; a header that matters given twice with different values fails. A body
// may come gzip-compressed only in answer to a request for the whole file (the one
// request that accepts it); any other content coding fails.
Judgement JudgeAnswer(const RangeAsk& ask, unsigned status, std::string_view headers);

// The bounds a downloaded file must keep to, in bytes.
struct SizeBound {
    std::optional<std::uint64_t> most;   // no longer than this
    std::optional<std::uint64_t> exact;  // exactly this long
    // The most the file may reach: the tighter of the two.
    std::optional<std::uint64_t> Ceiling() const;
};

// Why an answer judged Whole or Continue can't make a file within `bound`, from its
// headers alone; empty when its body may still. A body without a length is bounded only
// as it arrives, and so is what a compressed one decodes to.
std::string BoundRefusal(const Judgement& judgement, const SizeBound& bound);

// Counts a body's bytes against its announced length.
class BodyCount {
public:
    explicit BodyCount(std::optional<std::uint64_t> expected) : expected_(expected) {}
    // False once more has come than was announced.
    bool Add(std::uint64_t size);
    bool Complete() const { return !expected_ || received_ == *expected_; }
    std::uint64_t Received() const { return received_; }

private:
    std::optional<std::uint64_t> expected_;
    std::uint64_t received_ = 0;
};

}  // namespace zendral
