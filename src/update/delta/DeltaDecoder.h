#pragma once
// Decodes a delta: a zstd frame made with the installed file as its prefix. The decoder
// is bounded by the facts the delta was chosen by: its window reaches no further than
// the reference and the result together, and it raises as soon as the result would run
// one byte past its size. Memory: the reference (held by the caller) and a buffer of
// the result's size at most.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace zendral {

// A delta that does not decode to its result: corrupt, cut off, too long or too large.
class EDeltaError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The window a delta may use, as a power of two: reference and result together.
unsigned DeltaWindowLog(std::uint64_t refSize, std::uint64_t resultSize);

class DeltaDecoder {
public:
    // Receives each block of the result in order.
    using Output = std::function<void(const char* data, std::size_t size)>;

    // `reference` stays alive and unchanged for as long as the decoder.
    DeltaDecoder(std::string_view reference, std::uint64_t resultSize);
    ~DeltaDecoder();
    DeltaDecoder(const DeltaDecoder&) = delete;
    DeltaDecoder& operator=(const DeltaDecoder&) = delete;

    // Decodes the next bytes of the delta. Raises EDeltaError for a corrupt delta, one
    // past its end, or a result that would be longer than announced.
    void Feed(const char* data, std::size_t size, const Output& out);
    // Raises EDeltaError unless the delta ended at the end of its frame, the result of
    // exactly the size announced.
    void Finish() const;

    std::uint64_t Produced() const { return produced_; }

private:
    struct Context;
    std::unique_ptr<Context> context_;
    std::uint64_t resultSize_;
    std::uint64_t produced_ = 0;
    bool ended_ = false;
    std::vector<char> buffer_;
};

}  // namespace zendral
