#pragma once
// The public key file that zendral-publish keygen writes and the build reads:
//
//   zendral-public-key 1
//   04<X and Y, 128 lower-case hex digits>
#include <string>
#include <string_view>

#include "ReleaseSignature.h"

namespace zendral {

std::string FormatPublicKeyFile(const PublicKeyPoint& key);
// Raises std::runtime_error for any other text.
PublicKeyPoint ParsePublicKeyFile(std::string_view text);

}  // namespace zendral
