#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "base/format.h"

namespace vorn::platform {

// The kernel's generator: the same quality as OpenSSL's, without starting OpenSSL (its
// set-up costs more than the rest of a short command's start-up).
base::Result<std::string> randomBytes(size_t n) {
  std::string out(n, '\0');
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::getrandom(out.data() + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return base::errorf("random bytes: %s", std::strerror(errno));
    }
    got += static_cast<size_t>(r);
  }
  return out;
}

std::string hexLower(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

}  // namespace vorn::platform
