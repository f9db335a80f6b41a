/*
 * Matches jobs against a selector and copies job logs one after another into a single writer. An
 * error ends the loop at once, and whatever was already written stays in out.
 */
#include "cli/run_logs.h"

#include "base/format.h"
#include "base/text.h"

namespace vorn::cli {

bool jobSelected(std::string_view selector, std::string_view name, std::int64_t id) {
  return selector.empty() || base::equalFold(name, selector) || std::to_string(id) == selector;
}

base::Error streamJobLogs(const base::Context& ctx, const client& c, const std::vector<logJob>& jobs,
                          base::Writer& out) {
  for (const auto& j : jobs) {
    if (jobs.size() > 1) VORN_TRY(base::fprintf(out, "==> %s (%s)\n", j.name, j.state));
    VORN_TRY(c.streamLog(ctx, j.path, out));
  }
  return {};
}

}  // namespace vorn::cli
