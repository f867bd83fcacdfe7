#pragma once
// A body sent gzip-compressed (Content-Encoding: gzip, as a server with .gz files beside
// the release's gives it), decoded as it arrives. Everything past the transfer sees only
// the decoded bytes. Internal to the download; no Windows.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace zendral {

// The most compressed bytes that can carry `decoded` bytes in a well-formed gzip stream,
// with room to spare: a body longer than this is no honest compression of a file that
// fits the bound. Deflate's stored blocks cost 5 bytes a 65,535, gzip's frame 18 and more.
std::uint64_t MostCompressedFor(std::uint64_t decoded);

class GzipBody {
public:
    // Decoded bytes beyond `mostDecoded` end the body as refused: a small body that
    // inflates past the bound is stopped there, not inflated further.
    explicit GzipBody(std::uint64_t mostDecoded);
    ~GzipBody();
    GzipBody(const GzipBody&) = delete;
    GzipBody& operator=(const GzipBody&) = delete;

    using Output = std::function<void(const char* data, std::size_t size)>;
    // Decodes `size` compressed bytes, handing each decoded block to `out` as it is made,
    // never one that would pass the bound. Throws EDownloadError for a body that is not
    // gzip, is corrupt, or goes on past its end, and EDownloadRefused past the bounds.
    void Add(const char* data, std::size_t size, const Output& out);
    // Whether the stream ended, its length and checksum confirmed.
    bool Complete() const { return ended_; }
    // Once the body is in: throws EDownloadError unless the stream ended, and
    // EDownloadRefused when it decoded to other than the `exact` bytes a file must have.
    void Finish(std::optional<std::uint64_t> exact) const;
    std::uint64_t Decoded() const { return decoded_; }

private:
    struct Stream;
    std::unique_ptr<Stream> stream_;
    std::uint64_t mostDecoded_;
    std::uint64_t compressed_ = 0;
    std::uint64_t decoded_ = 0;
    bool ended_ = false;
};

}  // namespace zendral
