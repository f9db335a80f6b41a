// The server's state record of one work item: where it stands in its stages, its agent
// sessions, design, candidate with reviews, findings, checks and gate, the steps offered
// next, and its autonomy, reconciliation, review cohort and external evidence.
// Records only: the client decodes them from the state endpoint and never sends them.
// A missing key leaves its field at the zero value; an optional field is absent when its
// key is missing or null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorn::workstate {

struct Work {
  std::int64_t ID = 0;
  std::string Key;  // may be empty
  std::string Title;
  std::string Description;
  std::string Type;
  std::string State;  // "done" and "discarded" are tested
  std::string Status;
  std::string Target;
  std::string Risk;        // empty while not graded
  std::string RiskSource;  // "assessed" marks a graded risk
  std::string QAPlanningHeld;
};

struct Attention {
  std::string Level;  // "ACTION_REQUIRED", "BLOCKED", "ATTENTION"; anything else shows nothing
  std::string Reason;
};

struct Stage {
  std::string Name;
  std::string State;  // "done", "current", anything else is pending
};

struct RunsState {
  std::int64_t Total = 0;
  std::int64_t Active = 0;
  std::int64_t Completed = 0;
  std::int64_t Failed = 0;
  std::string Latest;
  std::string Execution;
};

struct Question {
  std::int64_t ID = 0;
  std::int64_t Run = 0;
  std::string Question;
  std::vector<std::string> Options;
};

struct Session {
  std::int64_t ID = 0;
  std::string Role;
  std::string Action;
  std::string State;  // words joined by "_"
  bool Live = false;
  std::string Writer;  // shown while the session is live
  bool Focused = false;
  RunsState Runs;
  std::int64_t Review = 0;  // the review it produced, 0 for none
  std::optional<workstate::Question> Question;
};

struct DesignState {
  bool Required = false;
  std::string Reason;
  std::string State;  // empty while there is no design
  std::int64_t Candidate = 0;
  std::int64_t Revision = 0;
};

struct CandState {
  std::int64_t Number = 0;
  std::int64_t Position = 0;
  std::int64_t Head = 0;
  std::optional<std::int64_t> Base;
  std::string Target;
  std::string State;
  std::string Status;
  bool Draft = false;
  std::string Title;
};

struct RequiredReview {
  std::string Role;
  bool Complete = false;
  std::int64_t Reviewers = 0;
  std::int64_t Wanted = 0;
};

struct Review {
  std::int64_t ID = 0;
  std::int64_t Revision = 0;
  std::int64_t Position = 0;
  std::string Role;
  std::string Kind;
  std::string By;
  std::string State;
  std::string Summary;
};

struct Reviews {
  std::vector<RequiredReview> Required;
  std::int64_t Complete = 0;
  std::vector<Review> List;
};

// A finding, or in the proposals list a reviewer's proposal.
struct Finding {
  std::int64_t ID = 0;
  std::int64_t Revision = 0;
  std::optional<std::int64_t> Review;
  std::string Severity;
  std::string Category;
  std::string Confidence;
  std::string Title;
  std::string State;  // "open" counts as open
  bool BlocksGate = false;
  std::optional<std::int64_t> Resolves;
  std::string Lineage;  // "open", "carried", "resolved", "invalidated", "pending_verification"
  std::int64_t ResolvedIn = 0;
  std::string Carry;
};

struct TestEvidence {
  std::int64_t Passed = 0;
  std::int64_t Failed = 0;
  std::int64_t Skipped = 0;
};

struct LintEvidence {
  std::int64_t Errors = 0;
  std::int64_t Warnings = 0;
};

struct Evidence {
  std::optional<TestEvidence> Tests;
  std::optional<LintEvidence> Lint;
  std::string Brief;
};

struct Check {
  std::string Name;
  std::string State;  // "success" counts as passed
  bool Required = false;
  std::string Summary;
  std::optional<workstate::Evidence> Evidence;
  std::string URL;
};

struct Validation {
  std::int64_t Required = 0;
  std::int64_t Passed = 0;
  std::vector<Check> Checks;
};

struct GateState {
  std::string State;  // "no_candidate", "pending", "blocked", "satisfied", "ready_for_decision", ...
  bool Satisfied = false;
  std::string Risk;
  bool Automatic = false;
  std::vector<std::string> Reasons;
};

struct Criteria {
  std::int64_t Total = 0;
  std::int64_t Confirmed = 0;
  std::int64_t Proposed = 0;
  std::int64_t Open = 0;
};

