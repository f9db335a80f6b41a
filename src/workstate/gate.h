// The integration gate of a work's candidate and the findings and proposals reviewers
// raised on it, as a person sees them inside an attached session: the gate block with one
// line per condition, a finding's short tag and its full object text, the lookup and
// fetch of one finding, the text shown before an acceptance criterion is decided, and the
// context shown with an agent's open question. Texts are pure functions of a fetched
// state; only findingRecord and findingView make requests, on the caller's flow.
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
#include "base/time.h"
#include "sdk/attach_grant.h"
#include "sdk/records.h"
#include "workstate/state.h"

namespace vorn::workstate {

// One finding or proposal of the candidate's review record. It has no title: views use
// the first line of the body. "proposed" and "needs_evidence" mark a proposal awaiting
// triage, "open" an open finding.
struct reviewFinding {
  std::int64_t ID = 0;
  std::int64_t Revision = 0;
  std::string State;
  std::string Severity;
  std::string Category;
  std::string Confidence;
  base::JsonAny Location;
  std::string Body;
  std::string Origin;
  std::optional<std::int64_t> Resolves;  // the finding it resolves

  // "path:line" from the location's "path" (a non-empty text) and "start_line" (a number,
  // its fraction dropped); the path alone without a usable line; "" without a path.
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
  base::JsonAny Evidence;
};
VORN_JSON(reviewCheck, (Name, "name"), (State, "state"), (Summary, "summary"), (URL, "url"),
          (Evidence, "evidence"))

struct reviewBlocking {
  std::string Reason;
};
VORN_JSON(reviewBlocking, (Reason, "reason"))

struct reviewSignal {
  std::string Signal;
  std::string Detail;
};
VORN_JSON(reviewSignal, (Signal, "signal"), (Detail, "detail"))

struct reviewRisk {
  std::string Level;
  std::vector<reviewSignal> Reasons;
};
VORN_JSON(reviewRisk, (Level, "level"), (Reasons, "reasons"))

struct reviewRequirements {
  std::int64_t RequiredApprovals = 0;
  bool RequireTriage = false;
  std::vector<std::string> RequiredChecks;
  std::vector<std::string> RequiredReviews;
  bool Design = false;
  bool Criteria = false;
};
VORN_JSON(reviewRequirements, (RequiredApprovals, "required_approvals"), (RequireTriage, "require_triage"),
          (RequiredChecks, "required_checks"), (RequiredReviews, "required_reviews"), (Design, "design"),
          (Criteria, "criteria"))

// The candidate's review record: GET /repos/{org}/{repo}/work/{work}/review.
struct reviewView {
  std::int64_t Candidate = 0;
  std::int64_t Head = 0;
  std::vector<reviewEntry> Reviews;
  std::vector<reviewFinding> Findings;
  std::vector<reviewFinding> Proposals;
  std::vector<reviewCheck> Checks;
  std::vector<reviewBlocking> Blocking;
  std::optional<reviewRisk> Risk;
  std::optional<reviewRequirements> Requirements;
  bool Automatic = false;  // the gate merges by itself once satisfied
  bool Satisfied = false;
  std::vector<std::string> Reasons;  // why the gate does not pass
};
VORN_JSON(reviewView, (Candidate, "candidate"), (Head, "head"), (Reviews, "reviews"), (Findings, "findings"),
          (Proposals, "proposals"), (Checks, "checks"), (Blocking, "blocking"), (Risk, "risk"),
          (Requirements, "requirements"), (Automatic, "automatic"), (Satisfied, "satisfied"),
          (Reasons, "reasons"))

struct findingResponse {
  std::string By;
  std::string Body;
  base::Time CreatedAt;
};
VORN_JSON(findingResponse, (By, "by"), (Body, "body"), (CreatedAt, "created_at"))

// The detail of one finding as the server gives it.
struct findingDetail {
  std::int64_t ID = 0;
  std::int64_t Revision = 0;
  std::string State;
  std::string Severity;
  std::string Category;
  base::JsonAny Location;
  std::string Body;
  std::string Origin;  // "ai" or "human"
  std::string Carry;   // "changed" or "gone"
  std::int64_t ResolvedIn = 0;
  std::string ResolutionNote;
  std::string ResolvedBy;
  std::vector<findingResponse> Responses;
};
VORN_JSON(findingDetail, (ID, "id"), (Revision, "revision"), (State, "state"), (Severity, "severity"),
          (Category, "category"), (Location, "location"), (Body, "body"), (Origin, "origin"),
          (Carry, "carry"), (ResolvedIn, "resolved_in"), (ResolutionNote, "resolution_note"),
          (ResolvedBy, "resolved_by"), (Responses, "responses"))

// What is shown with an agent's open question. All empty without a state.
struct questionText {
  std::string who;                 // the agent's title by its role
  std::string work;                // the work's name and its candidate
  std::vector<std::string> lines;  // the design and the criteria, when there are any
};
questionText questionContext(const workstate::State* s, std::string_view role);

// "2 open, 1 confirmed": the non-zero counts of open, proposed and confirmed criteria.
std::string criteriaCounts(const workstate::Criteria& c);

// The first gate condition whose kind is kind, or nullptr.
const sdk::GateCondition* condition(const workstate::State& s, std::string_view kind);
// "✓" met, "○" pending or an unmet approvals condition, "✗" otherwise.
std::string conditionMark(const sdk::GateCondition& c);
// What a condition says: a fixed phrase by kind when met, else its reason (or its kind,
// name and state), followed by the tags of the findings and proposals it lists.
std::string conditionText(const workstate::State& s, const sdk::GateCondition& c);

// "F-3 MAJOR security", or "P-3" and its severity and category; the tag alone for an id
// the state does not list.
std::string findingTag(const workstate::State& s, std::int64_t id, bool proposal);

// The gate block of /gates and of every refusal by the gate, ending in a newline.
std::string gateBlock(const workstate::State& s);

// "@P" for a revision at a known candidate position, else "revision N".
std::string revisionAt(const workstate::State& s, std::int64_t revision);
// Where a finding stands across revisions; "" for a lineage without a text.
std::string lineageText(const workstate::State& s, const workstate::Finding& f);

// The full text of one finding (or proposal), ending with the /finding commands that
// apply to it. Without a detail, the text is made from the state alone.
std::string findingObject(const workstate::State& s, bool proposal,
                          const std::optional<findingDetail>& detail, const workstate::Finding& f);

// "F-12", "p-7", "#12" and "12" give 12: every leading F, P, "-" and "#" (in any case) is
// dropped and the rest read as a decimal integer. The prefix does not choose between a
// finding and a proposal.
base::Result<std::int64_t> parseFindingID(std::string_view text);

struct findingLookup {
  bool found = false;
  bool proposal = false;
  workstate::Finding finding;
};
// The finding with that id, else the proposal with it: findings are searched first.
findingLookup lookupFinding(const workstate::State& s, std::int64_t id);

// The detail of a finding, or of a proposal taken from the candidate's review; none on
// any failure, so the object text falls back to the state.
std::optional<findingDetail> findingRecord(const base::Context& ctx, const api::client& c,
                                           const sdk::attachGrant& grant, std::int64_t id, bool proposal);

// The /finding view of an argument. "" and no error when the server gives no state, so the
// caller falls back to the review view.
base::Result<std::string> findingView(const base::Context& ctx, const api::client& c,
                                      const sdk::attachGrant& grant, std::string_view argument);

// What the person sees before an acceptance criterion is confirmed or reopened.
std::string criterionDecision(std::int64_t number, std::string_view body, std::string_view state,
                              std::string_view evidence);

// The person's word on a proposal (triage) and on an open finding (close), for the
// candidate's review and the design's alike.
struct triageRequest {
  std::string Decision;
  std::string Note;
};
VORN_JSON(triageRequest, (Decision, "decision"), (Note, "note"))

struct closeRequest {
  std::string State;
  std::string Note;
};
VORN_JSON(closeRequest, (State, "state"), (Note, "note"))

}  // namespace vorn::workstate
