#include "base/format.h"
#include "cli/ext_access.h"

namespace vorn::cli {

std::optional<int> extAccessRunSide(std::string_view word, extAccessCall& a) {
  if (word != "connect" && word != "bind" && word != "binding" && word != "revoke") return std::nullopt;
  (void)base::fprintf(a.call.err, "vorn: access %s is not available in this build\n", word);
  return 1;
}

}  // namespace vorn::cli
