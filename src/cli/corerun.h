// The runs Vorn Core starts itself for a repository (QA campaigns, red and verification
// runs), shown read-only beside the workflow runs. R is "/repos/ORG/REPO", escaped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/io.h"
#include "base/json.h"
#include "base/time.h"
#include "cli/names.h"

namespace vorn::cli {

struct coreRunStep {
  int number = 0;
  std::string name, state;
};
VORN_JSON(coreRunStep, (number, "number"), (name, "name"), (state, "state"))

struct coreRunJob {
  std::int64_t id = 0;
  std::string name, state, environment, failure_kind, error;
  std::vector<coreRunStep> steps;
};
VORN_JSON(coreRunJob, (id, "id"), (name, "name"), (state, "state"), (environment, "environment"),
          (failure_kind, "failure_kind"), (error, "error"), (steps, "steps"))

struct coreRunArtifact {
  std::string name;
  std::int64_t size = 0;
  std::string digest;
};
VORN_JSON(coreRunArtifact, (name, "name"), (size, "size"), (digest, "digest"))

struct coreRunResponse {
  std::int64_t CoreRun = 0;
  std::string Pipeline;
  int Number = 0;
  int Attempt = 0;
  std::string Trigger, Ref, Commit, State, Error;
  base::Time CreatedAt;
  std::optional<base::Time> CompletedAt;
  std::vector<coreRunJob> Jobs;
  std::vector<coreRunArtifact> Artifacts;
};
VORN_JSON(coreRunResponse, (CoreRun, "core_run"), (Pipeline, "pipeline"), (Number, "number"),
          (Attempt, "attempt"), (Trigger, "trigger"), (Ref, "ref"), (Commit, "commit"), (State, "state"),
          (Error, "error"), (CreatedAt, "created_at"), (CompletedAt, "completed_at"), (Jobs, "jobs"),
          (Artifacts, "artifacts"))

// The Vorn Core runs' table under a heading, nothing when there are none; limit is held
// to 1..100. Errors read "Vorn Core's runs: CAUSE".
base::Error listCoreRuns(const base::Context& ctx, const client& c, std::string_view repo, std::int64_t limit,
                         base::Writer& out);
// One Vorn Core run with its jobs, steps and listed artifacts.
base::Error viewCoreRun(const base::Context& ctx, const client& c, std::string_view repo, std::int64_t id,
                        base::Writer& out);
// The logs of the run's jobs chosen by the selector (name without regard to case, or id),
// read once.
base::Error coreRunLogs(const base::Context& ctx, const client& c, std::string_view repo, std::int64_t id,
                        std::string_view job, base::Writer& out);

}  // namespace vorn::cli
