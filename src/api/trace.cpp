/*
 * Builds a trace value from 24 random bytes, 16 for the first field and 8 for the second, and
 * keeps one per process.
 */
#include "api/trace.h"

#include "platform/random.h"

namespace vorn::api {

std::string newTraceparent() {
  auto bytes = platform::randomBytes(24);
  if (!bytes.ok()) return "";
  std::string_view b = *bytes;
  return "00-" + platform::hexLower(b.substr(0, 16)) + "-" + platform::hexLower(b.substr(16, 8)) + "-01";
}

const std::string& processTraceparent() {
  // Initialised once even when threads race here; an empty value is kept too.
  static const std::string value = newTraceparent();
  return value;
}

}  // namespace vorn::api
