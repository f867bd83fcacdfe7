#include "GzipBeside.h"

#include <cstdint>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

#include <zlib.h>

#include "KeyFiles.h"

namespace zendral::publish {

namespace fs = std::filesystem;

namespace {

class Deflater {
public:
    Deflater() {
        // 15 + 16: a gzip wrapper around the largest window, as .gz files carry.
        if (deflateInit2(&stream_, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::runtime_error("cannot start zlib's deflate");
    }
    ~Deflater() { deflateEnd(&stream_); }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // Compresses `size` bytes at `data` onto `out`; `finish` for the last of them.
    void Add(const char* data, std::size_t size, bool finish, std::string& out) {
        stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        stream_.avail_in = static_cast<uInt>(size);
        int result = Z_OK;
        do {
            char buffer[64 * 1024];
            stream_.next_out = reinterpret_cast<Bytef*>(buffer);
            stream_.avail_out = sizeof buffer;
            result = deflate(&stream_, finish ? Z_FINISH : Z_NO_FLUSH);
            if (result == Z_STREAM_ERROR) throw std::runtime_error("zlib's deflate failed");
            out.append(buffer, sizeof buffer - stream_.avail_out);
        } while (stream_.avail_out == 0 || (finish && result != Z_STREAM_END));
    }

private:
    z_stream stream_{};
};

// The gzip of `file`, unless it comes to more than `limit` bytes. Streams the file, and
// stops as soon as the output passes the limit, so a large incompressible file costs
// no more memory than the limit.
std::optional<std::string> GzipWithin(const fs::path& file, std::uint64_t limit) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    Deflater deflater;
    std::string out;
    char buffer[256 * 1024];
    bool finished = false;
    while (!finished) {
        in.read(buffer, sizeof buffer);
        if (in.bad()) throw std::runtime_error("cannot read " + file.string());
        finished = in.eof();
        deflater.Add(buffer, static_cast<std::size_t>(in.gcount()), finished, out);
        if (out.size() > limit) return std::nullopt;
    }
    return out;
}

}  // namespace

fs::path GzipPathOf(const fs::path& file) {
    fs::path gz = file;
    gz += ".gz";
    return gz;
}

bool WriteGzipBeside(const fs::path& file) {
    const fs::path gz = GzipPathOf(file);
    const std::uint64_t size = fs::file_size(file);
    const std::optional<std::string> compressed = GzipWithin(file, size - (size + 9) / 10);
    if (!compressed) {
        fs::remove(gz);
        return false;
    }
    ReplaceFile(gz, *compressed);
    // One modification time for both, so a date the server gives for one answers for the other.
    fs::last_write_time(gz, fs::last_write_time(file));
    return true;
}

}  // namespace zendral::publish
