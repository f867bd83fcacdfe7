#include "GzipBody.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <zlib.h>

#include "Errors.h"

namespace zendral {
namespace {

// Bytes that compress, but not to nothing: a text-like run with a counter in it.
std::string Compressible(std::size_t size) {
    std::string bytes;
    for (std::size_t i = 0; bytes.size() < size; ++i) bytes += "line " + std::to_string(i * 7919 % 100003) + "\r\n";
    bytes.resize(size);
    return bytes;
}

// `plain` as gzip writes it, in one member.
std::string Gzip(const std::string& plain) {
    z_stream z{};
    if (deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflate");
    std::string out(deflateBound(&z, plain.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
    z.avail_in = static_cast<uInt>(plain.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&z, Z_FINISH);
    deflateEnd(&z);
    if (result != Z_STREAM_END) throw std::runtime_error("deflate");
    out.resize(z.total_out);
    return out;
}

struct Fed {
    std::string out;
    std::size_t largestBlock = 0;
};

// Feeds `compressed` in pieces of `step` bytes, collecting what comes out.
Fed Feed(GzipBody& body, const std::string& compressed, std::size_t step) {
    Fed fed;
    for (std::size_t at = 0; at < compressed.size(); at += step)
        body.Add(compressed.data() + at, std::min(step, compressed.size() - at), [&](const char* data, std::size_t size) {
            fed.out.append(data, size);
            fed.largestBlock = std::max(fed.largestBlock, size);
        });
    return fed;
}

TEST(GzipBody, DecodesTheWholeFileHoweverTheBodyArrives) {
    const std::string plain = Compressible(3 << 20);
    const std::string compressed = Gzip(plain);
    ASSERT_LT(compressed.size(), plain.size() / 2);
    for (const std::size_t step : {std::size_t{1}, std::size_t{7}, std::size_t{16384}, compressed.size()}) {
        SCOPED_TRACE(step);
        if (step == 1) {
            // Byte by byte through a smaller file: the same code path, in seconds.
            const std::string small = Compressible(100000);
            GzipBody body(small.size());
            EXPECT_EQ(Feed(body, Gzip(small), 1).out, small);
            EXPECT_TRUE(body.Complete());
            continue;
        }
        GzipBody body(plain.size());
        const Fed fed = Feed(body, compressed, step);
        EXPECT_TRUE(fed.out == plain);
        EXPECT_TRUE(body.Complete());
        EXPECT_EQ(body.Decoded(), plain.size());
        EXPECT_LE(fed.largestBlock, 256u * 1024);
    }
}

TEST(GzipBody, EmptyFileDecodesToNothing) {
    GzipBody body(0);
    EXPECT_EQ(Feed(body, Gzip(""), 64).out, "");
    EXPECT_TRUE(body.Complete());
}

// A body cut short anywhere, its frame's trailer included, is never complete.
TEST(GzipBody, BodyCutShortIsNotComplete) {
    const std::string plain = Compressible(200000);
    const std::string compressed = Gzip(plain);
    for (const std::size_t kept : {std::size_t{0}, std::size_t{5}, compressed.size() / 2, compressed.size() - 8,
                                   compressed.size() - 1}) {
        SCOPED_TRACE(kept);
        GzipBody body(plain.size());
        const Fed fed = Feed(body, compressed.substr(0, kept), 4096);
        EXPECT_FALSE(body.Complete());
        EXPECT_EQ(fed.out, plain.substr(0, fed.out.size()));
    }
}

// Finished, a body must have ended, and decoded to the signed size where there is one:
// one that stops short is an error of the line, one of another size a refusal.
TEST(GzipBody, FinishedOnlyWhenWholeAndOfTheSignedSize) {
    const std::string plain = Compressible(100000);
    const std::string compressed = Gzip(plain);
    enum class Outcome { Taken, Error, Refused };
    const std::optional<std::uint64_t> none;
    const struct {
        const char* what;
        std::size_t fed;
        std::optional<std::uint64_t> exact;
        Outcome outcome;
    } cases[] = {
        {"whole, unsigned", compressed.size(), none, Outcome::Taken},
        {"whole, as signed", compressed.size(), plain.size(), Outcome::Taken},
        {"whole, signed longer", compressed.size(), plain.size() + 1, Outcome::Refused},
        {"whole, signed shorter", compressed.size(), plain.size() - 1, Outcome::Refused},
        {"cut short, unsigned", compressed.size() - 4, none, Outcome::Error},
        {"cut short, as signed", compressed.size() / 2, plain.size(), Outcome::Error},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        GzipBody body(plain.size() * 2);
        Feed(body, compressed.substr(0, c.fed), 4096);
        Outcome outcome = Outcome::Taken;
        try {
            body.Finish(c.exact);
        } catch (const EDownloadRefused&) {
            outcome = Outcome::Refused;
        } catch (const EDownloadError&) {
            outcome = Outcome::Error;
        }
        EXPECT_EQ(outcome, c.outcome);
    }
}

// Whatever is wrong with a body fails it as a download error, not as a refusal of a
// bound (which a caller reports differently).
TEST(GzipBody, RefusesWhatIsNotOneSoundGzipMember) {
    const std::string plain = Compressible(200000);
    const std::string compressed = Gzip(plain);
    const auto flipped = [&](std::size_t at) {
        std::string bytes = compressed;
        bytes[at] = static_cast<char>(bytes[at] ^ 0x5A);
        return bytes;
    };
    std::string zlibWrapped(compressBound(plain.size()), '\0');
    uLongf zlibSize = zlibWrapped.size();
    ASSERT_EQ(compress(reinterpret_cast<Bytef*>(zlibWrapped.data()), &zlibSize,
                       reinterpret_cast<const Bytef*>(plain.data()), plain.size()),
              Z_OK);
    zlibWrapped.resize(zlibSize);
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"the file itself, not compressed", plain},
        {"a zlib stream, not gzip", zlibWrapped},
        {"a wrong magic number", flipped(0)},
        {"a byte changed in the data", flipped(compressed.size() / 2)},
        {"a wrong checksum", flipped(compressed.size() - 6)},
        {"a wrong length", flipped(compressed.size() - 2)},
        {"more after the end", compressed + "x"},
        {"a second member after the first", compressed + Gzip("more")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        GzipBody body(plain.size() * 2);
        try {
            Feed(body, c.bytes, 4096);
            ADD_FAILURE() << "taken";
        } catch (const EDownloadRefused& error) {
            ADD_FAILURE() << "refused as too long: " << error.what();
        } catch (const EDownloadError&) {
        }
    }
}

// A small body that inflates past the bound is stopped there: nothing past the bound is
// ever handed on, and the inflating stops within one block of it.
TEST(GzipBody, BombIsStoppedAtTheBound) {
    const std::string plain(64 << 20, '\0');
    const std::string bomb = Gzip(plain);
    ASSERT_LT(bomb.size(), 100u * 1024);
    const struct {
        std::uint64_t bound;
        bool refused;
    } cases[] = {
        {plain.size(), false},
        {plain.size() - 1, true},
        {1 << 20, true},
        {0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bound);
        GzipBody body(c.bound);
        std::uint64_t handedOn = 0;
        std::size_t fedBytes = 0;
        bool refused = false;
        try {
            for (; fedBytes < bomb.size(); fedBytes += 1024)
                body.Add(bomb.data() + fedBytes, std::min<std::size_t>(1024, bomb.size() - fedBytes),
                         [&](const char*, std::size_t size) { handedOn += size; });
        } catch (const EDownloadRefused&) {
            refused = true;
        }
        EXPECT_EQ(refused, c.refused);
        EXPECT_LE(handedOn, c.bound);
        EXPECT_EQ(body.Complete(), !c.refused);
        if (c.refused && c.bound < plain.size() / 2) {
            // Stopped early: at most one block beyond the bound was inflated, so the
            // compressed bytes taken are about what the bound needs, not the whole bomb.
            EXPECT_GE(handedOn + 256 * 1024, c.bound);
            EXPECT_LT(fedBytes, bomb.size() / 2);
        }
    }
}

// Empty stored blocks decode to nothing, forever: the compressed side is bounded too.
TEST(GzipBody, EndlessEmptyBlocksAreRefused) {
    const std::uint64_t bound = 1 << 20;
    GzipBody body(bound);
    const std::string header("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
    std::string emptyBlocks;
    for (int i = 0; i < 4096; ++i) emptyBlocks += std::string("\x00\x00\x00\xff\xff", 5);
    std::uint64_t fed = 0;
    const auto nothing = [](const char*, std::size_t size) { EXPECT_EQ(size, 0u) << "empty blocks decoded to bytes"; };
    body.Add(header.data(), header.size(), nothing);
    EXPECT_THROW(
        for (;;) {
            body.Add(emptyBlocks.data(), emptyBlocks.size(), nothing);
            fed += emptyBlocks.size();
            ASSERT_LE(fed, 2 * MostCompressedFor(bound)) << "never refused";
        },
        EDownloadRefused);
    EXPECT_GE(fed + emptyBlocks.size(), MostCompressedFor(bound));
}

TEST(MostCompressedFor, AllowsEveryHonestGzipAndNeverOverflows) {
    // The worst case of honest compression: bytes that don't compress at all.
    std::string random(1 << 20, '\0');
    std::uint32_t state = 12345;
    for (char& c : random) c = static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{1000}, random.size()}) {
        SCOPED_TRACE(size);
        EXPECT_GE(MostCompressedFor(size), Gzip(random.substr(0, size)).size());
    }
    EXPECT_EQ(MostCompressedFor(UINT64_MAX), UINT64_MAX);
    EXPECT_GE(MostCompressedFor(UINT64_MAX - 1), UINT64_MAX - 1);
}

}  // namespace
}  // namespace zendral
