// Compressed bodies through GzipBody, hostile ones above all. Each body is fed whole,
// in pieces the input chooses and, when small, byte by byte, and every run is held to
// zlib's own decoding of the whole body:
// - nothing is handed on past the bound, and what is handed on is always the start of
//   the body's true decoding;
// - a body is taken (complete, nothing after its end) in every run or in none, and
//   when taken it decoded to exactly its true decoding, which fits the bound, from no
//   more compressed bytes than the bound allows;
// - a body the target compressed itself is taken exactly when it fits the bound.
//
// Input: a mode byte (even: the rest is the body; odd: the rest is a file to compress
// first), two bytes giving the bound in units of 16 bytes, then the rest.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>

#include <zlib.h>

#include "Errors.h"
#include "FuzzCheck.h"
#include "GzipBody.h"

namespace {

using zendral::GzipBody;

enum class Outcome { Taken, Failed };

struct Run {
    Outcome outcome = Outcome::Failed;
    std::string out;
};

// Feeds `body` in pieces whose sizes `next` gives, then finishes it.
template <typename NextSize>
Run Feed(const std::string& body, std::uint64_t bound, NextSize next) {
    GzipBody gzip(bound);
    Run run;
    try {
        for (std::size_t at = 0; at < body.size();) {
            const std::size_t size = std::min<std::size_t>(next(), body.size() - at);
            gzip.Add(body.data() + at, size, [&](const char* data, std::size_t made) {
                FUZZ_CHECK(made <= 256 * 1024);
                run.out.append(data, made);
            });
            at += size;
        }
        FUZZ_CHECK(gzip.Decoded() == run.out.size());
        gzip.Finish(std::nullopt);
        FUZZ_CHECK(gzip.Complete());
        run.outcome = Outcome::Taken;
    } catch (const zendral::EDownloadError&) {  // EDownloadRefused among them
        run.outcome = Outcome::Failed;
    }
    FUZZ_CHECK(run.out.size() <= bound);
    return run;
}

struct Decoding {
    std::string out;  // up to `most` bytes of it
    bool whole = false;  // one gzip member that ends exactly where the body does
};

// zlib's decoding of `body` as one gzip member, stopped once past `most` bytes.
Decoding Reference(const std::string& body, std::uint64_t most) {
    Decoding decoding;
    z_stream z{};
    FUZZ_CHECK(inflateInit2(&z, 15 + 16) == Z_OK);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
    z.avail_in = static_cast<uInt>(body.size());
    char buffer[65536];
    int result = Z_OK;
    while (result == Z_OK && decoding.out.size() <= most) {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        result = inflate(&z, Z_NO_FLUSH);
        decoding.out.append(buffer, sizeof buffer - z.avail_out);
        if (result == Z_BUF_ERROR) break;  // the body ends before the member does
    }
    decoding.whole = result == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    return decoding;
}

std::string Compress(const std::string& plain, int level) {
    z_stream z{};
    FUZZ_CHECK(deflateInit2(&z, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK);
    std::string out(deflateBound(&z, plain.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
    z.avail_in = static_cast<uInt>(plain.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    FUZZ_CHECK(deflate(&z, Z_FINISH) == Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const bool compressOwn = (data[0] & 1) != 0;
    const std::uint64_t bound = (static_cast<std::uint64_t>(data[1]) | static_cast<std::uint64_t>(data[2]) << 8) * 16;
    const std::string rest(reinterpret_cast<const char*>(data) + 3, size - 3);
    const std::string body = compressOwn ? Compress(rest, data[0] >> 1 & 7) : rest;

    const Decoding truth = Reference(body, bound);
    const Run whole = Feed(body, bound, [&] { return body.size(); });
    // Pieces of 1 to 97 bytes, their sizes read off the body itself.
    std::size_t piece = 0;
    const Run pieces = Feed(body, bound, [&] { return static_cast<unsigned char>(body[piece++ % body.size()]) % 97 + 1u; });
    std::optional<Run> bytes;
    if (body.size() <= 4096) bytes = Feed(body, bound, [] { return std::size_t{1}; });

    for (const Run* run : std::initializer_list<const Run*>{&whole, &pieces, bytes ? &*bytes : nullptr}) {
        if (!run) continue;
        FUZZ_CHECK(truth.out.compare(0, run->out.size(), run->out) == 0);
        FUZZ_CHECK(run->outcome == whole.outcome);
        if (run->outcome == Outcome::Taken) FUZZ_CHECK(run->out == truth.out);
    }
    if (whole.outcome == Outcome::Taken) {
        FUZZ_CHECK(truth.whole && truth.out.size() <= bound);
        FUZZ_CHECK(body.size() <= zendral::MostCompressedFor(bound));
    }
    // A sound body of a file that fits is always taken, whatever its compression.
    if (compressOwn) FUZZ_CHECK((whole.outcome == Outcome::Taken) == (rest.size() <= bound));
    return 0;
}
