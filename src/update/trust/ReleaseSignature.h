#pragma once
// The signature file published beside the manifest (files/version.sig). It states the
// manifest's exact size and SHA-256 and, for every file the manifest names, that
// name's bytes, size and SHA-256; one or more ECDSA P-256 signatures over those lines
// follow. Text with LF line ends, one spelling only:
//
//   zendral-signature 1
//   manifest <size> <sha256 hex>
//   file <size> <sha256 hex> <name>
//   ...
//   signature <key id hex> <r||s hex>
//   ...
//
// Numbers are decimal without leading zeros, hex is lower case. A name is the
// manifest's bytes with every byte outside '!'..'~', and '%' itself, written as %XX
// (upper-case hex). The signed bytes are everything before the first signature line.
// The key id is the first 8 bytes of the SHA-256 of the uncompressed public point.
#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zendral {

using Sha256Digest = std::array<std::uint8_t, 32>;
using KeyId = std::array<std::uint8_t, 8>;
using EcdsaSignature = std::array<std::uint8_t, 64>;  // r || s, big-endian, as CNG takes it
using PublicKeyPoint = std::array<std::uint8_t, 64>;  // X || Y of a P-256 point

// A release that failed its signature check, for whatever reason.
class ESignatureError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct SignedFile {
    std::string name;  // the manifest's bytes for it
    std::uint64_t size = 0;
    Sha256Digest sha256{};
    bool operator==(const SignedFile&) const = default;
};

struct SignatureLine {
    KeyId keyId{};
    EcdsaSignature signature{};
    bool operator==(const SignatureLine&) const = default;
};

struct ReleaseSignature {
    std::uint64_t manifestSize = 0;
    Sha256Digest manifestSha256{};
    std::vector<SignedFile> files;
    std::vector<SignatureLine> signatures;
    bool operator==(const ReleaseSignature&) const = default;
};

namespace signature_limits {
inline constexpr std::size_t MaxText = 64u * 1024 * 1024;
inline constexpr std::size_t MaxNameBytes = 4096;
inline constexpr std::size_t MaxSignatures = 16;
}  // namespace signature_limits

// The bytes a signature covers: the header, the manifest line and the file lines.
std::string FormatSignedPart(const ReleaseSignature& release);

// The whole file: the signed part followed by the signature lines. Names must be
// neither empty nor longer than MaxNameBytes, and none twice: those are never read.
std::string FormatReleaseSignature(const ReleaseSignature& release);

struct ParsedReleaseSignature {
    ReleaseSignature release;
    std::string_view signedPart;  // a prefix of the parsed text
};

// Accepts only text that FormatReleaseSignature would write, with at least one
// signature and no name twice; raises ESignatureError for anything else.
ParsedReleaseSignature ParseReleaseSignature(std::string_view text);

// A name as the file writes it, and back; UnescapeSignedName raises ESignatureError
// for any other spelling.
std::string EscapeSignedName(std::string_view name);
std::string UnescapeSignedName(std::string_view escaped);

}  // namespace zendral
