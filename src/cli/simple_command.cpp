#include "cli/simple_command.h"

#include "base/format.h"

namespace vorn::cli {

int usageError(Writer& err, std::string_view text) {
  (void)err.write(text);
  return 2;
}

void printSecret(Writer& out, Writer& err, std::string_view secret, std::string_view explanation) {
  (void)base::fprintf(out, "%s\n", secret);
  (void)err.write(explanation);
}

int dispatch(const std::vector<Subcommand>& subs, std::string_view word, SubCall& call, std::string_view usageText) {
  if (const auto* row = findRow(subs, word, call, call.ops.size())) return row->run(call);
  return usageError(call.err, usageText);
}

}  // namespace vorn::cli
