/*
 * Wraps CNG for the release check: incremental SHA-256, hashing the start of a file, and ECDSA
 * P-256 verification. The two algorithm providers are opened on first use and then kept, and each
 * hasher owns one hash object made from the SHA-256 provider. CNG failures raise ECngError through
 * Check, except in the import and verify calls of VerifyEcdsaP256, where a failure means false.
 */
#include "Cng_win.h"

#include "Errors.h"
#include "FileAccess_win.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace zendral {

namespace {

void Check(NTSTATUS status, const char* what) {
    if (!BCRYPT_SUCCESS(status)) throw ECngError(what, status);
}

// Each provider is opened once, on first use, and shared by every hash and key.
BcryptAlgorithm OpenProvider(const wchar_t* name) {
    BCRYPT_ALG_HANDLE handle = nullptr;
    Check(BCryptOpenAlgorithmProvider(&handle, name, nullptr, 0), "opening a CNG provider");
    return BcryptAlgorithm(handle);
}

BCRYPT_ALG_HANDLE Sha256Provider() {
    // A function-local static is initialised once even when threads race; if opening throws, the
    // next call tries again.
    static const BcryptAlgorithm provider = OpenProvider(BCRYPT_SHA256_ALGORITHM);
    return provider.Get();
}

BCRYPT_ALG_HANDLE EcdsaP256Provider() {
    static const BcryptAlgorithm provider = OpenProvider(BCRYPT_ECDSA_P256_ALGORITHM);
    return provider.Get();
}

BcryptHash NewHash() {
    BCRYPT_HASH_HANDLE handle = nullptr;
    Check(BCryptCreateHash(Sha256Provider(), &handle, nullptr, 0, nullptr, 0, 0),
          "starting a SHA-256");
    return BcryptHash(handle);
}

std::string Described(const char* what, NTSTATUS status) {
    char text[160];
    // The cast shows the signed status as its eight hex digits; a longer text is cut to fit the
    // buffer, terminator included.
    std::snprintf(text, sizeof text, "%s failed: status 0x%08lX", what, static_cast<unsigned long>(status));
    return text;
}

}  // namespace

ECngError::ECngError(const char* what, NTSTATUS status) : std::runtime_error(Described(what, status)), status_(status) {}

Sha256Hasher::Sha256Hasher() : hash_(NewHash()) {}

void Sha256Hasher::Update(const void* bytes, std::size_t size) {
    auto* p = static_cast<PUCHAR>(const_cast<void*>(bytes));  // CNG does not write through it
    size_ += size;
    while (size > 0) {
        // CNG takes a 32-bit length, so larger input goes in pieces: 5 GiB is hashed as 4294967295
        // bytes and then 1073741825.
        const ULONG piece = static_cast<ULONG>(std::min<std::size_t>(size, std::numeric_limits<ULONG>::max()));
        Check(BCryptHashData(hash_.Get(), p, piece, 0), "hashing");
        p += piece;
        size -= piece;
    }
}

Sha256Digest Sha256Hasher::Finish() {
    Sha256Digest digest{};
    Check(BCryptFinishHash(hash_.Get(), digest.data(), static_cast<ULONG>(digest.size()), 0), "finishing a SHA-256");
    // A finished hash object takes no more data, so the next digest needs a new one.
    hash_ = NewHash();
    size_ = 0;
    return digest;
}

void HashFileStart(Sha256Hasher& hasher, const std::wstring& path, std::uint64_t size) {
    // The download may still hold the file open for writing.
    const UniqueFileHandle file = OpenToRead(path, Links::Follow, Share::ReadWrite, ReadPattern::Sequential);
    std::vector<char> buffer(256 * 1024);
    while (size > 0) {
        // Never asks past `size`, so bytes the download has added beyond it stay out of the hash.
        const DWORD want = static_cast<DWORD>(std::min<std::uint64_t>(size, buffer.size()));
        const std::size_t got = ReadSome(file.Get(), buffer.data(), want);
        // No bytes while some are still owed means the file is shorter than `size`; without this
        // the loop would not end. The hasher has already taken the bytes before that point.
        if (got == 0) throw EInOutError(ERROR_HANDLE_EOF);
        hasher.Update(buffer.data(), got);
        size -= got;
    }
}

bool VerifyEcdsaP256(const PublicKeyPoint& key, const Sha256Digest& digest, const EcdsaSignature& signature) {
    // CNG's public key layout: the header with the 32-byte coordinate length, then X and Y, 8 + 64
    // = 72 bytes.
    unsigned char blob[sizeof(BCRYPT_ECCKEY_BLOB) + 64];
    const BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PUBLIC_P256_MAGIC, 32};
    std::memcpy(blob, &header, sizeof header);
    std::memcpy(blob + sizeof header, key.data(), key.size());

    BCRYPT_KEY_HANDLE handle = nullptr;
    if (!BCRYPT_SUCCESS(BCryptImportKeyPair(EcdsaP256Provider(), nullptr,
                                            BCRYPT_ECCPUBLIC_BLOB, &handle, blob, sizeof blob, 0)))
        return false;  // not a point on the curve
    const BcryptKey owner(handle);
    Sha256Digest hash = digest;
    EcdsaSignature rs = signature;
    return BCRYPT_SUCCESS(BCryptVerifySignature(handle, nullptr, hash.data(), static_cast<ULONG>(hash.size()),
                                                rs.data(), static_cast<ULONG>(rs.size()), 0));
}

Sha256Digest CngSignatureCrypto::Sha256(std::string_view bytes) {
    Sha256Hasher hasher;
    hasher.Update(bytes);
    return hasher.Finish();
}

bool CngSignatureCrypto::VerifyP256(const PublicKeyPoint& key, const Sha256Digest& digest,
                                    const EcdsaSignature& signature) {
    return VerifyEcdsaP256(key, digest, signature);
}

}  // namespace zendral
