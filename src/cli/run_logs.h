// Streaming the logs of some of a run's jobs, shared by workflow runs and Vorn Core runs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/io.h"
#include "cli/names.h"

namespace vorn::cli {

struct logJob {
  std::string name;
  std::string state;  // as shown
  std::string path;   // the log's API path
};

// Whether a job is chosen by a --job selector: empty chooses every job; otherwise its name
// without regard to case, or its id in decimal exactly.
bool jobSelected(std::string_view selector, std::string_view name, std::int64_t id);

// Streams each job's log to out in order; with more than one, each is headed by
// "==> NAME (STATE)". The first error stops.
base::Error streamJobLogs(const base::Context& ctx, const client& c, const std::vector<logJob>& jobs,
                          base::Writer& out);

}  // namespace vorn::cli
