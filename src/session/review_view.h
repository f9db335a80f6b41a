// The review of a work's candidate as a person reads it inside a session: the integration
// gate and what it requires, the checks with their evidence and one check's CI log, the
// reviews, and the findings and proposals the reviewers raised. Each view makes one request
// for the candidate's review record and turns it into a text for the pager; nothing here
// prints.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/client.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "sdk/attach_grant.h"

namespace vorn::session {

// One finding, or in the proposals list a reviewer's proposal. It has no title: views use
// the first line of the body.
struct reviewFinding {
  std::int64_t ID = 0;
  std::int64_t Revision = 0;
  std::string State;  // "proposed" and "needs_evidence": a proposal awaiting triage; "open"
  std::string Severity;
  std::string Category;
  std::string Confidence;
  base::JsonAny Location;  // its "path" and "start_line" are read
  std::string Body;
  std::string Origin;
  std::optional<std::int64_t> Resolves;  // the finding it resolves

  // "path:line", the path alone, or "" when the location has no path.
  std::string where() const;
};
VORN_JSON(reviewFinding, (ID, "id"), (Revision, "revision"), (State, "state"), (Severity, "severity"),
          (Category, "category"), (Confidence, "confidence"), (Location, "location"), (Body, "body"),
          (Origin, "origin"), (Resolves, "resolves"))

struct reviewEntry {
  std::int64_t Revision = 0;
  std::string Kind;
  std::string Role;
  std::string By;
  std::string State;
  std::string Summary;
};
VORN_JSON(reviewEntry, (Revision, "revision"), (Kind, "kind"), (Role, "role"), (By, "by"), (State, "state"),
          (Summary, "summary"))

struct reviewCheck {
  std::string Name;
  std::string State;
  std::string Summary;
  std::string URL;
  base::JsonAny Evidence;  // its "test" and "lint" objects are read
};
VORN_JSON(reviewCheck, (Name, "name"), (State, "state"), (Summary, "summary"), (URL, "url"),
          (Evidence, "evidence"))

struct reviewBlocking {
  std::string Reason;
};
VORN_JSON(reviewBlocking, (Reason, "reason"))

struct riskSignal {
  std::string Signal;
  std::string Detail;
};
VORN_JSON(riskSignal, (Signal, "signal"), (Detail, "detail"))

struct reviewRisk {
  std::string Level;
  std::vector<riskSignal> Reasons;
};
VORN_JSON(reviewRisk, (Level, "level"), (Reasons, "reasons"))

struct gateRequirements {
  std::int64_t RequiredApprovals = 0;
  bool RequireTriage = false;
  std::vector<std::string> RequiredChecks;
  std::vector<std::string> RequiredReviews;
  bool Design = false;
  bool Criteria = false;
};
VORN_JSON(gateRequirements, (RequiredApprovals, "required_approvals"), (RequireTriage, "require_triage"),
          (RequiredChecks, "required_checks"), (RequiredReviews, "required_reviews"), (Design, "design"),
          (Criteria, "criteria"))

// The answer of the candidate's review request.
struct reviewView {
  std::int64_t Candidate = 0;
  std::int64_t Head = 0;
  std::vector<reviewEntry> Reviews;
  std::vector<reviewFinding> Findings;
  std::vector<reviewFinding> Proposals;
  std::vector<reviewCheck> Checks;
  std::vector<reviewBlocking> Blocking;  // carried, not shown
  std::optional<reviewRisk> Risk;
  std::optional<gateRequirements> Requirements;
  bool Automatic = false;  // the gate merges by itself once satisfied
  bool Satisfied = false;
  std::vector<std::string> Reasons;  // why the gate does not pass
};
VORN_JSON(reviewView, (Candidate, "candidate"), (Head, "head"), (Reviews, "reviews"), (Findings, "findings"),
          (Proposals, "proposals"), (Checks, "checks"), (Blocking, "blocking"), (Risk, "risk"),
          (Requirements, "requirements"), (Automatic, "automatic"), (Satisfied, "satisfied"),
          (Reasons, "reasons"))

// A JSON number with its fraction dropped; nothing when it is not a number or lies
// outside the 64-bit range.
std::optional<std::int64_t> wholeNumber(const base::JsonAny& v);

// The sort rank of a severity: critical 0, major 1, minor 2, info 3; any other (the empty
// one too) ranks with critical.
int severityRank(std::string_view severity);

// The most of a check's log held in memory; the rest is cut off with a note.
inline constexpr size_t kMaxCheckLog = 10 * 1024 * 1024;

// One of the views "gates", "checks", "check", "reviews", "finding" and "findings" of the
// grant's work item. The review request is made first, whatever the name; an unknown name
// is "no /NAME".
base::Result<std::string> reviewViewText(const base::Context& ctx, const api::client& c,
                                         const sdk::attachGrant& grant, std::string_view name,
                                         std::string_view arg);

// A check's evidence in one line: its test counts, else its lint counts, else the first
// line of its summary.
std::string evidenceLine(const base::JsonAny& evidence, std::string_view summary);

// The CI log of the job behind a check whose URL names a run of the grant's repository.
// A log longer than kMaxCheckLog, or one whose copy stopped because the context ended,
// ends in a line that says it was cut.
base::Result<std::string> checkLog(const base::Context& ctx, const api::client& c,
                                   const sdk::attachGrant& grant, std::string_view checkName,
                                   std::string_view url);

}  // namespace vorn::session
