#pragma once
// Whether a release on the server is the one its publisher signed: the signature file
// must carry a valid signature by one of the keys built into the program and state
// the manifest's exact size and SHA-256; then it gives each manifest name's signed
// size and SHA-256. The crypto comes from outside: CNG in the program, OpenSSL in the
// publishing tool.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "ReleaseSignature.h"

namespace zendral {

class SignatureCrypto {
public:
    virtual ~SignatureCrypto() = default;
    virtual Sha256Digest Sha256(std::string_view bytes) = 0;
    // True only when `signature` is a valid ECDSA P-256 signature of `digest` by `key`.
    virtual bool VerifyP256(const PublicKeyPoint& key, const Sha256Digest& digest,
                            const EcdsaSignature& signature) = 0;
};

// The first 8 bytes of the SHA-256 of the key's uncompressed point (0x04, X, Y).
KeyId KeyIdOf(const PublicKeyPoint& key, SignatureCrypto& crypto);

struct FileFacts {
    std::uint64_t size = 0;
    Sha256Digest sha256{};
};

// What a verified signature file vouches for.
class SignedRelease {
public:
    explicit SignedRelease(const ReleaseSignature& release);
    // The manifest's signed size, which bounds its download.
    std::uint64_t ManifestSize() const { return manifest_.size; }
    // Raises ESignatureError unless the manifest is exactly the one signed.
    void CheckManifest(const FileFacts& facts) const;
    // The signed size and SHA-256 of a manifest name; nullptr when it is not signed.
    const SignedFile* Find(std::string_view manifestName) const;
    // Raises ESignatureError unless `name` is signed with exactly these facts.
    void CheckFile(std::string_view manifestName, const FileFacts& facts) const;
    std::size_t FileCount() const { return files_.size(); }

private:
    FileFacts manifest_;
    std::unordered_map<std::string, SignedFile> files_;
};

// Raises ESignatureError unless `signatureText` is well formed and signed by one of
// `keys`. Signatures by other keys are passed over, so a release can carry the current
// and the next key's signature.
SignedRelease VerifySignature(std::string_view signatureText, std::span<const PublicKeyPoint> keys,
                              SignatureCrypto& crypto);

// The same, and raises unless it states exactly `manifest`.
SignedRelease VerifyRelease(std::string_view signatureText, const FileFacts& manifest,
                            std::span<const PublicKeyPoint> keys, SignatureCrypto& crypto);

}  // namespace zendral
