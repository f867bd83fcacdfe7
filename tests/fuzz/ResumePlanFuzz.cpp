// Range answers and part records: an answer is judged the same however its header
// lines are written, ordered or split, an accepted answer is always the one asked for,
// a body is counted the same however it arrives, and a record reads back only in the
// one form it is written in.
//
// Input: a first line "OFFSET TOTAL STATUS", then the answer's header block.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Decimal.h"
#include "FuzzCheck.h"
#include "ResumePlan.h"

namespace {

using namespace zendral;

std::uint64_t Number(std::string_view word) { return ParseDecimal(word).value_or(0); }

std::vector<std::string> Lines(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const std::size_t stop = std::min(text.find('\n'), text.size());
        lines.emplace_back(text.substr(0, stop));
        text.remove_prefix(std::min(stop + 1, text.size()));
    }
    return lines;
}

std::string Join(const std::vector<std::string>& lines, std::string_view end) {
    std::string text;
    for (const std::string& line : lines) text += line + std::string(end);
    return text;
}

bool Same(const Judgement& a, const Judgement& b) {
    return a.verdict == b.verdict && a.offset == b.offset && a.bodyLength == b.bodyLength;
}

void CheckJudgement(const RangeAsk& ask, unsigned status, const std::string& headers) {
    const Judgement judged = JudgeAnswer(ask, status, headers);

    // What is accepted is what was asked for.
    switch (judged.verdict) {
    case Verdict::Whole:
        FUZZ_CHECK(status == 200 && judged.offset == 0);
        break;
    case Verdict::Continue:
        FUZZ_CHECK(status == 206 && ask.Ranged() && judged.offset == ask.offset && judged.bodyLength &&
                   judged.offset + *judged.bodyLength == ask.total);
        break;
    case Verdict::Refetch:
        FUZZ_CHECK(status == 416 && ask.Ranged());
        break;
    case Verdict::Fail:
        FUZZ_CHECK(!judged.reason.empty());
        break;
    }

    // Line ends, the order of the lines and the case of header names do not matter.
    std::vector<std::string> lines = Lines(headers);
    for (std::string& line : lines)
        while (!line.empty() && line.back() == '\r') line.pop_back();
    FUZZ_CHECK(Same(JudgeAnswer(ask, status, Join(lines, "\n")), judged));
    FUZZ_CHECK(Same(JudgeAnswer(ask, status, Join(lines, "\r\n")), judged));
    const bool statusLineFirst = !lines.empty() && lines[0].starts_with("HTTP/");
    if (std::none_of(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("HTTP/"); })) {
        std::vector<std::string> reversed(lines.rbegin(), lines.rend());
        FUZZ_CHECK(Same(JudgeAnswer(ask, status, Join(reversed, "\r\n")), judged));
    }
    std::vector<std::string> upper = lines;
    for (std::size_t i = statusLineFirst ? 1 : 0; i < upper.size(); ++i) {
        std::string& line = upper[i];
        const std::size_t colon = std::min(line.find(':'), line.size());
        std::transform(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(colon), line.begin(),
                       [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
    }
    FUZZ_CHECK(Same(JudgeAnswer(ask, status, Join(upper, "\r\n")), judged));

    // A body split anywhere is counted as one: complete exactly when its sum is the
    // announced length.
    std::uint64_t sum = 0;
    BodyCount body(judged.bodyLength);
    bool taken = true;
    for (unsigned char c : headers) {
        const std::uint64_t chunk = c % 97;
        sum += chunk;
        taken = body.Add(chunk) && taken;
    }
    const bool fits = !judged.bodyLength || sum <= *judged.bodyLength;
    FUZZ_CHECK(taken == fits);
    FUZZ_CHECK(body.Complete() == (!judged.bodyLength || sum == *judged.bodyLength));
}

void CheckRecord(const std::string& text, std::uint64_t partSize) {
    const auto record = DecodePartRecord(text);
    if (!record) return;
    // One written form for every record.
    const auto again = EncodePartRecord(*record);
    FUZZ_CHECK(again && *again == text);
    // A plan from it never reaches past what is durable and on disk, nor past the end.
    const RangeAsk ask = PlanRequest(record, partSize, record->url, record->tag);
    if (ask.Ranged()) {
        FUZZ_CHECK(ask.offset <= partSize && ask.offset <= record->durable && ask.offset < record->total);
        FUZZ_CHECK(!ask.ifRange.empty() && IsHeaderSafe(ask.ifRange) && ask.total == record->total);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t firstEnd = std::min(input.find('\n'), input.size());
    std::vector<std::string_view> words;
    const std::string_view first(input.data(), firstEnd);
    for (std::size_t start = 0; start <= first.size();) {
        const std::size_t stop = std::min(first.find(' ', start), first.size());
        words.push_back(first.substr(start, stop - start));
        start = stop + 1;
    }
    words.resize(3);
    const std::string headers = input.substr(std::min(firstEnd + 1, input.size()));

    RangeAsk ask;
    ask.total = Number(words[1]);
    ask.offset = ask.total == 0 ? 0 : Number(words[0]) % ask.total;
    if (ask.Ranged()) ask.ifRange = "\"v\"";
    CheckJudgement(ask, static_cast<unsigned>(Number(words[2]) % 1000), headers);
    CheckRecord(headers, Number(words[0]));
    return 0;
}
