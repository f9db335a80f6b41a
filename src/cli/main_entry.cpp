#include "cli/main_entry.h"

#include "cli/auth.h"
#include "cli/frame.h"
#include "cli/pr.h"
#include "api/trace.h"
#include "cli/update.h"
#include "cli/work.h"
#include "workstate/workstate.h"
#include "platform/signals.h"

namespace vorn::cli {

void prepareStartup() {
  // Tables that commands share are built here, in a fixed order, before the first command.
  (void)workstate::stageLabels();
  (void)workstate::stageTitles();
  (void)workstate::attentionLevels();
  (void)prUsage();
  (void)api::processTraceparent();
  (void)releaseVersionPattern();
  (void)workKeyPattern();
  (void)remoteURLPattern();
  (void)commandTable();
  (void)usage();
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
