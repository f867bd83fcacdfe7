// The signature file: any text it accepts is the one spelling it writes, so the bytes
// a signature covers can't be respelled; and whatever it writes, it reads back the same.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "ReleaseSignature.h"

namespace {

using namespace zendral;

// Only ESignatureError counts as a refusal here; another exception type leaves the function
// uncaught, which the fuzzer reports as a crash.
void CheckAcceptedText(std::string_view text) {
    ParsedReleaseSignature parsed;
    try {
        parsed = ParseReleaseSignature(text);
    } catch (const ESignatureError&) {
        return;
    }
    // A lenient parser would show up here: if two texts parsed to the same release, at least one
    // of them would differ from what is written back.
    FUZZ_CHECK(FormatReleaseSignature(parsed.release) == text);
    FUZZ_CHECK(parsed.signedPart == FormatSignedPart(parsed.release));
    // The signed part is the start of the file byte for byte, so a signature can be checked
    // against the text as received.
    FUZZ_CHECK(text.substr(0, parsed.signedPart.size()) == parsed.signedPart);
    FUZZ_CHECK(!parsed.release.signatures.empty());
}

// A release built from the bytes: each LF-separated piece a name, its facts taken from it.
ReleaseSignature ReleaseFrom(std::string_view bytes) {
    ReleaseSignature release;
    release.manifestSize = bytes.size();
    std::set<std::string> names;
    std::size_t start = 0;
    // The bound is inclusive so that empty input still makes one pass; a search without a hit is
    // clamped to the size, and start then becomes size + 1 and ends the loop.
    while (start <= bytes.size()) {
        const std::size_t stop = std::min(bytes.find('\n', start), bytes.size());
        std::string name(bytes.substr(start, stop - start));
        // The insertion stands last in the condition, so it also decides on duplicates: a repeated
        // name is skipped and the release keeps its first occurrence.
        if (!name.empty() && name.size() <= signature_limits::MaxNameBytes && names.insert(name).second) {
            SignedFile file;
            file.size = 0;
            for (unsigned char c : name) file.size = file.size * 131 + c;
            for (std::size_t i = 0; i < file.sha256.size(); ++i)
                file.sha256[i] = static_cast<std::uint8_t>(name.empty() ? i : name[i % name.size()] + i);
            // Moved last, because the size and the hash above are worked out from name.
            file.name = std::move(name);
            release.files.push_back(std::move(file));
        }
        start = stop + 1;
    }
    // At least one signature, since an accepted text must have one. The first byte picks one to
    // three: 'a' is 97, 97 % 3 is 1, so two are made.
    const std::size_t signatures = 1 + (bytes.empty() ? 0 : static_cast<unsigned char>(bytes[0]) % 3);
    for (std::size_t k = 0; k < signatures; ++k) {
        SignatureLine line;
        line.keyId.fill(static_cast<std::uint8_t>(k));
        for (std::size_t i = 0; i < line.signature.size(); ++i)
            line.signature[i] = static_cast<std::uint8_t>(bytes.empty() ? k : bytes[(i + k) % bytes.size()]);
        release.signatures.push_back(line);
    }
    return release;
}

// There is no try block: a refusal by ParseReleaseSignature of a text that FormatReleaseSignature
// wrote is itself a failure.
void CheckWrittenRelease(std::string_view bytes) {
    const ReleaseSignature release = ReleaseFrom(bytes);
    const std::string text = FormatReleaseSignature(release);
    const ParsedReleaseSignature parsed = ParseReleaseSignature(text);
    FUZZ_CHECK(parsed.release == release);
    FUZZ_CHECK(parsed.signedPart == FormatSignedPart(release));

    // A name survives escaping whatever its bytes.
    const std::string name(bytes);
    const std::string escaped = EscapeSignedName(name);
    FUZZ_CHECK(escaped.find_first_of(" \n\r") == std::string::npos);
    FUZZ_CHECK(UnescapeSignedName(escaped) == name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    CheckAcceptedText(bytes);
    CheckWrittenRelease(bytes);
    return 0;
}
