// Branch protection rules: the rule as the server returns it, the parsers of the `branch
// protect` flags that need more than a plain value, and the one-line summary of a rule.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/flags.h"
#include "base/json.h"

namespace vorn::cli {

// Checks that are required unless only certain paths change.
struct pathChecks {
  base::JsonList<std::string> Checks;
  base::JsonList<std::string> SkipPaths;
  base::JsonList<std::string> ExceptPaths;
};
VORN_JSON(pathChecks, (Checks, "checks"), (SkipPaths, "skip_paths"), (ExceptPaths, "except_paths", omitempty))

// A merge queue's bounds; 0 leaves a bound to the server's default.
struct mergeQueue {
  std::int64_t MaxBatch = 0;
  std::int64_t MaxBatches = 0;
  std::int64_t WaitSeconds = 0;
  std::int64_t TimeoutMinutes = 0;
};
VORN_JSON(mergeQueue, (MaxBatch, "max_batch", omitempty), (MaxBatches, "max_batches", omitempty),
          (WaitSeconds, "wait_seconds"), (TimeoutMinutes, "timeout_minutes", omitempty))

// One rule as the server returns it.
struct protectionResponse {
  std::int64_t ID = 0;
  std::string Pattern;
  bool AllowForcePush = false;
  bool AllowDeletion = false;
  bool RequirePullRequest = false;
  std::vector<std::string> RequiredChecks;
  std::int64_t RequiredApprovals = 0;
  bool DismissStaleApprovals = false;
  bool RequireTestEvidence = false;
  base::JsonMap<std::vector<std::string>> EvidenceRules;
  std::vector<pathChecks> CheckPaths;
  bool RequireTestedTarget = false;
  std::string TestedTarget;
  std::vector<std::string> TouchPaths;
  bool DeploysProduction = false;
  std::optional<mergeQueue> MergeQueue;
};
VORN_JSON(protectionResponse, (ID, "id"), (Pattern, "pattern"), (AllowForcePush, "allow_force_push"),
          (AllowDeletion, "allow_deletion"), (RequirePullRequest, "require_pull_request"),
          (RequiredChecks, "required_checks"), (RequiredApprovals, "required_approvals"),
          (DismissStaleApprovals, "dismiss_stale_approvals"), (RequireTestEvidence, "require_test_evidence"),
          (EvidenceRules, "evidence_rules"), (CheckPaths, "check_paths"),
          (RequireTestedTarget, "require_tested_target"), (TestedTarget, "tested_target"),
          (TouchPaths, "touch_paths"), (DeploysProduction, "deploys_production"), (MergeQueue, "merge_queue"))

// The repeatable --check-paths flag: each use is one CHECKS=SKIP_PATHS[!EXCEPT_PATHS]
// entry, appended in command-line order; a blank use adds nothing. The list starts empty
// (sent as []), so a given --check-paths '' clears a rule's check paths.
struct checkPathsFlag : base::FlagValue {
  checkPathsFlag() { entries.makeEmpty(); }
  base::JsonList<pathChecks> entries;

  // "%q isn't CHECKS=SKIP_PATHS[!EXCEPT_PATHS]" without "=" or without a check or a path.
  base::Error set(std::string_view text) override;
  std::string str() const override { return ""; }
};

// The items of a comma-separated list, each trimmed, empty ones dropped, in order.
std::vector<std::string> commaList(std::string_view text);

// --evidence: CHECK=TYPES items separated by ",", TYPES joined by "+"; an empty TYPES
// gives the check an empty list, a later item for a check replaces the earlier one. The
// map is empty (sent as {}) for no item. Error: "--evidence: %q isn't CHECK=TYPES".
base::Result<base::JsonMap<base::JsonList<std::string>>> parseEvidence(std::string_view text);

// --tested-target: what is sent as tested_target, and whether the target is required.
struct testedTarget {
  std::string target;
  bool required = false;
};
// "" and "off" -> exact, not required; "exact" and "disjoint" -> required. Anything else:
// "--tested-target: %q isn't exact, disjoint or off".
base::Result<testedTarget> parseTestedTarget(std::string_view text);

// --merge-queue: "" or "on" -> a queue with every bound 0; "off" -> no queue; otherwise
// NAME=N items separated by ",". Error: "--merge-queue: %q isn't NAME=N (...), on or off".
base::Result<std::optional<mergeQueue>> parseMergeQueue(std::string_view text);

// The rule's one-line summary, its clauses joined by "; "; empty for a rule with none.
std::string describeProtection(const protectionResponse& p);

}  // namespace vorn::cli
