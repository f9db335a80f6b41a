/*
 * Prints a secret, then its explanation; a failure of either write is ignored.
 */
#include "cli/simple_command.h"

#include "base/format.h"

namespace vorn::cli {

void printSecret(Writer& out, Writer& err, std::string_view secret, std::string_view explanation) {
  (void)base::fprintf(out, "%s\n", secret);
  (void)err.write(explanation);
}

}  // namespace vorn::cli
