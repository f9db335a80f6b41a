// `pr checkout`: fetch the pull request's head into the local branch pr-NUMBER and check
// it out. git's own output is all the command shows.
#include "base/format.h"
#include "cli/pr_frame.h"
#include "platform/process.h"

namespace vorn::cli {

namespace {

// git with both outputs passed through; git's exit status, or 1 after a "vorn: " line when
// git cannot be run.
int git(const prCall& p, std::vector<std::string> args) {
  platform::ChildSpec spec;
  spec.argv = {"git"};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.out = platform::ChildStream::pass(p.out);
  spec.err = platform::ChildStream::pass(p.err);
  auto r = platform::runChild(p.ctx, spec);
  if (!r.ok()) return prFail(p.err, r.error());
  return r->exitCode < 0 ? 1 : r->exitCode;
}

}  // namespace

int prCheckout(const prCall& p) {
  std::string branch = base::format("pr-%d", p.number);
  // "--" keeps a remote or branch that begins with "-" from being read as an option.
  int code = git(p, {"fetch", "--", p.f.remote, base::format("+refs/pull/%d/head:refs/heads/%s", p.number, branch)});
  if (code != 0) return code;
  return git(p, {"checkout", branch, "--"});
}

}  // namespace vorn::cli
