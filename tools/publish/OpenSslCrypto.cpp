/*
 * Wraps OpenSSL for making, storing and using P-256 keys and for hashing files. Keys are held as
 * owning EVP_PKEY pointers, while points, digests and signatures go in and out as raw bytes.
 * Signing turns OpenSSL's DER signature into 32 bytes of r and 32 of s, and verifying builds the
 * DER again from those. Most failures go through Require, which throws with the text of OpenSSL's
 * error queue; the functions share that queue, so code that swallows a failure has to clear it.
 */
#include "OpenSslCrypto.h"

#include <cstdio>
#include <fstream>
#include <vector>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/pem.h>

namespace zendral::publish {

namespace {

// Reading the queue also empties it, oldest error first, so a later exception does not repeat
// these. Several errors are joined by "; ", and an empty queue gives an empty text.
std::string QueuedErrors() {
    std::string text;
    while (const unsigned long code = ERR_get_error()) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        text += text.empty() ? "" : "; ";
        text += buffer;
    }
    return text;
}

// The free function is part of the type, so the unique_ptr stores no deleter and can't be made
// with a wrong one. It must return void, which is why Bio uses BIO_free_all: BIO_free returns an
// int.
template <typename T, void (*Free)(T*)>
struct Freer {
    void operator()(T* p) const noexcept { Free(p); }
};
using Bio = std::unique_ptr<BIO, Freer<BIO, BIO_free_all>>;
using PkeyContext = std::unique_ptr<EVP_PKEY_CTX, Freer<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using EcdsaSig = std::unique_ptr<ECDSA_SIG, Freer<ECDSA_SIG, ECDSA_SIG_free>>;
using BigNum = std::unique_ptr<BIGNUM, Freer<BIGNUM, BN_free>>;

void Require(bool ok, const char* what) {
    if (!ok) throw EOpenSslError(what);
}

constexpr char kCurve[] = "prime256v1";

}  // namespace

// The queue is read while the exception is built, so nothing that clears or adds errors should run
// between the failing call and the throw.
EOpenSslError::EOpenSslError(const std::string& what) : std::runtime_error(what + ": " + QueuedErrors()) {}

PrivateKey GenerateP256Key() {
    PrivateKey key(EVP_EC_gen(kCurve));
    Require(key != nullptr, "making a P-256 key");
    return key;
}

std::string PrivateKeyPem(EVP_PKEY* key) {
    Bio bio(BIO_new(BIO_s_mem()));
    // No cipher and no passphrase are given, so the PEM text is unencrypted and whoever stores it
    // must restrict who can read it.
    Require(bio && PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
            "writing the private key");
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    // The bytes belong to the BIO, which is freed on return, so they are copied out with their
    // length; BIO memory has no terminating zero to rely on.
    return std::string(data, static_cast<std::size_t>(size));
}

PrivateKey PrivateKeyFromPem(std::string_view pem) {
    Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    Require(bio != nullptr, "reading the private key");
    PrivateKey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    Require(key != nullptr, "reading the private key");
    char group[64] = {};
    std::size_t length = 0;
    // A PEM file can hold an RSA key or one on another curve. The type is tested first because
    // only then does a group name make sense, and the name is compared by its returned length.
    const bool p256 = EVP_PKEY_get_base_id(key.get()) == EVP_PKEY_EC &&
                      EVP_PKEY_get_utf8_string_param(key.get(), OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group,
                                                     &length) == 1 &&
                      std::string_view(group, length) == kCurve;
    if (!p256) throw std::runtime_error("the private key is not an ECDSA P-256 key");
    return key;
}

PublicKeyPoint PublicPointOf(EVP_PKEY* key) {
    // An uncompressed point is one byte 0x04, then 32 bytes of X and 32 of Y: 1 + 32 + 32 = 65. A
    // compressed point would have 33 bytes and another first byte, and is refused below.
    unsigned char point[65];
    std::size_t length = 0;
    Require(EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point, sizeof point,
                                            &length) == 1 &&
                length == sizeof point && point[0] == 0x04,
            "reading the public point");
    PublicKeyPoint xy{};
    // The leading 0x04 is dropped here, and VerifyP256 puts it back.
    std::copy(point + 1, point + sizeof point, xy.begin());
    return xy;
}

EcdsaSignature SignDigest(EVP_PKEY* key, const Sha256Digest& digest) {
    PkeyContext context(EVP_PKEY_CTX_new(key, nullptr));
    // The digest is signed as it is, not hashed again; naming SHA-256 tells OpenSSL what kind of
    // digest it gets, so that one of the wrong length is refused.
    Require(context && EVP_PKEY_sign_init(context.get()) == 1 &&
                EVP_PKEY_CTX_set_signature_md(context.get(), EVP_sha256()) == 1,
            "preparing to sign");
    std::size_t length = 0;
    // With no output buffer this call only reports the largest size a signature can have. The
    // second call sets length to the size really used, which can be smaller because DER integers
    // vary in length, so decoding goes by length and not by der.size().
    Require(EVP_PKEY_sign(context.get(), nullptr, &length, digest.data(), digest.size()) == 1, "signing");
    std::vector<unsigned char> der(length);
    Require(EVP_PKEY_sign(context.get(), der.data(), &length, digest.data(), digest.size()) == 1, "signing");

    const unsigned char* p = der.data();
    EcdsaSig sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(length)));
    Require(sig != nullptr, "decoding the signature");
    const BIGNUM* r = nullptr;
    const BIGNUM* s = nullptr;
    // r and s still belong to sig and must not be freed here.
    ECDSA_SIG_get0(sig.get(), &r, &s);
    EcdsaSignature raw{};
    // Each number is padded with leading zeros to 32 bytes: an r that needs only 31 becomes 00 and
    // its 31 bytes. Without the padding s would not start at byte 32, where VerifyP256 reads it.
    Require(BN_bn2binpad(r, raw.data(), 32) == 32 && BN_bn2binpad(s, raw.data() + 32, 32) == 32,
            "encoding the signature");
    return raw;
}

