#include "cli/main_entry.h"

#include "api/trace.h"
#include "base/report.h"
#include "cli/frame.h"
#include "cli/pr.h"
#include "platform/signals.h"
#include "workstate/workstate.h"

namespace vorn::cli {

void prepareStartup() {
  // Tables that commands share are built here, in a fixed order, before the first command.
  // The patterns and the usage text are made where they are first used (once, thread-safe):
  // most commands need none of them, and compiling the patterns was half of what a start-up
  // executed.
  (void)workstate::stageLabels();
  (void)workstate::stageTitles();
  (void)workstate::attentionLevels();
  (void)prUsage();
  (void)api::processTraceparent();
  (void)commandTable();
}

int runProcess(const base::Context& ctx, const std::vector<std::string>& args, base::Reader& in,
               base::Writer& out, base::Writer& err, const base::Env& env) {
  base::watchedWriter watchedOut(out), watchedErr(err);
  int code = run(ctx, args, in, watchedOut, watchedErr, env);
  // A command that failed has said why already, and one error line is enough.
  if (code != 0) return code;
  // `update` ignores its failed writes to standard output: what it installed is installed,
  // and its result says so.
  bool outputIgnored = !args.empty() && args[0] == "update";
  for (const base::Error& e :
       {outputIgnored ? base::Error() : watchedOut.firstError(), watchedErr.firstError()}) {
    if (e && !e.is<base::closedPipe>()) return base::reportError(watchedErr, e);
  }
  return code;
}

int processMain(int argc, char** argv) {
  base::Context root = platform::startSignalThread();
  prepareStartup();
  std::vector<std::string> args(argv + 1, argv + argc);
  base::FdReader in(0);
  base::FdWriter out(1, "/dev/stdout"), err(2, "/dev/stderr");
  return runProcess(root, args, in, out, err, base::realEnv);
}

}  // namespace vorn::cli
