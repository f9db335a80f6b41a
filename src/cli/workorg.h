// The org's work tracker: the records it reads, the printed item and item row, and the
// printers of Vorn Core's controls. orgWorkCommand (work.h) is its entry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "base/json.h"
#include "base/time.h"
#include "cli/work.h"

namespace vorn::cli {

struct workChild {
  std::int64_t id = 0;
  std::string type, title, status;
};
VORN_JSON(workChild, (id, "id"), (type, "type"), (title, "title"), (status, "status"))

struct workRelationship {
  std::int64_t id = 0;
  std::string kind;
  base::JsonAny target;  // free-form, by its "kind"
  bool gone = false;
  bool by_core = false;
  std::string direction;
};
VORN_JSON(workRelationship, (id, "id"), (kind, "kind"), (target, "target"), (gone, "gone"),
          (by_core, "by_core"), (direction, "direction"))

struct workComment {
  std::int64_t id = 0;
  std::optional<std::int64_t> parent;
  std::string body;
  std::string author_name;
  base::JsonAny resolved_at;
};
VORN_JSON(workComment, (id, "id"), (parent, "parent"), (body, "body"), (author_name, "author_name"),
          (resolved_at, "resolved_at"))

// A work item as the tracker has it.
struct orgWorkItem : workItem {
  std::string status;
  std::string priority;  // "none" and "" are not shown
  std::string owner_name;
  std::vector<std::string> labels;
  std::optional<std::int64_t> parent;
  std::optional<std::int64_t> cycle;
  std::string target_date;
  std::string repo;
  std::string description;
  std::optional<std::int64_t> open_blockers;
  std::vector<workChild> children;
  std::vector<workRelationship> relationships;
  std::vector<workComment> comments;
};
VORN_JSON(orgWorkItem, (id, "id"), (key, "key"), (type, "type"), (title, "title"), (state, "state"),
          (data, "data"), (actions, "actions"), (sessions, "sessions"), (updated_at, "updated_at"),
          (status, "status"), (priority, "priority"), (owner_name, "owner_name"), (labels, "labels"),
          (parent, "parent"), (cycle, "cycle"), (target_date, "target_date"), (repo, "repo"),
          (description, "description"), (open_blockers, "open_blockers"), (children, "children"),
          (relationships, "relationships"), (comments, "comments"))

// The items that a --state value keeps ("all", "open", "done"), or the error of any other.
base::Result<std::vector<orgWorkItem>> filterWork(std::vector<orgWorkItem> items, std::string_view state);

// The printed item: reference, type and title, status, repository, facts, blockers, actions.
void printWorkItem(base::Writer& out, const orgWorkItem& w);
// One aligned row: reference, type, "status priority @owner", repository or "-", title.
std::string workItemRow(const orgWorkItem& w);
// A relationship's target as one text, ", gone" added when it is gone.
std::string describeTarget(const base::JsonAny& target, bool gone);

struct autonomyStep {
  std::string step, cause, rule, outcome, detail;
  std::int64_t tenant_policy_version = 0;
  std::int64_t repository_policy_version = 0;
  base::Time created_at;
};
VORN_JSON(autonomyStep, (step, "step"), (cause, "cause"), (rule, "rule"), (outcome, "outcome"),
          (detail, "detail"), (tenant_policy_version, "tenant_policy_version"),
          (repository_policy_version, "repository_policy_version"), (created_at, "created_at"))

struct dispatchCheck {
  std::string name;
  bool ok = false;
  std::string detail;
};
VORN_JSON(dispatchCheck, (name, "name"), (ok, "ok"), (detail, "detail"))

struct workDispatch {
  bool eligible = false;
  bool unschedulable = false;
  std::vector<dispatchCheck> checks;
  std::vector<std::string> after;
  std::string integration;
  std::string placement;
  std::vector<std::string> requires_;
};
VORN_JSON(workDispatch, (eligible, "eligible"), (unschedulable, "unschedulable"), (checks, "checks"),
          (after, "after"), (integration, "integration"), (placement, "placement"), (requires_, "requires"))

struct workOverride {
  std::int64_t id = 0;
  std::string kind;  // pass_finding, raise_budget or dispatch
  std::optional<std::int64_t> finding;
  std::string check;
  std::optional<double> amount_usd;
  std::string reason;
  std::string by_name;
  std::optional<std::string> used_at;
};
VORN_JSON(workOverride, (id, "id"), (kind, "kind"), (finding, "finding"), (check, "check"),
          (amount_usd, "amount_usd"), (reason, "reason"), (by_name, "by_name"), (used_at, "used_at"))

struct workAutonomy {
  std::string held;
  std::vector<autonomyStep> steps;
  std::optional<workDispatch> dispatch;
  std::vector<workOverride> overrides;
  bool can_override = false;
};
VORN_JSON(workAutonomy, (held, "held"), (steps, "steps"), (dispatch, "dispatch"), (overrides, "overrides"),
          (can_override, "can_override"))

struct decisionFact {
  std::string name;
  base::JsonRaw value;
};
VORN_JSON(decisionFact, (name, "name"), (value, "value"))

// One entry of the decision trace of Vorn Core's plan for an item.
struct workDecision {
  std::int64_t execution = 0;
  std::string stage, decision, reason, why;
  std::vector<decisionFact> facts;
  base::JsonAny output;
  std::int64_t repeats = 0;
  base::Time first_at, last_at;
};
VORN_JSON(workDecision, (execution, "execution"), (stage, "stage"), (decision, "decision"),
          (reason, "reason"), (why, "why"), (facts, "facts"), (output, "output"), (repeats, "repeats"),
          (first_at, "first_at"), (last_at, "last_at"))

void printWorkAutonomy(base::Writer& out, const workAutonomy& a);
// The server lists the newest first; the trace prints the oldest first.
void printWorkTrace(base::Writer& out, const std::vector<workDecision>& decisions);
std::string describeOverride(const workOverride& o);

}  // namespace vorn::cli
