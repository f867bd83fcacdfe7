#pragma once
// SHA-256 and ECDSA P-256 verification from CNG (bcrypt.dll), the crypto that
// Windows ships.
#include <windows.h>
#include <bcrypt.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "ReleaseVerifier.h"
#include "UniqueHandle.h"

namespace zendral {

// A CNG call that failed, with its status.
class ECngError : public std::runtime_error {
public:
    ECngError(const char* what, NTSTATUS status);
    NTSTATUS Status() const noexcept { return status_; }

private:
    NTSTATUS status_;
};

inline void CloseAlgorithmProvider(BCRYPT_ALG_HANDLE handle) noexcept { BCryptCloseAlgorithmProvider(handle, 0); }
using BcryptAlgorithm = UniqueHandle<NullableHandleTraits<BCRYPT_ALG_HANDLE, CloseAlgorithmProvider>>;
using BcryptHash = UniqueHandle<NullableHandleTraits<BCRYPT_HASH_HANDLE, BCryptDestroyHash>>;
using BcryptKey = UniqueHandle<NullableHandleTraits<BCRYPT_KEY_HANDLE, BCryptDestroyKey>>;

// SHA-256 of bytes given piece by piece, as they arrive.
class Sha256Hasher {
public:
    Sha256Hasher();
    void Update(const void* bytes, std::size_t size);
    void Update(std::string_view bytes) { Update(bytes.data(), bytes.size()); }
    std::size_t Size() const noexcept { return size_; }
    // The digest of everything given since construction or the last Finish; starts over.
    Sha256Digest Finish();

private:
    BcryptHash hash_;
    std::size_t size_ = 0;
};

// Feeds the first `size` bytes of the file at `path` to `hasher`: the bytes of a
// download kept from an earlier pass, before the rest arrives; the download may hold it
// open for writing meanwhile. Raises EInOutError when
// the file can't be read or holds fewer bytes.
void HashFileStart(Sha256Hasher& hasher, const std::wstring& path, std::uint64_t size);

// True only when `signature` (r || s) is a valid signature of `digest` by `key`.
bool VerifyEcdsaP256(const PublicKeyPoint& key, const Sha256Digest& digest, const EcdsaSignature& signature);

class CngSignatureCrypto : public SignatureCrypto {
public:
    Sha256Digest Sha256(std::string_view bytes) override;
    bool VerifyP256(const PublicKeyPoint& key, const Sha256Digest& digest, const EcdsaSignature& signature) override;
};

}  // namespace zendral
