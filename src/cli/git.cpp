#include "cli/git.h"

#include "base/report.h"
#include "platform/process.h"

namespace vorn::cli {

int runGit(const base::Context& ctx, base::Writer& out, base::Writer& err,
           const std::vector<std::string>& args) {
  platform::ChildSpec spec;
  spec.argv = {"git"};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  // Writers look through the sanitiser to its file, so a console or a redirected stream
  // reaches git directly; a writer that is no file keeps the sanitiser in the way.
  spec.out = platform::ChildStream::pass(out);
  spec.err = platform::ChildStream::pass(err);
  auto r = platform::runChild(ctx, spec);
  if (!r.ok()) {
    // Stopped because the context ended: git was killed and has no status of its own.
    if (ctx.err()) return -1;
    return base::reportError(err, r.error());
  }
  return r->exitCode;
}

}  // namespace vorn::cli
