#pragma once
// The key files the tool writes. The public key file is small text that the build
// reads without OpenSSL:
//
//   zendral-public-key 1
//   04<X and Y, 128 lower-case hex digits>
//
// The private key is PEM (PKCS #8), readable by its owner only.
#include <filesystem>
#include <string>
#include <string_view>

#include "OpenSslCrypto.h"

namespace zendral::publish {

std::string FormatPublicKeyFile(const PublicKeyPoint& key);
// Raises std::runtime_error for any other text.
PublicKeyPoint ParsePublicKeyFile(std::string_view text);

// Writes a new file that only its owner may read; never replaces one.
void WriteOwnerOnlyFile(const std::filesystem::path& path, std::string_view bytes);
// Writes `bytes` beside `path` and then moves them onto it, so readers see the old
// file or the new one.
void ReplaceFile(const std::filesystem::path& path, std::string_view bytes);
std::string ReadWholeFile(const std::filesystem::path& path);

PrivateKey LoadPrivateKey(const std::filesystem::path& path);

}  // namespace zendral::publish
