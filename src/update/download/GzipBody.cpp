#include "GzipBody.h"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include <zlib.h>

#include "Errors.h"

namespace zendral {

namespace {
// Decoded bytes handed on at once: enough to keep writes large, small enough that a
// bomb stops within one block of its bound.
constexpr std::size_t kDecodedBlock = 256 * 1024;
}  // namespace

struct GzipBody::Stream {
    z_stream z{};
    std::vector<char> out = std::vector<char>(kDecodedBlock);
    Stream() {
        // 15 + 16: the largest window, in a gzip frame only (no zlib or raw deflate).
        if (inflateInit2(&z, 15 + 16) != Z_OK) throw EDownloadError("cannot start zlib's inflate");
    }
    ~Stream() { inflateEnd(&z); }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
};

std::uint64_t MostCompressedFor(std::uint64_t decoded) {
    const std::uint64_t slack = decoded / 1024 + 64 * 1024;
    return decoded > std::numeric_limits<std::uint64_t>::max() - slack ? std::numeric_limits<std::uint64_t>::max()
                                                                       : decoded + slack;
}

GzipBody::GzipBody(std::uint64_t mostDecoded) : stream_(std::make_unique<Stream>()), mostDecoded_(mostDecoded) {}

GzipBody::~GzipBody() = default;

void GzipBody::Add(const char* data, std::size_t size, const Output& out) {
    if (size == 0) return;
    if (ended_) throw EDownloadError("data after the end of the compressed body");
    // Empty blocks inflate to nothing: the compressed side needs a bound of its own.
    if (size > MostCompressedFor(mostDecoded_) - std::min(compressed_, MostCompressedFor(mostDecoded_)))
        throw EDownloadRefused("the compressed body is longer than allowed");
    compressed_ += size;
    z_stream& z = stream_->z;
    while (size > 0) {
        if (ended_) throw EDownloadError("data after the end of the compressed body");
        const uInt step = static_cast<uInt>(std::min<std::size_t>(size, std::numeric_limits<uInt>::max()));
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        z.avail_in = step;
        for (;;) {
            z.next_out = reinterpret_cast<Bytef*>(stream_->out.data());
            z.avail_out = static_cast<uInt>(stream_->out.size());
            const int result = inflate(&z, Z_NO_FLUSH);
            const std::size_t made = stream_->out.size() - z.avail_out;
            if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR)
                throw EDownloadError(std::string("a compressed body that does not decode: ") +
                                     (z.msg ? z.msg : "zlib error " + std::to_string(result)));
            if (made > mostDecoded_ - std::min(decoded_, mostDecoded_)) {
                decoded_ = mostDecoded_ + 1;  // past the bound: stays refused
                throw EDownloadRefused("the decoded body is longer than allowed");
            }
            decoded_ += made;
            if (made > 0) out(stream_->out.data(), made);
            if (result == Z_STREAM_END) {
                ended_ = true;
                if (z.avail_in > 0) throw EDownloadError("data after the end of the compressed body");
                break;
            }
            // Done with this input once inflate neither filled the block nor has input left.
            if (z.avail_out > 0 && z.avail_in == 0) break;
            if (result == Z_BUF_ERROR && made == 0) break;
        }
        data += step;
        size -= step;
    }
}

void GzipBody::Finish(std::optional<std::uint64_t> exact) const {
    if (!ended_) throw EDownloadError("the compressed body ends before its file does");
    if (exact && decoded_ != *exact)
        throw EDownloadRefused("a body of " + std::to_string(decoded_) + " bytes where " + std::to_string(*exact) +
                               " were signed");
}

}  // namespace zendral
