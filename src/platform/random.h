// Cryptographically secure random bytes and their hex form.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vorn::platform {

// n bytes from the system's secure random source, or the error when it has none to give.
base::Result<std::string> randomBytes(size_t n);

// The bytes as lower-case hexadecimal digits, two per byte.
std::string hexLower(std::string_view bytes);

}  // namespace vorn::platform
