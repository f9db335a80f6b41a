#include "cli/main_entry.h"

#include "api/trace.h"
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

int processMain(int argc, char** argv) {
  base::Context root = platform::startSignalThread();
  prepareStartup();
  std::vector<std::string> args(argv + 1, argv + argc);
  base::FdReader in(0);
  base::FdWriter out(1), err(2);
  return run(root, args, in, out, err, base::realEnv);
}

}  // namespace vorn::cli
