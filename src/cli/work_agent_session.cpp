// The agent work's two meeting points with the session subsystem. Until the session
// command is part of the build, both say so instead of following or settling anything.
#include "base/format.h"
#include "cli/work_agent.h"

namespace vorn::cli {

int attachSession(const Context&, std::string_view, std::int64_t, Reader&, Writer&, Writer& err, const Env&) {
  (void)err.write("vorn: session attach is not available in this build\n");
  return 1;
}

std::pair<int, base::Error> settleHeldRun(const Context&, const client&, std::string_view, std::int64_t,
                                          std::string_view, std::string_view, std::string_view, Writer&) {
  return {0, base::Error("session attach is not available in this build")};
}

}  // namespace vorn::cli
