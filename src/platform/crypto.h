// Digests and byte encodings, over OpenSSL: SHA-1, SHA-256 and SHA-512 (raw digests),
// standard base64 (with padding) and hexadecimal decoding (platform/random.h has
// hexLower for the other way).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace vorn::platform {

std::string sha1(std::string_view data);
std::string sha256(std::string_view data);
std::string sha512(std::string_view data);

// Standard base64 with "=" padding.
std::string base64Encode(std::string_view data);
// Decodes standard base64; padding is required, white space and other letters are errors.
base::Result<std::string> base64Decode(std::string_view text);

// Decodes hexadecimal of either case; an odd length or another letter is an error.
base::Result<std::string> hexDecode(std::string_view text);

}  // namespace vorn::platform
