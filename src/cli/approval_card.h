// The approval card of a job that waits for a protected environment, and `run approve`:
// find that job, ask for a one-time approval link, show the card and the link, then poll
// until a person decides in the browser (with a passkey; never through this client) or
// the job stops waiting.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/io.h"
#include "base/json.h"
#include "base/time.h"
#include "cli/names.h"

namespace vorn::cli {

struct cardCommit {
  std::string Subject, Author;
};
VORN_JSON(cardCommit, (Subject, "subject"), (Author, "author"))

struct cardWarning {
  std::string Kind, Message;
};
VORN_JSON(cardWarning, (Kind, "kind"), (Message, "message"))

struct cardDiffCommit {
  std::string SHA, Subject, Author;
};
VORN_JSON(cardDiffCommit, (SHA, "sha"), (Subject, "subject"), (Author, "author"))

// What changes against what the environment runs now.
struct cardDiff {
  bool FirstDeploy = false;
  std::string BaseSHA;
  std::int64_t BaseRun = 0;
  std::vector<cardDiffCommit> Commits;
  std::vector<std::string> Files;
};
VORN_JSON(cardDiff, (FirstDeploy, "first_deploy"), (BaseSHA, "base_sha"), (BaseRun, "base_run"),
          (Commits, "commits"), (Files, "files"))

struct cardCheck {
  std::string Context, State;
};
VORN_JSON(cardCheck, (Context, "context"), (State, "state"))

struct cardEarlierEnvironment {
  std::string Name, Environment, Status;
  std::optional<std::string> Conclusion;
  std::string URL;
};
VORN_JSON(cardEarlierEnvironment, (Name, "name"), (Environment, "environment"), (Status, "status"),
          (Conclusion, "conclusion"), (URL, "url"))

// A plan text; when cut, the whole plan is the run's artifact.
struct cardPlan {
  std::string Name, Text;
  bool Truncated = false;
};
VORN_JSON(cardPlan, (Name, "name"), (Text, "text"), (Truncated, "truncated"))

struct cardDecision {
  std::string Username, Decision, Comment, Via;
};
VORN_JSON(cardDecision, (Username, "username"), (Decision, "decision"), (Comment, "comment"), (Via, "via"))

struct approvalCard {
  std::int64_t Job = 0;
  std::string JobName;
  std::int64_t RunNumber = 0;
  std::string Environment, Ref, SHA;
  bool Waiting = false;
  std::string Status;
  cardCommit Commit;
  std::optional<std::int64_t> PullRequest;
  std::string PullRequestTitle;
  std::vector<cardWarning> Warnings;
  cardDiff Diff;
  std::vector<cardCheck> Checks;
  std::vector<cardEarlierEnvironment> EarlierEnvironments;
  std::optional<cardPlan> Plan;
  std::vector<cardDecision> Decisions;  // in the order made
  std::string Approvals;
  int RequiredApprovals = 0;
  std::vector<std::string> Approvers;
  std::optional<std::int64_t> SupersededBy;
  base::Time WaitingSince;
};
VORN_JSON(approvalCard, (Job, "job"), (JobName, "job_name"), (RunNumber, "run_number"),
          (Environment, "environment"), (Ref, "ref"), (SHA, "sha"), (Waiting, "waiting"), (Status, "status"),
          (Commit, "commit"), (PullRequest, "pull_request"), (PullRequestTitle, "pull_request_title"),
          (Warnings, "warnings"), (Diff, "diff"), (Checks, "checks"),
          (EarlierEnvironments, "earlier_environments"), (Plan, "plan"), (Decisions, "decisions"),
          (Approvals, "approvals"), (RequiredApprovals, "required_approvals"), (Approvers, "approvers"),
          (SupersededBy, "superseded_by"), (WaitingSince, "waiting_since"))

// The answer to a request for a one-time approval link.
struct approvalLink {
  std::string URL;
  base::Time ExpiresAt;
  approvalCard Card;
};
VORN_JSON(approvalLink, (URL, "url"), (ExpiresAt, "expires_at"), (Card, "card"))

// Writes the card: what is deployed where, the pull request and commit, the changes since
// what the environment runs now, warnings, checks, earlier environments, the plan, the
// decisions so far, who must approve, and how long it has waited by now.
base::Error printCard(base::Writer& w, const approvalCard& card, const base::Time& now);

// `run approve`: repo is "/repos/ORG/REPO" and runPath the run's path under it, both
// escaped; job is the --job value or "". Picks the one job of the run that waits for an
// environment (named job when given), asks for a link, prints the card and the link, and
// polls the job's approval every interval until a new decision, the job no longer
// waiting, or the link's expiry (an error). The context's end during a wait returns the
// context's error; nothing is sent to withdraw the link. The waits and the time of day
// are the context's clock's.
base::Error runApprove(const base::Context& ctx, const client& c, const std::string& repo,
                       const std::string& runPath, const std::string& job, base::Writer& out,
                       std::chrono::nanoseconds interval);

// How long `run approve` waits between polls.
inline constexpr std::chrono::seconds kApprovePoll{2};

}  // namespace vorn::cli
