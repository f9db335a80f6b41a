// `vorn deploy`: deploys are the workflow jobs that name an environment. `status` shows
// per environment its last successful deploy and what is newer or waits for approval;
// `history` lists one environment's deploys, newest first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/time.h"
#include "cli/frame.h"

namespace vorn::cli {

struct deploymentResponse {
  std::string Environment;
  std::int64_t RunNumber = 0;
  std::string JobName, Ref, SHA;
  std::string Outcome;  // a word; underscores are shown as blanks
  bool WaitingForApproval = false;
  std::string Approvals;  // the approvals so far, shown as sent
  std::string URL;        // the environment's URL
  std::optional<std::int64_t> PullRequest;
  std::string Actor;
  base::Time CreatedAt;
  std::optional<base::Time> CompletedAt;

  // When it completed (else when it was made), as a CI table's short local time.
  std::string when() const;
  // "waiting for approval (APPROVALS)" while it waits with approvals, else the outcome.
  std::string outcome() const;
  // The actor, the URL and "#PR", each "-" when there is none.
  std::string by() const;
  std::string envURL() const;
  std::string pr() const;
};
VORN_JSON(deploymentResponse, (Environment, "environment"), (RunNumber, "run_number"), (JobName, "job_name"),
          (Ref, "ref"), (SHA, "sha"), (Outcome, "outcome"), (WaitingForApproval, "waiting_for_approval"),
          (Approvals, "approvals"), (URL, "url"), (PullRequest, "pull_request"), (Actor, "actor"),
          (CreatedAt, "created_at"), (CompletedAt, "completed_at"))

// One environment's deploy state.
struct environmentDeploys {
  std::string Environment;
  std::optional<deploymentResponse> LastSuccess;
  std::optional<deploymentResponse> Latest;
  std::vector<deploymentResponse> Waiting;  // waiting for approval; the first is shown
};
VORN_JSON(environmentDeploys, (Environment, "environment"), (LastSuccess, "last_success"), (Latest, "latest"),
          (Waiting, "waiting"))

// The usage text of `vorn deploy`.
extern const char* const kDeployUsage;

int deployCommand(const Context& ctx, const Args& args, Reader& in, Writer& out, Writer& err, const Env& env);

}  // namespace vorn::cli
