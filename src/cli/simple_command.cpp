#include "cli/simple_command.h"

#include "base/format.h"

namespace vorn::cli {

void printSecret(Writer& out, Writer& err, std::string_view secret, std::string_view explanation) {
  (void)base::fprintf(out, "%s\n", secret);
  (void)err.write(explanation);
}

int dispatch(const std::vector<Subcommand>& subs, std::string_view word, SubCall& call) {
  if (const auto* row = findRow(subs, word, call, call.ops.size())) return row->run(call);
  return call.usage();
}

}  // namespace vorn::cli
