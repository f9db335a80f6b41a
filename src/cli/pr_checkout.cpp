// `pr checkout`: fetch the pull request's head into the local branch pr-NUMBER and check
// it out. git's own output is all the command shows.
#include "base/format.h"
#include "cli/git.h"
#include "cli/pr_frame.h"

namespace vorn::cli {

int prCheckout(const prCall& p) {
  std::string branch = base::format("pr-%d", p.number);
  // "--" keeps a remote or branch that begins with "-" from being read as an option.
  int code =
      runGit(p.ctx, p.out, p.err,
             {"fetch", "--", p.f.remote, base::format("+refs/pull/%d/head:refs/heads/%s", p.number, branch)});
  if (code != 0) return code;
  return runGit(p.ctx, p.out, p.err, {"checkout", branch, "--"});
}

}  // namespace vorn::cli
