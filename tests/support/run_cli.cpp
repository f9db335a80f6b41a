#include <optional>

#include "cli/frame.h"
#include "support/harness.h"

namespace vorn::testing {

CliResult runCli(const std::vector<std::string>& args, const std::string& stdinText,
                 const std::map<std::string, std::string>& env, const base::Context& ctx) {
  // The login is read from the configuration folder the test gave in env, else from an
  // empty one of this call's own.
  std::map<std::string, std::string> vars = env;
  std::optional<TempDir> fresh;
  if (!vars.count("XDG_CONFIG_HOME")) {
    fresh.emplace();
    vars["XDG_CONFIG_HOME"] = fresh->path();
  }
  base::StringReader in(stdinText);
  base::StringWriter out, err;
  CliResult r;
  r.code = cli::run(ctx, args, in, out, err, envOf(std::move(vars)));
  r.out = out.str();
  r.err = err.str();
  return r;
}

}  // namespace vorn::testing
