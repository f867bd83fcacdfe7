/*
 * Makes deltas with the zstd compressor and checks that DeltaDecoder rebuilds the result from them
 * or throws EDeltaError. A decoder is built from the reference and the announced result size, is
 * fed the delta in pieces while a callback collects the output, and is closed with Finish. Files
 * supplies the before and after pair that the round trip and the refusals share. The last test
 * covers DeltaWindowLog, which Encode uses to size the window.
 */
#include "DeltaDecoder.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <string>

namespace zendral {
namespace {

// A delta as the publishing tool makes one: `reference` as the prefix, long mode.
std::string Encode(const std::string& reference, const std::string& result) {
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, 19);
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_enableLongDistanceMatching, 1);
    // The frame carries a checksum of its content, so a decode against a slightly different
    // reference can be told even when each copy from it is in range.
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1);
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog,
                           static_cast<int>(DeltaWindowLog(reference.size(), result.size())));
    // zstd keeps a pointer to the prefix and uses it for the next frame alone, so reference must
    // stay alive and this call must come right before the compression.
    ZSTD_CCtx_refPrefix(cctx, reference.data(), reference.size());
    // With at least ZSTD_compressBound bytes of room, the single ZSTD_compress2 call can finish
    // the frame.
    std::string delta(ZSTD_compressBound(result.size()) + 1024, '\0');
    const std::size_t size = ZSTD_compress2(cctx, delta.data(), delta.size(), result.data(), result.size());
    ZSTD_freeCCtx(cctx);
    EXPECT_FALSE(ZSTD_isError(size));
    delta.resize(size);
    return delta;
}

// Repeatable bytes from a linear congruential generator. The top byte of the state is used because
// the low bits repeat after short periods; the output hardly compresses, so a small delta must owe
// its size to the reference.
std::string Program(unsigned seed, std::size_t size) {
    std::string bytes(size, '\0');
    std::uint32_t state = seed;
    for (char& c : bytes) {
        state = state * 1664525u + 1013904223u;
        c = static_cast<char>(state >> 24);
    }
    return bytes;
}

// Decodes `delta` in pieces of `piece` bytes.
std::string Decode(const std::string& reference, std::uint64_t resultSize, const std::string& delta,
                   std::size_t piece = 1000) {
    DeltaDecoder decoder(reference, resultSize);
    std::string result;
    // An empty delta makes no call to Feed at all, so its refusal can't come from there.
    for (std::size_t at = 0; at < delta.size(); at += piece) {
        decoder.Feed(delta.data() + at, std::min(piece, delta.size() - at),
                     [&](const char* data, std::size_t size) { result.append(data, size); });
    }
    // A delta that was cut off may give Feed nothing to object to; Finish is where the missing end
    // has to show, so the result is returned only after it.
    decoder.Finish();
    return result;
}

// The replacement keeps the length, but the insertion moves everything behind it by 14 bytes, so
// the tail matches the reference only at another offset. The result is 600,014 bytes long.
struct Files {
    std::string before = Program(1, 600'000);
    std::string after;
    Files() {
        after = before;
        after.replace(1000, 5, "patch");
        after.insert(300'000, "a new function");
    }
};

TEST(DeltaDecoder, MakesTheResultFromTheReferenceInAFewBytes) {
    const Files files;
    const std::string delta = Encode(files.before, files.after);
    EXPECT_LT(delta.size(), 200u);
    // One-byte and seven-byte pieces split the frame's header and blocks across calls, which must
    // not change the output.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, delta.size()}) {
        SCOPED_TRACE(piece);
        EXPECT_EQ(Decode(files.before, files.after.size(), delta, piece), files.after);
    }
}

TEST(DeltaDecoder, RefusesEveryDeltaThatDoesNotMakeItsResult) {
    const Files files;
    const std::string delta = Encode(files.before, files.after);
    std::string flipped = delta;
    flipped[flipped.size() / 2] ^= 0x40;
    std::string userChanged = files.before;
    // One bit changes in a stretch that both edits leave alone, so the result depends on it
    // through the reference.
    userChanged[400'000] ^= 1;
    struct Case {
        const char* what;
        std::string reference;
        std::uint64_t resultSize;
        std::string delta;
    };
    // Reference and result come to 1,200,014 bytes and one more makes 1,200,015; both need a
    // window log of 21, so the window can't give this case away.
    const std::string oneMore = files.after + "!";
    const Case cases[] = {
        // The window allows a byte more; the decoder stops at it.
        {"a result one byte longer than announced", files.before, files.after.size(),
         Encode(files.before, oneMore)},
        {"cut off", files.before, files.after.size(), delta.substr(0, delta.size() - 5)},
        {"cut off to nothing", files.before, files.after.size(), ""},
        {"a flipped bit", files.before, files.after.size(), flipped},
        {"bytes after its frame", files.before, files.after.size(), delta + delta},
        {"a result longer than announced", files.before, files.after.size() - 1, delta},
        {"a result shorter than announced", files.before, files.after.size() + 1, delta},
        {"another reference", userChanged, files.after.size(), delta},
        {"not zstd at all", files.before, files.after.size(), std::string(500, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_THROW(Decode(c.reference, c.resultSize, c.delta), EDeltaError);
    }
}

// Ten megabytes from a few bytes, announced as 4 KB: the frame's window (the result's
// size) is past what 4 KB and the reference call for, and is refused before any output.
TEST(DeltaDecoder, RefusesAWindowPastTheBound) {
    const std::string before = Program(2, 1000);
    const std::string after = std::string(10'000'000, 'z');  // ten megabytes from a few bytes
    const std::string delta = Encode(before, after);
    // The reference and the announced size make 5096 bytes, for which a window of 2^13 is enough;
    // the frame asks for about ten million.
    DeltaDecoder decoder(before, 4096);
    std::uint64_t received = 0;
    try {
        decoder.Feed(delta.data(), delta.size(), [&](const char*, std::size_t size) { received += size; });
        ADD_FAILURE() << "decoded";
    } catch (const EDeltaError& error) {
        // EDeltaError also stands for other refusals, such as a result that is too long, so the
        // message must show that the window was the reason.
        EXPECT_NE(std::string(error.what()).find("window"), std::string::npos) << error.what();
    }
    EXPECT_EQ(received, 0u);
}

// The answer is the smallest power of two that holds both sizes together, and at least 10: 1024
// bytes just fit 2^10, 1025 need 2^11, and 3 MiB with 1 MiB fill 2^22 exactly.
TEST(DeltaDecoder, WindowCoversReferenceAndResult) {
    EXPECT_EQ(DeltaWindowLog(1, 1), 10u);
    EXPECT_EQ(DeltaWindowLog(1024, 0), 10u);
    EXPECT_EQ(DeltaWindowLog(1024, 1), 11u);
    EXPECT_EQ(DeltaWindowLog(3u << 20, 1u << 20), 22u);
}

}  // namespace
}  // namespace zendral
