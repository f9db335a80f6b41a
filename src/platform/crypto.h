// Digests and byte encodings, over OpenSSL: SHA-1, SHA-256 and SHA-512 (raw digests; SHA-256
// also of data in pieces), standard base64 (with padding) and hexadecimal decoding
// (platform/random.h has hexLower for the other way).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

struct evp_md_ctx_st;

namespace vorn::platform {

std::string sha1(std::string_view data);
std::string sha256(std::string_view data);
std::string sha512(std::string_view data);

// SHA-256 of data given in pieces, for data never held whole.
class sha256Stream {
 public:
  sha256Stream();
  ~sha256Stream();
  sha256Stream(const sha256Stream&) = delete;
  sha256Stream& operator=(const sha256Stream&) = delete;

  void add(std::string_view piece);
  // The raw digest of all that was added; nothing may be added after.
  std::string digest();

 private:
  evp_md_ctx_st* ctx_;
};

// Standard base64 with "=" padding.
std::string base64Encode(std::string_view data);
// Decodes standard base64; padding is required, white space and other letters are errors.
base::Result<std::string> base64Decode(std::string_view text);

// Decodes hexadecimal of either case; an odd length or another letter is an error.
base::Result<std::string> hexDecode(std::string_view text);

}  // namespace vorn::platform
