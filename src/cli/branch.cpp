#include "cli/branch.h"

#include "base/format.h"
#include "cli/refs.h"
#include "cli/simple_command.h"

namespace vorn::cli {

namespace {

constexpr std::string_view kUsage =
    "Usage:\n"
    "  vorn branch list ORG/REPO          the repository's branches, with their commits\n";

}  // namespace

int branchCommand(const Context& ctx, const Args& args, Writer& out, Writer& err, const Env& env) {
  const auto& a = argList(args);
  if (a.empty()) return usageError(err, kUsage);
  if (a[0] == "list") return refsCommand(ctx, "branches", {a.begin() + 1, a.end()}, out, err, env);
  (void)base::fprintf(err, "vorn: branch %s is not available in this build\n", a[0]);
  return 1;
}

}  // namespace vorn::cli
