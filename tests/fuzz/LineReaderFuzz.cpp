// Manifest bytes through LineReader under many buffer sizes, read lengths and ways of
// asking AtEnd. Every run is held to one expected sequence of lines and end answers,
// read straight off the bytes, so all runs must also agree with each other.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "FuzzCheck.h"
#include "LineReader.h"

namespace {

using zendral::ByteSource;
using zendral::LineReader;

constexpr char kLineFeed = '\n';
constexpr char kCarriageReturn = '\r';
constexpr char kEndOfFile = '\x1A';

struct Step {
    bool atEnd;  // AtEnd before the read
    std::string line;
};

// The answers for `reads` reads: a line runs to LF or Ctrl-Z, which is passed over,
// and loses every CR; at the end the line is empty.
std::vector<Step> Expected(std::string_view bytes, std::size_t reads) {
    std::vector<Step> steps;
    std::size_t pos = 0;
    for (std::size_t r = 0; r < reads; ++r) {
        Step step{pos == bytes.size() || bytes[pos] == kEndOfFile, {}};
        for (; pos < bytes.size() && bytes[pos] != kLineFeed && bytes[pos] != kEndOfFile; ++pos)
            if (bytes[pos] != kCarriageReturn) step.line.push_back(bytes[pos]);
        if (pos < bytes.size()) ++pos;
        steps.push_back(std::move(step));
    }
    return steps;
}

// Hands the bytes out in reads of the lengths given (cycled; none: as much as asked).
// The few bytes past a short read are filled with line breaks and Ctrl-Z, so a reader
// that looks beyond what it was given gets its lines wrong.
class ChunkedSource : public ByteSource {
public:
    ChunkedSource(std::string_view bytes, const std::vector<std::size_t>& lengths, std::size_t maxRequest)
        : bytes_(bytes), lengths_(lengths), maxRequest_(maxRequest) {}

    std::size_t Read(char* buffer, std::size_t size) override {
        FUZZ_CHECK(buffer != nullptr && size > 0);
        FUZZ_CHECK(size <= maxRequest_);  // memory stays at the buffer, whatever the file
        std::size_t n = std::min(size, bytes_.size() - pos_);
        if (!lengths_.empty()) n = std::min(n, lengths_[next_++ % lengths_.size()]);
        const std::size_t poisoned = std::min(size, n + 16);
        for (std::size_t i = n; i < poisoned; ++i) buffer[i] = (i & 1) ? kLineFeed : kEndOfFile;
        std::memcpy(buffer, bytes_.data() + pos_, n);
        pos_ += n;
        return n;
    }

private:
    std::string_view bytes_;
    const std::vector<std::size_t>& lengths_;
    std::size_t maxRequest_;
    std::size_t pos_ = 0;
    std::size_t next_ = 0;
};

enum class AskEnd { BeforeEachRead, TwiceBeforeEachRead, Never };

constexpr std::size_t kDefaultBuffer = 64 * 1024;  // the reader's default, checked as a ceiling only

void ReadAll(std::string_view bytes, const std::vector<Step>& expected, std::optional<std::size_t> bufferSize,
             const std::vector<std::size_t>& lengths, AskEnd ask) {
    ChunkedSource source(bytes, lengths, bufferSize ? std::max<std::size_t>(*bufferSize, 1) : kDefaultBuffer);
    std::optional<LineReader> reader;
    if (bufferSize) reader.emplace(source, *bufferSize);
    else reader.emplace(source);

    std::size_t total = 0;
    for (const Step& step : expected) {
        if (ask != AskEnd::Never) {
            const bool atEnd = reader->AtEnd();
            FUZZ_CHECK(atEnd == step.atEnd);
            if (ask == AskEnd::TwiceBeforeEachRead) FUZZ_CHECK(reader->AtEnd() == atEnd);
        }
        const std::string line = reader->ReadLine();
        FUZZ_CHECK(line.find_first_of("\n\r\x1A") == std::string::npos);
        total += line.size();
        FUZZ_CHECK(total <= bytes.size());
        FUZZ_CHECK(line == step.line);
    }
    // Every terminator has been passed by now, so the bytes are spent for good.
    for (int i = 0; i < 3; ++i) {
        FUZZ_CHECK(reader->AtEnd());
        FUZZ_CHECK(reader->ReadLine().empty());
    }
}

std::uint64_t Hash(std::string_view bytes) {
    std::uint64_t h = 14695981039346656037ull;
    for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
    return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::size_t terminators = static_cast<std::size_t>(
        std::count_if(bytes.begin(), bytes.end(), [](char c) { return c == kLineFeed || c == kEndOfFile; }));
    // Each read passes at most one terminator, so one more read than there are
    // terminators reaches the end.
    const std::vector<Step> expected = Expected(bytes, terminators + 1);

    // Read lengths: whole, byte by byte, a fixed odd size, lengths spelt by the input
    // itself, and pseudo-random lengths seeded by it (short and long mixed).
    const std::uint64_t hash = Hash(bytes);
    std::uint64_t state = hash | 1;
    std::vector<std::size_t> fromInput, random;
    for (std::size_t i = 0; i < std::min<std::size_t>(size, 64); ++i) fromInput.push_back(1 + data[i] % 13);
    for (int i = 0; i < 64; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        random.push_back(1 + state % (std::size_t{1} << (state >> 59) % 13));
    }
    const std::vector<std::size_t> schedules[] = {{}, {1}, {7}, fromInput, random};

    // Every buffer size, read-length schedule and way of asking AtEnd is a run; the
    // reader's defaults with whole reads always, then as many others as a fixed
    // amount of work allows, picked by the input so all of them come up over a campaign.
    const std::optional<std::size_t> bufferSizes[] = {std::nullopt, 0, 1, 2, 3, 5, 16, 64};
    constexpr std::size_t kSchedules = std::extent_v<decltype(schedules)>;
    constexpr std::size_t kRuns = std::extent_v<decltype(bufferSizes)> * kSchedules * 3;
    const auto runAt = [&](std::size_t run) {
        ReadAll(bytes, expected, bufferSizes[run / (kSchedules * 3)], schedules[run / 3 % kSchedules],
                static_cast<AskEnd>(run % 3));
    };
    runAt(0);
    const std::size_t budget = std::clamp<std::size_t>(4096 / (size + 1), 3, kRuns);
    for (std::size_t k = 0; k < budget; ++k) runAt((hash + k * 7) % kRuns);  // 7 is prime to kRuns
    return 0;
}
