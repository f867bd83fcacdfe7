// The delta index: any text it accepts is the one spelling it writes, within the bounds;
// and the decoder, given the same bytes as a delta, never makes more than it was told.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "DeltaDecoder.h"
#include "DeltaIndex.h"
#include "FuzzCheck.h"

namespace {

using namespace zendral;

void CheckAcceptedText(std::string_view text) {
    std::vector<DeltaEntry> entries;
    try {
        entries = ParseDeltaIndex(text);
    } catch (const EDeltaIndexError&) {
        return;
    }
    FUZZ_CHECK(FormatDeltaIndex(entries) == text);
    for (const DeltaEntry& entry : entries) {
        FUZZ_CHECK(entry.deltaSize > 0 && entry.deltaSize <= entry.resultSize);
        FUZZ_CHECK(entry.refSize <= delta_limits::MaxFileBytes && entry.resultSize <= delta_limits::MaxFileBytes);
    }
}

void CheckDecodedBytes(std::string_view bytes) {
    static const std::string reference(4096, 'r');
    constexpr std::uint64_t resultSize = 8192;
    std::uint64_t produced = 0;
    try {
        DeltaDecoder decoder(reference, resultSize);
        decoder.Feed(bytes.data(), bytes.size(), [&](const char*, std::size_t size) { produced += size; });
        FUZZ_CHECK(produced <= resultSize);
        decoder.Finish();
        FUZZ_CHECK(produced == resultSize);
    } catch (const EDeltaError&) {
        FUZZ_CHECK(produced <= resultSize);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    CheckAcceptedText(bytes);
    CheckDecodedBytes(bytes);
    return 0;
}
