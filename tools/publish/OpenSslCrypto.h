#pragma once
// The publishing tool's crypto, from OpenSSL: P-256 key pairs, SHA-256 of files as
// they are read, and signatures in the raw r || s form the utility checks with CNG.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <openssl/evp.h>

#include "ReleaseVerifier.h"

namespace zendral::publish {

struct PkeyFree {
    void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
using PrivateKey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// OpenSSL's failure, with its queued error text.
class EOpenSslError : public std::runtime_error {
public:
    explicit EOpenSslError(const std::string& what);
};

PrivateKey GenerateP256Key();
std::string PrivateKeyPem(EVP_PKEY* key);
// Raises when the text is not a P-256 private key.
PrivateKey PrivateKeyFromPem(std::string_view pem);
PublicKeyPoint PublicPointOf(EVP_PKEY* key);

EcdsaSignature SignDigest(EVP_PKEY* key, const Sha256Digest& digest);

// Size and SHA-256 of bytes handed over piece by piece.
class FactsHasher {
public:
    FactsHasher();
    ~FactsHasher();
    FactsHasher(const FactsHasher&) = delete;
    FactsHasher& operator=(const FactsHasher&) = delete;
    void Add(const char* data, std::size_t size);
    FileFacts Finish();

private:
    EVP_MD_CTX* context_;
    std::uint64_t size_ = 0;
};

// Size and SHA-256 of a file, read once.
FileFacts FactsOfFile(const std::filesystem::path& path);

class OpenSslCrypto : public SignatureCrypto {
public:
    Sha256Digest Sha256(std::string_view bytes) override;
    bool VerifyP256(const PublicKeyPoint& key, const Sha256Digest& digest, const EcdsaSignature& signature) override;
};

}  // namespace zendral::publish