FactsHasher::FactsHasher() : context_(EVP_MD_CTX_new()) {
    if (!context_ || EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) != 1) {
        // The destructor does not run for an object whose constructor throws, so the context is
        // freed here. Freeing null is allowed.
        EVP_MD_CTX_free(context_);
        throw EOpenSslError("hashing");
    }
}

FactsHasher::~FactsHasher() { EVP_MD_CTX_free(context_); }

void FactsHasher::Add(const char* data, std::size_t size) {
    Require(EVP_DigestUpdate(context_, data, size) == 1, "hashing");
    size_ += size;
}

// Ends the hash: the context takes no more data afterwards, so call this once, after the last Add.
FileFacts FactsHasher::Finish() {
    FileFacts facts;
    facts.size = size_;
    unsigned int length = 0;
    Require(EVP_DigestFinal_ex(context_, facts.sha256.data(), &length) == 1 && length == 32, "hashing");
    return facts;
}

FileFacts FactsOfFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    FactsHasher hasher;
    std::vector<char> buffer(1 << 20);
    // The last read usually comes up short and sets both eof and fail, which ends the loop, but
    // gcount still tells how many bytes arrived and they are hashed. A file of 1.5 MiB gives one
    // full block and one of half a MiB; an empty file adds zero bytes.
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        hasher.Add(buffer.data(), static_cast<std::size_t>(in.gcount()));
    }
    // Reaching the end sets fail but not bad, so bad marks a real read error, and the facts of a
    // partly read file are never returned.
    if (in.bad()) throw std::runtime_error("cannot read " + path.string());
    return hasher.Finish();
}

Sha256Digest OpenSslCrypto::Sha256(std::string_view bytes) {
    Sha256Digest digest{};
    unsigned int length = 0;
    Require(EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) == 1 &&
                length == 32,
            "hashing");
    return digest;
}

bool OpenSslCrypto::VerifyP256(const PublicKeyPoint& key, const Sha256Digest& digest,
                               const EcdsaSignature& signature) {
    unsigned char point[65] = {0x04};
    std::copy(key.begin(), key.end(), point + 1);
    // OpenSSL's parameter constructor takes a non-const pointer, so the curve name needs a
    // writable copy. The size 0 given with it makes OpenSSL measure the string itself.
    char curve[] = "prime256v1";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, curve, 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point),
        OSSL_PARAM_construct_end(),
    };
    PkeyContext fromData(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* raw = nullptr;
    if (!fromData || EVP_PKEY_fromdata_init(fromData.get()) != 1 ||
        EVP_PKEY_fromdata(fromData.get(), &raw, EVP_PKEY_PUBLIC_KEY, params) != 1) {
        // A bad key is an answer here, not an exception. The errors it queued are dropped so that
        // they don't turn up in the text of a later EOpenSslError.
        ERR_clear_error();
        return false;  // not a point on the curve
    }
    // PrivateKey serves only as the owner of an EVP_PKEY here; this one holds just the public
    // point.
    const PrivateKey publicKey(raw);

    EcdsaSig sig(ECDSA_SIG_new());
    BigNum r(BN_bin2bn(signature.data(), 32, nullptr));
    BigNum s(BN_bin2bn(signature.data() + 32, 32, nullptr));
    // ECDSA_SIG_set0 takes ownership only when it succeeds. If anything here fails, r and s still
    // free their numbers as the exception passes.
    Require(sig && r && s && ECDSA_SIG_set0(sig.get(), r.get(), s.get()) == 1, "decoding the signature");
    r.release();  // the signature owns them now
    s.release();
    unsigned char* der = nullptr;
    const int length = i2d_ECDSA_SIG(sig.get(), &der);
    Require(length > 0, "encoding the signature");
    // OpenSSL allocated the DER buffer, so OPENSSL_free must release it, also when a later Require
    // throws.
    const std::unique_ptr<unsigned char, void (*)(unsigned char*)> derOwner(der, [](unsigned char* p) {
        OPENSSL_free(p);
    });

    PkeyContext context(EVP_PKEY_CTX_new(publicKey.get(), nullptr));
    Require(context && EVP_PKEY_verify_init(context.get()) == 1 &&
                EVP_PKEY_CTX_set_signature_md(context.get(), EVP_sha256()) == 1,
            "preparing to verify");
    const int verdict =
        EVP_PKEY_verify(context.get(), der, static_cast<std::size_t>(length), digest.data(), digest.size());
    ERR_clear_error();
    // A mismatch gives 0 and an error a negative number; both count as not verified. The queue was
    // cleared above because either may leave entries in it.
    return verdict == 1;
}

}  // namespace zendral::publish
