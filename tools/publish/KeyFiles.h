#pragma once
// The key files the tool writes: the public key file (PublicKeyFile.h), and the private
// key as PEM (PKCS #8), readable by its owner only.
#include <filesystem>
#include <string>
#include <string_view>

#include "OpenSslCrypto.h"
#include "PublicKeyFile.h"

namespace zendral::publish {

// Writes a new file that only its owner may read; never replaces one.
void WriteOwnerOnlyFile(const std::filesystem::path& path, std::string_view bytes);
// Writes `bytes` beside `path` and then moves them onto it, so readers see the old
// file or the new one.
void ReplaceFile(const std::filesystem::path& path, std::string_view bytes);
std::string ReadWholeFile(const std::filesystem::path& path);

PrivateKey LoadPrivateKey(const std::filesystem::path& path);

}  // namespace zendral::publish
