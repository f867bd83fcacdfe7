/*
 * Checks the decisions behind resuming a download, without any network. PlanRequest turns a stored
 * PartRecord and the size of the part on disk into a RangeAsk; JudgeAnswer sets the server's
 * status and headers against that ask and gives a Judgement; BoundRefusal then holds the Judgement
 * against the size the file may have. BodyCount adds up the body as its chunks arrive, and
 * EncodePartRecord and DecodePartRecord carry the record between runs. Where a record is in doubt
 * the plan is the whole file from offset 0, as bytes joined from two different files would be
 * worse than a second download.
 */
#include "ResumePlan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GzipBody.h"

namespace zendral {
namespace {

constexpr char kUrl[] = "http://h/files/updates/a.bin";

// Fills in the URL, tag and validator that the matching rows use, so that a row shows only the two
// sizes that matter to it.
PartRecord Record(std::uint64_t total, std::uint64_t durable) {
    return PartRecord{kUrl, "2.0", "\"abc\"", total, durable};
}

// The offset is the smaller of the durable length and the size on disk, and at most the total less
// one. With 300 durable and 500 on disk it is 300; with 200 left on disk of 500 recorded it is
// 200.
TEST(PlanRequest, ContinuesOnlyAMatchingRecordFromItsDurableBytes) {
    const struct {
        const char* what;
        std::optional<PartRecord> record;
        std::uint64_t partSize;
        std::string url;
        std::string tag;
        std::uint64_t offset;  // 0: the whole file
    } cases[] = {
        {"no record", std::nullopt, 500, kUrl, "2.0", 0},
        {"half on disk and durable", Record(1000, 500), 500, kUrl, "2.0", 500},
        {"more on disk than flushed", Record(1000, 300), 500, kUrl, "2.0", 300},
        {"less on disk than recorded", Record(1000, 500), 200, kUrl, "2.0", 200},
        {"whole part: its last byte confirms it", Record(1000, 1000), 1000, kUrl, "2.0", 999},
        {"whole part, one more byte on disk", Record(1000, 1000), 1001, kUrl, "2.0", 999},
        {"nothing durable", Record(1000, 0), 500, kUrl, "2.0", 0},
        {"empty part", Record(1000, 500), 0, kUrl, "2.0", 0},
        {"another URL", Record(1000, 500), 500, "http://h/files/updates/b.bin", "2.0", 0},
        {"another release", Record(1000, 500), 500, kUrl, "3.0", 0},
        {"no validator", PartRecord{kUrl, "2.0", "", 1000, 500}, 500, kUrl, "2.0", 0},
        {"validator with a line break", PartRecord{kUrl, "2.0", "\"a\"\r\nX: y", 1000, 500}, 500, kUrl, "2.0", 0},
        {"durable beyond the total", Record(1000, 2000), 1500, kUrl, "2.0", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const RangeAsk ask = PlanRequest(c.record, c.partSize, c.url, c.tag);
        EXPECT_EQ(ask.offset, c.offset);
        EXPECT_EQ(ask.Ranged(), c.offset > 0);
        // The validator and the total count only for a range. The rows that expect offset 0 may
        // have no record at all, and reading one there would be undefined.
        if (ask.Ranged()) {
            EXPECT_EQ(ask.ifRange, c.record->validator);
            EXPECT_EQ(ask.total, c.record->total);
        }
    }
}

// The range a kept half of a 1,000-byte file asks for.
RangeAsk AskFromHalfway() {
    RangeAsk ranged;
    ranged.offset = 500;
    ranged.ifRange = "\"abc\"";
    ranged.total = 1000;
    return ranged;
}

// The verdict is Whole for a 200, Continue for a 206 that matches the ask in start, end and total,
// Refetch for a 416 to a range, and Fail for the other answers in the table.
TEST(JudgeAnswer, TakesOnlyTheWholeFileOrExactlyTheAskedRange) {
    const RangeAsk whole;
    const RangeAsk ranged = AskFromHalfway();
    const std::optional<std::uint64_t> none;
    const struct {
        const char* what;
        RangeAsk ask;
        unsigned status;
        std::string headers;
        Verdict verdict;
        std::uint64_t offset;
        std::optional<std::uint64_t> bodyLength;
    } cases[] = {
        {"200 with a length", whole, 200, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n", Verdict::Whole, 0, 1000},
        {"200 chunked", whole, 200, "Transfer-Encoding: chunked\r\n", Verdict::Whole, 0, none},
        {"200 chunked beside a length", whole, 200, "Content-Length: 7\r\nTransfer-Encoding: chunked\r\n",
         Verdict::Whole, 0, none},
        {"200 to a range: the server ignored it", ranged, 200, "Content-Length: 1200\r\n", Verdict::Whole, 0, 1200},
        {"206 as asked", ranged, 206, "Content-Range: bytes 500-999/1000\r\nContent-Length: 500\r\n",
         Verdict::Continue, 500, 500},
        {"206 as asked, names in another case, no length", ranged, 206, "content-range:bytes 500-999/1000\n",
         Verdict::Continue, 500, 500},
        {"206 given twice alike", ranged, 206, "Content-Range: bytes 500-999/1000\r\nContent-Range: bytes 500-999/1000\r\n",
         Verdict::Continue, 500, 500},
        {"416 to a range", ranged, 416, "Content-Range: bytes */400\r\n", Verdict::Refetch, 0, none},
        {"416 unasked", whole, 416, "", Verdict::Fail, 0, none},
        {"206 unasked", whole, 206, "Content-Range: bytes 0-999/1000\r\n", Verdict::Fail, 0, none},
        {"206 from another start", ranged, 206, "Content-Range: bytes 400-999/1000\r\n", Verdict::Fail, 0, none},
        {"206 ending early", ranged, 206, "Content-Range: bytes 500-899/1000\r\n", Verdict::Fail, 0, none},
        {"206 of another total", ranged, 206, "Content-Range: bytes 500-1199/1200\r\n", Verdict::Fail, 0, none},
        {"206 of an unknown total", ranged, 206, "Content-Range: bytes 500-999/*\r\n", Verdict::Fail, 0, none},
        {"206 without a range", ranged, 206, "Content-Length: 500\r\n", Verdict::Fail, 0, none},
        {"206 in another unit", ranged, 206, "Content-Range: items 500-999/1000\r\n", Verdict::Fail, 0, none},
        {"206 with a signed start", ranged, 206, "Content-Range: bytes +500-999/1000\r\n", Verdict::Fail, 0, none},
        {"206 whose length differs from its range", ranged, 206,
         "Content-Range: bytes 500-999/1000\r\nContent-Length: 499\r\n", Verdict::Fail, 0, none},
        {"206 with two different ranges", ranged, 206,
         "Content-Range: bytes 500-999/1000\r\nContent-Range: bytes 0-999/1000\r\n", Verdict::Fail, 0, none},
        {"two different lengths", whole, 200, "Content-Length: 10\r\nContent-Length: 20\r\n", Verdict::Fail, 0, none},
        {"a malformed length", whole, 200, "Content-Length: 1e3\r\n", Verdict::Fail, 0, none},
        {"a length beyond 64 bits", whole, 200, "Content-Length: 18446744073709551616\r\n", Verdict::Fail, 0, none},
        {"a header in the status line is none", whole, 200, "HTTP/1.1 200 Content-Length: 5\r\nContent-Length: 9\r\n",
         Verdict::Whole, 0, 9},
        {"203", whole, 203, "Content-Length: 10\r\n", Verdict::Fail, 0, none},
        {"204", whole, 204, "", Verdict::Fail, 0, none},
        {"201", whole, 201, "Content-Length: 10\r\n", Verdict::Fail, 0, none},
        {"304", ranged, 304, "", Verdict::Fail, 0, none},
        {"404", whole, 404, "Content-Length: 10\r\n", Verdict::Fail, 0, none},
        {"503 to a range", ranged, 503, "", Verdict::Fail, 0, none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Judgement judgement = JudgeAnswer(c.ask, c.status, c.headers);
        EXPECT_EQ(judgement.verdict, c.verdict);
        EXPECT_EQ(judgement.offset, c.offset);
        EXPECT_EQ(judgement.bodyLength, c.bodyLength);
        // A reason is given exactly when the verdict is Fail; a caller can rely on it being empty
        // otherwise.
        EXPECT_EQ(judgement.reason.empty(), c.verdict != Verdict::Fail);
        // No row here names a content coding, so the flag must stay off throughout.
        EXPECT_FALSE(judgement.gzip);
    }
}

// A compressed body is taken only as the whole file, the one request that accepts it;
// a range counts the file's own bytes, and a coding that was not offered is never decoded.
TEST(JudgeAnswer, TakesACompressedBodyOnlyForTheWholeFile) {
    const RangeAsk whole;
    const RangeAsk ranged = AskFromHalfway();
    const std::optional<std::uint64_t> none;
    // The same header given twice alike counts once, but the list "gzip, gzip" means compressed
    // twice over and is refused. Coding names match in any case, and x-gzip is taken as gzip.
    const struct {
        const char* what;
        RangeAsk ask;
        unsigned status;
        std::string headers;
        Verdict verdict;
        bool gzip;
        std::optional<std::uint64_t> bodyLength;
        unsigned refusedStatus;
    } cases[] = {
        {"gzip", whole, 200, "Content-Encoding: gzip\r\nContent-Length: 300\r\n", Verdict::Whole, true, 300, 0},
        {"GZIP, no length", whole, 200, "content-encoding:GZIP\r\n", Verdict::Whole, true, none, 0},
        {"x-gzip, chunked", whole, 200, "Content-Encoding: x-gzip\r\nTransfer-Encoding: chunked\r\n", Verdict::Whole,
         true, none, 0},
        {"gzip given twice alike", whole, 200, "Content-Encoding: gzip\r\nContent-Encoding: gzip\r\n", Verdict::Whole,
         true, none, 0},
        {"identity", whole, 200, "Content-Encoding: identity\r\nContent-Length: 9\r\n", Verdict::Whole, false, 9, 0},
        {"the coding only in the status line", whole, 200, "HTTP/1.1 200 Content-Encoding: gzip\r\n", Verdict::Whole,
         false, none, 0},
        {"gzip and identity", whole, 200, "Content-Encoding: gzip\r\nContent-Encoding: identity\r\n", Verdict::Fail,
         false, none, 0},
        {"deflate", whole, 200, "Content-Encoding: deflate\r\n", Verdict::Fail, false, none, 0},
        {"br", whole, 200, "Content-Encoding: br\r\n", Verdict::Fail, false, none, 0},
        {"gzip twice over", whole, 200, "Content-Encoding: gzip, gzip\r\n", Verdict::Fail, false, none, 0},
        {"gzip for a range, as 200", ranged, 200, "Content-Encoding: gzip\r\n", Verdict::Fail, false, none, 0},
        {"gzip for a range, as 206", ranged, 206, "Content-Range: bytes 500-999/1000\r\nContent-Encoding: gzip\r\n",
         Verdict::Fail, false, none, 0},
        {"a plain range", ranged, 206, "Content-Range: bytes 500-999/1000\r\nContent-Encoding: identity\r\n",
         Verdict::Continue, false, 500, 0},
        {"a compressed 404 is a 404", whole, 404, "Content-Encoding: gzip\r\n", Verdict::Fail, false, none, 404},
        {"a 503 in any coding is a 503", ranged, 503, "Content-Encoding: br\r\n", Verdict::Fail, false, none, 503},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Judgement judgement = JudgeAnswer(c.ask, c.status, c.headers);
        EXPECT_EQ(judgement.verdict, c.verdict);
        EXPECT_EQ(judgement.gzip, c.gzip);
        EXPECT_EQ(judgement.bodyLength, c.bodyLength);
        EXPECT_EQ(judgement.refusedStatus, c.refusedStatus);
    }
}

// A failure is told by its status only when the status itself was refused: a caller
// tells a missing file (404) from a failing server (5xx) by it, not a malformed 206.
TEST(JudgeAnswer, NamesTheStatusOnlyWhenItWasTheStatusThatFailed) {
    RangeAsk ranged;
    ranged.offset = 500;
    ranged.total = 1000;
    // Zero means that the status was not what failed. That covers an accepted answer, a 206 whose
    // range is wrong or was not asked for, a malformed length, and a 416 that only leads to a new
    // fetch.
    const struct {
        RangeAsk ask;
        unsigned status;
        std::string headers;
        unsigned refused;
    } cases[] = {
        {{}, 404, "Content-Length: 10\r\n", 404},
        {{}, 410, "", 410},
        {{}, 503, "", 503},
        {{}, 416, "", 416},
        {{}, 206, "Content-Range: bytes 0-999/1000\r\n", 0},
        {ranged, 206, "Content-Range: bytes 400-999/1000\r\n", 0},
        {{}, 200, "Content-Length: 1e3\r\n", 0},
        {{}, 200, "Content-Length: 10\r\n", 0},
        {ranged, 416, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.headers);
        EXPECT_EQ(JudgeAnswer(c.ask, c.status, c.headers).refusedStatus, c.refused);
    }
}

// A file of a known size is refused on its answer's headers when they show it can't be
// that file; one without a length only as its body arrives.
TEST(BoundRefusal, RefusesOnTheHeadersWhatCantFitTheBound) {
    const std::optional<std::uint64_t> none;
    // These helpers build judgements directly, so the bound is tested apart from the reading of
    // headers.
    const auto whole = [](std::optional<std::uint64_t> length) {
        Judgement judgement;
        judgement.verdict = Verdict::Whole;
        judgement.bodyLength = length;
        return judgement;
    };
    const auto gzipped = [](std::optional<std::uint64_t> length) {
        Judgement judgement;
        judgement.verdict = Verdict::Whole;
        judgement.bodyLength = length;
        judgement.gzip = true;
        return judgement;
    };
    const auto continued = [](std::uint64_t offset, std::uint64_t length) {
        Judgement judgement;
        judgement.verdict = Verdict::Continue;
        judgement.offset = offset;
        judgement.bodyLength = length;
        return judgement;
    };
    // In a bound the first value is the most the file may have and the second its exact signed
    // size; either may be absent, and where both are given both must hold. For a continued
    // download the offset plus the body length is compared: 600 + 400 fits a signed size of 1000,
    // while 600 + 401 and 600 + 399 do not.
    const struct {
        const char* what;
        Judgement judgement;
        SizeBound bound;
        bool refused;
    } cases[] = {
        {"no bound", whole(UINT64_MAX), {}, false},
        {"at the most", whole(1000), {1000, none}, false},
        {"one past the most", whole(1001), {1000, none}, true},
        {"under the most", whole(10), {1000, none}, false},
        {"no length, a most", whole(none), {1000, none}, false},
        {"exactly as signed", whole(1000), {none, 1000}, false},
        {"one short of the signed size", whole(999), {none, 1000}, true},
        {"ten megabytes over the signed size", whole(1000 + (10 << 20)), {none, 1000}, true},
        {"no length, a signed size", whole(none), {none, 1000}, false},
        {"empty as signed", whole(0), {none, 0}, false},
        {"a range ending at the signed size", continued(600, 400), {none, 1000}, false},
        {"a range ending past it", continued(600, 401), {none, 1000}, true},
        {"a range ending short of it", continued(600, 399), {none, 1000}, true},
        {"a range starting past it", continued(1001, 1), {none, 1000}, true},
        {"a range past the most", continued(600, 401), {1000, none}, true},
        {"a range beyond 64 bits", continued(600, UINT64_MAX - 10), {none, 1000}, true},
        {"signed, within a larger most", whole(1000), {5000, 1000}, false},
        {"signed, but the most is tighter", whole(1000), {999, 1000}, true},
        // Compressed, the length is the compressed body's, never the file's.
        {"compressed, shorter than signed", gzipped(300), {none, 1000}, false},
        {"compressed, no length", gzipped(none), {none, 1000}, false},
        {"compressed, longer than signed but within the slack", gzipped(1200), {none, 1000}, false},
        {"compressed, longer than any gzip of the signed size", gzipped(MostCompressedFor(1000) + 1), {none, 1000}, true},
        {"compressed, longer than any gzip within the most", gzipped(MostCompressedFor(1000) + 1), {1000, none}, true},
        {"compressed, no bound", gzipped(UINT64_MAX), {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // BoundRefusal answers with the text of the refusal, and an empty text means that the
        // answer may go on.
        EXPECT_EQ(!BoundRefusal(c.judgement, c.bound).empty(), c.refused);
    }
}

// With one bound the ceiling is that bound, with two the smaller one, in whichever place it
// stands. Without any there is no ceiling, which is not the same as a ceiling of 0.
TEST(SizeBound, CeilingIsTheTighterBound) {
    const std::optional<std::uint64_t> none;
    EXPECT_EQ(SizeBound({}).Ceiling(), none);
    EXPECT_EQ(SizeBound({7, none}).Ceiling(), 7u);
    EXPECT_EQ(SizeBound({none, 9}).Ceiling(), 9u);
    EXPECT_EQ(SizeBound({7, 9}).Ceiling(), 7u);
    EXPECT_EQ(SizeBound({9, 7}).Ceiling(), 7u);
}

TEST(PartRecordText, ReadsBackWhatItWrote) {
    // The URL holds a blank and the validator blanks and a comma, as only line ends separate the
    // fields. The total is 2 to the power 40, which shows that it isn't cut to 32 bits.
    const PartRecord record{"http://h/a b", "2.10", "Tue, 15 Dec 2026 10:00:00 GMT", 1ull << 40, 12345};
    const auto text = EncodePartRecord(record);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "zupdate-part 2\nhttp://h/a b\n2.10\nTue, 15 Dec 2026 10:00:00 GMT\n1099511627776\n12345\n");
    const auto back = DecodePartRecord(*text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->url, record.url);
    EXPECT_EQ(back->tag, record.tag);
    EXPECT_EQ(back->validator, record.validator);
    EXPECT_EQ(back->total, record.total);
    EXPECT_EQ(back->durable, record.durable);
}

// A record that isn't exactly as the encoder would write it is dropped whole, not repaired. The
// check of the good text comes first, as the refusals would prove nothing if that were refused as
// well.
TEST(PartRecordText, RefusesWhatCouldNotBeTrusted) {
    const std::string good = "zupdate-part 2\nu\nt\n\"v\"\n10\n5\n";
    ASSERT_TRUE(DecodePartRecord(good));
    for (const std::string& text : {
             std::string("zupdate-part 1\nt\n\"v\"\n10\n"),  // the earlier kind, without URL or durable length
             good.substr(0, good.size() - 1),                // torn
             good + "x",                                     // trailing bytes
             std::string("zupdate-part 2\nu\nt\n\"v\"\n10\n11\n"),   // more durable than the whole
             std::string("zupdate-part 2\nu\nt\n\"v\"\n010\n5\n"),   // not the written spelling
             std::string("zupdate-part 2\nu\nt\n\"v\"\n-10\n5\n"),
             std::string("zupdate-part 2\nu\nt\n\"v\"\n10\n5 \n"),
             std::string("zupdate-part 2\nu\nt\n\n10\n5\n"),            // no validator
             std::string("zupdate-part 2\nu\nt\n\"v\"\x01\n10\n5\n"),  // a control character
             std::string("zupdate-part 2\nu\r\nt\n\"v\"\n10\n5\n"),
             std::string("zupdate-part 2\nu\nt\n\"v\"\n99999999999999999999\n5\n"),
         }) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(DecodePartRecord(text));
    }
    // The encoder refuses what the decoder could not read back. A line break in the URL would
    // shift the fields, so that "u\nx" would come back as URL u with tag x.
    EXPECT_FALSE(EncodePartRecord(PartRecord{"u\nx", "t", "\"v\"", 10, 5}));
    EXPECT_FALSE(EncodePartRecord(PartRecord{"u", "t", "\"v\"", 10, 11}));
    EXPECT_FALSE(EncodePartRecord(PartRecord{"u", "t", "", 10, 5}));
}

// Chunks are taken as long as their sum stays within the expected length, and the body is complete
// when the sum reaches it. An empty chunk changes nothing. Without an expected length each chunk
// is taken and the body counts as complete.
TEST(BodyCount, JudgesTheSumWhateverTheChunks) {
    const struct {
        std::optional<std::uint64_t> expected;
        std::vector<std::uint64_t> chunks;
        bool accepted;  // every chunk taken
        bool complete;
    } cases[] = {
        {10, {10}, true, true},
        {10, {3, 3, 4}, true, true},
        {10, {3, 3}, true, false},
        {10, {3, 8}, false, false},
        {10, {11}, false, false},
        {10, {10, 0, 1}, false, false},
        {0, {}, true, true},
        {0, {1}, false, false},
        {UINT64_MAX, {UINT64_MAX}, true, true},
        {std::nullopt, {5, 7}, true, true},
    };
    for (const auto& c : cases) {
        BodyCount body(c.expected);
        bool accepted = true;
        // Add stands on the left so that it runs for each chunk even after a refusal; the other
        // way round, && would skip it and later chunks would go uncounted.
        for (std::uint64_t chunk : c.chunks) accepted = body.Add(chunk) && accepted;
        EXPECT_EQ(accepted, c.accepted);
        EXPECT_EQ(body.Complete(), c.complete);
    }
}

TEST(IsHeaderSafe, PrintableAsciiOnly) {
    EXPECT_TRUE(IsHeaderSafe("\"5f-1a2b\""));
    EXPECT_TRUE(IsHeaderSafe("Tue, 15 Dec 2026 10:00:00 GMT"));
    // The text with a NUL needs its length of 3 given, or it would end after the a and be
    // harmless. The last two rows lie just outside the printable range: bytes above ASCII, and DEL
    // at 0x7F.
    for (const std::string& text : {std::string("a\r\nb"), std::string("a\tb"), std::string("a\0b", 3),
                                   std::string("\xC3\xA9"), std::string("\x7F")})
        EXPECT_FALSE(IsHeaderSafe(text));
}

}  // namespace
}  // namespace zendral
