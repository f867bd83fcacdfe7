/*
 * Decides whether a signature file is signed by a known key and then holds its facts for later
 * checks. VerifySignature parses the text, hashes the signed part once and tries each key against
 * the signature lines with that key's id; it builds the SignedRelease only after one has verified.
 * VerifyRelease adds the comparison with the manifest's own size and hash.
 */
#include "ReleaseVerifier.h"

#include <algorithm>

namespace zendral {

KeyId KeyIdOf(const PublicKeyPoint& key, SignatureCrypto& crypto) {
    std::string point(1, '\x04');
    point.append(reinterpret_cast<const char*>(key.data()), key.size());
    const Sha256Digest digest = crypto.Sha256(point);
    KeyId id{};
    std::copy_n(digest.begin(), id.size(), id.begin());
    return id;
}

SignedRelease::SignedRelease(const ReleaseSignature& release)
    : manifest_{release.manifestSize, release.manifestSha256} {
    // emplace keeps the first entry for a name; a parsed release has no repeats, because the
    // parser refuses them.
    for (const SignedFile& file : release.files) files_.emplace(file.name, file);
}

const SignedFile* SignedRelease::Find(std::string_view manifestName) const {
    const auto found = files_.find(std::string(manifestName));
    return found == files_.end() ? nullptr : &found->second;
}

void SignedRelease::CheckFile(std::string_view manifestName, const FileFacts& facts) const {
    const SignedFile* signedFile = Find(manifestName);
    if (signedFile == nullptr) throw ESignatureError("a file the manifest names is not signed");
    if (signedFile->size != facts.size || signedFile->sha256 != facts.sha256)
        throw ESignatureError("a file differs from the one signed");
}

void SignedRelease::CheckManifest(const FileFacts& facts) const {
    if (facts.size != manifest_.size || facts.sha256 != manifest_.sha256)
        throw ESignatureError("the manifest differs from the one signed");
}

SignedRelease VerifySignature(std::string_view signatureText, std::span<const PublicKeyPoint> keys,
                              SignatureCrypto& crypto) {
    const ParsedReleaseSignature parsed = ParseReleaseSignature(signatureText);
    const Sha256Digest signedDigest = crypto.Sha256(parsed.signedPart);

    bool verified = false;
    for (const PublicKeyPoint& key : keys) {
        const KeyId id = KeyIdOf(key, crypto);
        for (const SignatureLine& line : parsed.release.signatures) {
            // A matching id only picks the line to try; the signature check has to pass as well.
            // One success is enough, and a failing line for another key doesn't undo it.
            if (line.keyId == id && crypto.VerifyP256(key, signedDigest, line.signature)) verified = true;
        }
    }
    // Also reached when `keys` is empty, so without keys no release is accepted.
    if (!verified) throw ESignatureError("no valid signature by a known key");
    return SignedRelease(parsed.release);
}

SignedRelease VerifyRelease(std::string_view signatureText, const FileFacts& manifest,
                            std::span<const PublicKeyPoint> keys, SignatureCrypto& crypto) {
    SignedRelease release = VerifySignature(signatureText, keys, crypto);
    release.CheckManifest(manifest);
    return release;
}

}  // namespace zendral