struct Approval {
  std::int64_t Required = 0;
  std::vector<std::string> ApprovedBy;
  std::vector<std::string> RejectedBy;
};

struct Integration {
  std::optional<std::int64_t> PullRequest;
  std::string PullState;
  bool Merged = false;
  bool Automatic = false;
};

struct NextAction {
  std::string ID;
  std::string Label;
  std::string Command;  // a slash command or a command line; may be empty
  std::string Action;
};

struct Health {
  std::string State;  // "healthy" is not shown
  std::string Reason;
};

struct Need {
  std::string Kind;
  std::string Reason;
};

struct Why {
  std::string Step;
  std::string Cause;
  std::string Rule;
  std::string Outcome;
  std::string Policy;
};

struct Autonomy {
  std::string Mode;
  bool Autonomous = false;
  bool Paused = false;
  std::vector<workstate::Why> Why;
};

struct Conflict {
  std::string Target;
  std::int64_t Item = 0;
  std::int64_t Candidate = 0;
  std::vector<std::string> Files;
};

struct Reconciliation {
  std::optional<workstate::Conflict> Conflict;
  std::vector<workstate::Conflict> ConflictsWith;
  std::vector<workstate::Conflict> Overlaps;
};

struct CohortMember {
  std::string Key;
  std::string Role;
  bool Required = false;
  std::string Model;
  std::string Resolved;  // shown in preference to Model
  std::string Assurance;
  std::string Status;  // "pending", "started", "completed" or another state
  std::string Reason;
};

struct CohortCondition {
  std::string Kind;
  std::string Detail;
};

struct SynthesisSource {
  std::int64_t Proposal = 0;
  std::string Reviewer;
  std::int64_t Review = 0;
  std::string Severity;
  std::string Category;
  std::string Path;
  std::string Body;
};

struct SynthesisGroup {
  std::string Title;
  std::string Severity;
  std::string Characterization;
  std::string Action;
  std::vector<SynthesisSource> Sources;
};

struct SynthesisEntry {
  std::int64_t ID = 0;
  std::string Status;
  std::int64_t Revision = 0;
  std::string Recommendation;
  std::string Cause;
};

struct CohortSynthesis {
  std::int64_t ID = 0;
  std::string Status;  // "completed", "failed" or another state
  std::string Reason;
  std::optional<std::int64_t> Artifact;
  std::int64_t Revision = 0;
  std::string Recommendation;
  std::optional<std::int64_t> Supersedes;
  std::string Summary;
  std::vector<SynthesisGroup> Groups;
  std::vector<SynthesisSource> Ungrouped;
  std::vector<std::string> Contradictions;
  std::vector<std::string> Missing;
  std::vector<std::string> Uncertainty;
  std::vector<std::string> NextSteps;
  std::vector<SynthesisEntry> History;
};

struct Cohort {
  std::int64_t ID = 0;
  std::string Completion;
  std::int64_t Completed = 0;
  std::int64_t Total = 0;
  std::vector<CohortMember> Reviewers;
  std::vector<std::string> VerifiedModels;
  std::vector<std::string> VerifiedProviders;
  std::string MinAssurance;
  std::vector<CohortCondition> Conditions;
  std::optional<CohortSynthesis> Synthesis;
};

struct ExternalEvidence {
  std::int64_t ID = 0;
  std::int64_t Position = 0;
  std::string Source;
  std::vector<std::string> ClaimedModels;
  std::string Summary;
  std::string Body;
  std::string ImportedBy;
};

// The whole record, in the server's field order.
struct State {
  workstate::Work Work;
  workstate::Attention Attention;
  std::vector<Stage> Stages;
  std::vector<std::string> Remaining;
  std::vector<Session> Sessions;
  std::optional<std::int64_t> Focused;
  DesignState Design;
  std::optional<CandState> Candidate;
  workstate::Reviews Reviews;
  std::vector<Finding> Findings;
  std::vector<Finding> Proposals;  // same record as findings
  workstate::Validation Validation;
  GateState Gate;
  workstate::Criteria Criteria;
  workstate::Approval Approval;
  workstate::Integration Integration;
  std::vector<NextAction> NextActions;
  workstate::Health Health;
  std::vector<Need> Needs;
  std::string Flow;
  workstate::Autonomy Autonomy;
  workstate::Reconciliation Reconciliation;
  std::optional<workstate::Cohort> Cohort;
  std::vector<ExternalEvidence> External;
};

}  // namespace vorn::workstate
