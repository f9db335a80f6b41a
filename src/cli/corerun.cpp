/*
 * Lists the runs Vorn Core started in a repository, shows one in detail, and streams the logs of
 * its jobs. Each function begins with a GET below the repository's API path and returns the error
 * if that fails, before writing anything. Viewing and logs read the same run resource; logs then
 * use its job list to build one log path per chosen job.
 */
#include "cli/corerun.h"

#include <algorithm>

#include "base/format.h"
#include "base/table.h"
#include "base/text.h"
#include "cli/display.h"
#include "cli/names.h"
#include "cli/run_logs.h"
#include "devcli/live_text.h"

namespace vorn::cli {

namespace {

// repo is already a path prefix, not a bare name: for run 7 the result is repo followed by
// "/core-runs/7".
std::string corePath(std::string_view repo, std::int64_t id) {
  return std::string(repo) + "/core-runs/" + std::to_string(id);
}

}  // namespace

base::Error listCoreRuns(const base::Context& ctx, const client& c, std::string_view repo, std::int64_t limit,
                         base::Writer& out) {
  // Keeps the requested count within 1 to 100: 0 becomes 1 and 500 becomes 100.
  limit = std::clamp<std::int64_t>(limit, 1, 100);
  std::vector<coreRunResponse> runs;
  auto err =
      c.do_(ctx, "GET", std::string(repo) + "/core-runs?limit=" + std::to_string(limit), nullptr, &runs);
  if (err) return base::wrapf(err, "Vorn Core's runs");
  // Without runs not even the heading is printed, so a caller's own output stays as it was.
  if (runs.empty()) return {};
  // Goes straight to out, before the table writer exists, so this long line doesn't widen the
  // columns.
  VORN_TRY(out.write(
      "\nRuns Vorn Core started (QA campaigns, red and verification runs; see them with --core-run ID):\n"));
  base::TabWriter tw(out);
  (void)tw.write("CORE RUN\tSTATE\tPIPELINE\tTRIGGER\tCOMMIT\tSTARTED\n");
  for (const auto& r : runs)
    (void)base::fprintf(tw, "%d\t%s\t%s\t%s\t%s\t%s\n", r.CoreRun, r.State, r.Pipeline, spaced(r.Trigger),
                        shortSHA(r.Commit), shortTime(r.CreatedAt));
  // The rows' own write results are dropped above; an error from writing the table is reported
  // here.
  return tw.flush();
}

base::Error viewCoreRun(const base::Context& ctx, const client& c, std::string_view repo, std::int64_t id,
                        base::Writer& out) {
  coreRunResponse r;
  VORN_TRY(c.do_(ctx, "GET", corePath(repo, id), nullptr, &r));
  std::string text = base::format("%s #%d (attempt %d), Vorn Core run %d: %s\n", r.Pipeline, r.Number,
                                  r.Attempt, r.CoreRun, r.State);
  // Collects only the parts the run has, so the separator below falls between real pieces and a
  // missing ref or commit leaves no gap.
  std::vector<std::string> pieces;
  if (!r.Trigger.empty()) pieces.push_back("started by " + spaced(r.Trigger));
  if (!r.Ref.empty()) pieces.emplace_back(branchName(r.Ref));
  if (!r.Commit.empty()) pieces.push_back("at " + std::string(shortSHA(r.Commit)));
  pieces.push_back(shortTime(r.CreatedAt));
  // A run without a completion time gets no duration.
  if (r.CompletedAt) pieces.push_back("took " + devcli::durationText(r.CompletedAt->sub(r.CreatedAt)));
  for (size_t i = 0; i < pieces.size(); i++) text += (i ? " · " : "") + pieces[i];
  text += "\n";
  if (!r.Error.empty()) text += base::format("\n%s\n", r.Error);
  for (const auto& j : r.Jobs) {
    text += base::format("\n%s  %s", j.state, j.name);
    if (!j.environment.empty()) text += base::format("  (environment %s)", j.environment);
    // The kind "steps" is left out; the step lines below already carry each step's state.
    if (!j.failure_kind.empty() && j.failure_kind != "steps") text += base::format("  (%s)", j.failure_kind);
    text += base::format("  (job %d)\n", j.id);
    if (!j.error.empty()) text += base::format("    %s\n", j.error);
    for (const auto& s : j.steps) text += base::format("    %d. %s  %s\n", s.number, s.name, s.state);
  }
  if (!r.Artifacts.empty()) {
    text += "\nArtifacts (listed only):\n";
    for (const auto& a : r.Artifacts) text += base::format("  %s  %d bytes  %s\n", a.name, a.size, a.digest);
  }
  (void)out.write(text);
  return {};
}

base::Error coreRunLogs(const base::Context& ctx, const client& c, std::string_view repo, std::int64_t id,
                        std::string_view job, base::Writer& out) {
  coreRunResponse r;
  VORN_TRY(c.do_(ctx, "GET", corePath(repo, id), nullptr, &r));
  std::vector<logJob> chosen;
  // Matches on name and id, but the log path is built from the id alone. The chosen jobs keep the
  // run's order.
  for (const auto& j : r.Jobs)
    if (jobSelected(job, j.name, j.id))
      chosen.push_back({j.name, j.state, corePath(repo, id) + "/jobs/" + std::to_string(j.id) + "/logs"});
  if (chosen.empty()) {
    // Tells a job that didn't match from a run that has none to show.
    if (!job.empty()) return base::errorf("Vorn Core run %d has no job %q", id, job);
    return base::errorf("Vorn Core run %d has no jobs", id);
  }
  return streamJobLogs(ctx, c, chosen, out);
}

}  // namespace vorn::cli
