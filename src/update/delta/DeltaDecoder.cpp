#include "DeltaDecoder.h"

#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <string>

namespace zendral {

struct DeltaDecoder::Context {
    ZSTD_DCtx* dctx = ZSTD_createDCtx();
    ~Context() { ZSTD_freeDCtx(dctx); }
};

namespace {

void Check(std::size_t result, const char* what) {
    if (!ZSTD_isError(result)) return;
    const ZSTD_ErrorCode code = ZSTD_getErrorCode(result);
    // The decoder's window is the bound on its memory: name it when that is the fault.
    if (code == ZSTD_error_frameParameter_windowTooLarge) throw EDeltaError("delta: its window is past the bound");
    throw EDeltaError(std::string("delta: ") + what + " (zstd error " + std::to_string(static_cast<int>(code)) + ")");
}

}  // namespace

unsigned DeltaWindowLog(std::uint64_t refSize, std::uint64_t resultSize) {
    const std::uint64_t reach = refSize + resultSize;
    unsigned log = 10;  // zstd's smallest window
    while (log < 62 && (std::uint64_t{1} << log) < reach) ++log;
    return log;
}

DeltaDecoder::DeltaDecoder(std::string_view reference, std::uint64_t resultSize)
    : context_(std::make_unique<Context>()), resultSize_(resultSize), buffer_(ZSTD_DStreamOutSize()) {
    if (context_->dctx == nullptr) throw std::bad_alloc();
    const unsigned windowLog = DeltaWindowLog(reference.size(), resultSize);
    // 31: zstd's largest window on every platform.
    if (windowLog > 31) throw EDeltaError("delta: the files are too large for a delta");
    Check(ZSTD_DCtx_setParameter(context_->dctx, ZSTD_d_windowLogMax, static_cast<int>(windowLog)),
          "window too large");
    Check(ZSTD_DCtx_refPrefix(context_->dctx, reference.data(), reference.size()), "no reference");
}

DeltaDecoder::~DeltaDecoder() = default;

void DeltaDecoder::Feed(const char* data, std::size_t size, const Output& out) {
    ZSTD_inBuffer input{data, size, 0};
    // A full output buffer may hide more output for the same input: go round again.
    bool outputFull = false;
    while (input.pos < input.size || outputFull) {
        if (ended_) {
            if (input.pos < input.size) throw EDeltaError("delta: bytes past the end of its frame");
            return;
        }
        // Room for one byte more than the result may take: that byte is the fault.
        const std::uint64_t room = resultSize_ - produced_ + 1;
        ZSTD_outBuffer output{buffer_.data(), static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), room)),
                              0};
        const std::size_t left = ZSTD_decompressStream(context_->dctx, &output, &input);
        Check(left, "corrupt");
        if (output.pos > resultSize_ - produced_) throw EDeltaError("delta: the result runs past its size");
        produced_ += output.pos;
        if (output.pos > 0) out(static_cast<const char*>(output.dst), output.pos);
        if (left == 0) ended_ = true;
        outputFull = output.pos == output.size;
    }
}

void DeltaDecoder::Finish() const {
    if (!ended_) throw EDeltaError("delta: cut off");
    if (produced_ != resultSize_) throw EDeltaError("delta: the result is shorter than its size");
}

}  // namespace zendral
