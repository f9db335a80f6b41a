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

#include "base/json.h"
#include "base/time.h"
#include "sdk/records.h"

namespace vorn::workstate {

// Texts default to empty and the ID to 0, so a reader tests for an empty text rather than for
// presence: an ungraded risk is "" and not an absent optional.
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
// Pairs each field with the server's key. A new field has to be added here as well as in the
// struct.
VORN_JSON(Work, (ID, "id"), (Key, "key"), (Title, "title"), (Description, "description"), (Type, "type"),
          (State, "state"), (Status, "status"), (Target, "target"), (Risk, "risk"),
          (RiskSource, "risk_source"), (QAPlanningHeld, "qa_planning_held"))

struct Attention {
  std::string Level;  // "ACTION_REQUIRED", "BLOCKED", "ATTENTION"; anything else shows nothing
  std::string Reason;
};
VORN_JSON(Attention, (Level, "level"), (Reason, "reason"))

struct Stage {
  std::string Name;
  std::string State;  // "done", "current", anything else is pending
};
VORN_JSON(Stage, (Name, "name"), (State, "state"))

struct RunsState {
  // Plain counts, so a 0 can mean that there are none or that the server left the key out.
  std::int64_t Total = 0;
  std::int64_t Active = 0;
  std::int64_t Completed = 0;
  std::int64_t Failed = 0;
  std::string Latest;
  std::string Execution;
};
// Latest is read from "latest_state", so the key can't be guessed from the field's name.
VORN_JSON(RunsState, (Total, "total"), (Active, "active"), (Completed, "completed"), (Failed, "failed"),
          (Latest, "latest_state"), (Execution, "execution"))

struct Question {
  std::int64_t ID = 0;
  std::int64_t Run = 0;
  // C++ lets a data member bear the name of its class only while the class declares no
  // constructor, so this struct has to stay without one.
  std::string Question;
  std::vector<std::string> Options;
};
VORN_JSON(Question, (ID, "id"), (Run, "run"), (Question, "question"), (Options, "options"))

struct Session {
  std::int64_t ID = 0;
  std::string Role;
  std::string Action;
  std::string State;  // words joined by "_"
  bool Live = false;
  std::string Writer;  // shown while the session is live
  bool Focused = false;
  // Held by value, which is why RunsState and Question have to be defined above Session.
  RunsState Runs;
  std::int64_t Review = 0;  // the review it produced, 0 for none
  // The namespace is spelled out because this member takes the name Question for itself, and
  // within the struct the bare name would no longer mean the type.
  std::optional<workstate::Question> Question;
};
VORN_JSON(Session, (ID, "id"), (Role, "role"), (Action, "action"), (State, "state"), (Live, "live"),
          (Writer, "writer"), (Focused, "focused"), (Runs, "runs"), (Review, "review"),
          (Question, "question"))

struct DesignState {
  bool Required = false;
  std::string Reason;
  std::string State;  // empty while there is no design
  // Both numbers fall back to 0, so they can't tell whether there is a design; questionContext
  // tests State for that. Candidate 1 and revision 2 in the state "approved" show as "Design #1 @2
  // · approved".
  std::int64_t Candidate = 0;
  std::int64_t Revision = 0;
};
VORN_JSON(DesignState, (Required, "required"), (Reason, "reason"), (State, "state"), (Candidate, "candidate"),
          (Revision, "revision"))

struct CandState {
  std::int64_t Number = 0;
  // The short number people see after "@". It is not interchangeable with Head, the revision
  // number that findings and reviews refer to: Head 90 at Position 3 is shown as "@3".
  std::int64_t Position = 0;
  std::int64_t Head = 0;
  // Optional, so a missing base stays distinct from the number 0.
  std::optional<std::int64_t> Base;
  std::string Target;
  std::string State;
  std::string Status;
  bool Draft = false;
  std::string Title;
};
VORN_JSON(CandState, (Number, "number"), (Position, "position"), (Head, "head"), (Base, "base"),
          (Target, "target"), (State, "state"), (Status, "status"), (Draft, "draft"), (Title, "title"))

struct RequiredReview {
  std::string Role;
  bool Complete = false;
  std::int64_t Reviewers = 0;
  std::int64_t Wanted = 0;
};
VORN_JSON(RequiredReview, (Role, "role"), (Complete, "complete"), (Reviewers, "reviewers"),
          (Wanted, "wanted"))

struct Review {
  // Finding::Review refers to this number, which is how findingObject names the role and the
  // reviewer behind a finding.
  std::int64_t ID = 0;
  std::int64_t Revision = 0;
  // Together with Revision this lets revisionAt show an older revision as "@2". At 0 the entry is
  // no help and the text falls back to "revision N".
  std::int64_t Position = 0;
  std::string Role;
  std::string Kind;
  std::string By;
  std::string State;
  std::string Summary;
};
VORN_JSON(Review, (ID, "id"), (Revision, "revision"), (Position, "position"), (Role, "role"), (Kind, "kind"),
          (By, "by"), (State, "state"), (Summary, "summary"))

struct Reviews {
  std::vector<RequiredReview> Required;
  std::int64_t Complete = 0;
  // Searched by ID for a finding's origin and by Revision for its position. A review absent from
  // this list makes those texts less exact but doesn't fail them.
  std::vector<Review> List;
};
VORN_JSON(Reviews, (Required, "required"), (Complete, "complete"), (List, "list"))

// A finding, or in the proposals list a reviewer's proposal.
struct Finding {
  // The bare number, without the "F-" or "P-" of the tag; the prefix comes from the list the
  // record is in.
  std::int64_t ID = 0;
  // In the same numbering as CandState::Head. revisionAt turns it into "@N" when the candidate or
  // a listed review has that revision.
  std::int64_t Revision = 0;
  // Absent when no review is named; the origin then depends on the separately fetched detail.
  std::optional<std::int64_t> Review;
  std::string Severity;
  std::string Category;
  std::string Confidence;
  std::string Title;
  std::string State;       // "open" counts as open
  base::JsonAny Location;  // free-form; its "path" and "start_line" are what is shown
  // Taken as the server's verdict. The finding's text doesn't work it out from the severity or the
  // state.
  bool BlocksGate = false;
  // When set, the finding's text gains a "Proposes" row saying that accepting closes the finding
  // with this number.
  std::optional<std::int64_t> Resolves;
  std::string Lineage;  // "open", "carried", "resolved", "invalidated", "pending_verification"
  // Shown directly after "@", so it is read as a position and not as a revision number. At 0, a
  // resolved finding reads just "resolved".
  std::int64_t ResolvedIn = 0;
  // For a carried finding, "changed" adds that its lines changed since; another value, empty
  // included, reads as still open.
  std::string Carry;
};
VORN_JSON(Finding, (ID, "id"), (Revision, "revision"), (Review, "review"), (Severity, "severity"),
          (Category, "category"), (Confidence, "confidence"), (Title, "title"), (State, "state"),
          (Location, "location"), (BlocksGate, "blocks_gate"), (Resolves, "resolves"), (Lineage, "lineage"),
          (ResolvedIn, "resolved_in"), (Carry, "carry"))

struct TestEvidence {
  std::int64_t Passed = 0;
  std::int64_t Failed = 0;
  std::int64_t Skipped = 0;
};
VORN_JSON(TestEvidence, (Passed, "passed"), (Failed, "failed"), (Skipped, "skipped"))

struct LintEvidence {
  std::int64_t Errors = 0;
  std::int64_t Warnings = 0;
};
VORN_JSON(LintEvidence, (Errors, "errors"), (Warnings, "warnings"))

struct Evidence {
  // Optional, so that no test evidence differs from evidence with zero passed, failed and skipped.
  // Lint follows the same rule.
  std::optional<TestEvidence> Tests;
  std::optional<LintEvidence> Lint;
  std::string Brief;
};
VORN_JSON(Evidence, (Tests, "tests"), (Lint, "lint"), (Brief, "brief"))

struct Check {
  std::string Name;
  std::string State;  // "success" counts as passed
  bool Required = false;
  std::string Summary;
  std::optional<workstate::Evidence> Evidence;
  std::string URL;
};
VORN_JSON(Check, (Name, "name"), (State, "state"), (Required, "required"), (Summary, "summary"),
          (Evidence, "evidence"), (URL, "url"))

struct Validation {
  // Both counts come from the server beside the list, and nothing in the record ties them to the
  // length of Checks.
  std::int64_t Required = 0;
  std::int64_t Passed = 0;
  std::vector<Check> Checks;
};
VORN_JSON(Validation, (Required, "required"), (Passed, "passed"), (Checks, "checks"))

struct GateState {
  std::string State;  // "no_candidate", "pending", "blocked", "satisfied", "ready_for_decision", ...
  bool Satisfied = false;
  std::string Risk;
  // gateBlock reads this flag, not the one in Integration, to say that the gate integrates on its
  // own; it takes only Merged from there.
  bool Automatic = false;
  // Shown by gateBlock when Conditions is empty. With conditions present, these texts don't appear
  // in the block.
  std::vector<std::string> Reasons;
  std::vector<sdk::GateCondition> Conditions;  // the attachment's gate condition record
};
VORN_JSON(GateState, (State, "state"), (Satisfied, "satisfied"), (Risk, "risk"), (Automatic, "automatic"),
          (Reasons, "reasons"), (Conditions, "conditions"))

struct Criteria {
  // Decides whether questionContext shows criteria at all, while the text is made from the other
  // three. Total 3 with 2 open and 1 confirmed gives "Criteria 2 open, 1 confirmed".
  std::int64_t Total = 0;
  std::int64_t Confirmed = 0;
  std::int64_t Proposed = 0;
  std::int64_t Open = 0;
};
VORN_JSON(Criteria, (Total, "total"), (Confirmed, "confirmed"), (Proposed, "proposed"), (Open, "open"))

struct Approval {
  std::int64_t Required = 0;
  // Joined into "approved by ..." for a met approvals condition; when empty, the line reads just
  // "approvals".
  std::vector<std::string> ApprovedBy;
  std::vector<std::string> RejectedBy;
};
VORN_JSON(Approval, (Required, "required"), (ApprovedBy, "approved_by"), (RejectedBy, "rejected_by"))

struct Integration {
  // Absent when no pull request is named, rather than a number 0 that could be taken for one.
  std::optional<std::int64_t> PullRequest;
  std::string PullState;
  bool Merged = false;
  bool Automatic = false;
};
VORN_JSON(Integration, (PullRequest, "pull_request"), (PullState, "pull_state"), (Merged, "merged"),
          (Automatic, "automatic"))

struct NextAction {
  std::string ID;
  std::string Label;
  std::string Command;  // a slash command or a command line; may be empty
  std::string Action;
};
VORN_JSON(NextAction, (ID, "id"), (Label, "label"), (Command, "command"), (Action, "action"))

struct Health {
  std::string State;  // "healthy" is not shown
  std::string Reason;
};
VORN_JSON(Health, (State, "state"), (Reason, "reason"))

struct Need {
  std::string Kind;
  std::string Reason;
};
VORN_JSON(Need, (Kind, "kind"), (Reason, "reason"))

struct Why {
  std::string Step;
  std::string Cause;
  std::string Rule;
  std::string Outcome;
  std::string Policy;
  // The record's one field that isn't text; it needs base/time.h, as do the other times in these
  // records.
  base::Time At;
};
VORN_JSON(Why, (Step, "step"), (Cause, "cause"), (Rule, "rule"), (Outcome, "outcome"), (Policy, "policy"),
          (At, "at"))

struct Autonomy {
  std::string Mode;
  bool Autonomous = false;
  bool Paused = false;
  // Qualified for the same reason as Session's question: the member hides the type of the same
  // name.
  std::vector<workstate::Why> Why;
};
VORN_JSON(Autonomy, (Mode, "mode"), (Autonomous, "autonomous"), (Paused, "paused"), (Why, "why"))

struct Conflict {
  // One record serves the single conflict, the conflicts with others and the overlaps of
  // Reconciliation, so a field added here appears in all three.
  std::string Target;
  std::int64_t Item = 0;
  std::int64_t Candidate = 0;
  std::vector<std::string> Files;
};
VORN_JSON(Conflict, (Target, "target"), (Item, "item"), (Candidate, "candidate"), (Files, "files"))

struct Reconciliation {
  // Absence is how this one says there is nothing to report; the two lists after it say the same
  // by being empty.
  std::optional<workstate::Conflict> Conflict;
  std::vector<workstate::Conflict> ConflictsWith;
  std::vector<workstate::Conflict> Overlaps;
};
VORN_JSON(Reconciliation, (Conflict, "conflict"), (ConflictsWith, "conflicts_with"), (Overlaps, "overlaps"))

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
VORN_JSON(CohortMember, (Key, "key"), (Role, "role"), (Required, "required"), (Model, "model"),
          (Resolved, "resolved"), (Assurance, "assurance"), (Status, "status"), (Reason, "reason"))

struct CohortCondition {
  std::string Kind;
  std::string Detail;
};
VORN_JSON(CohortCondition, (Kind, "kind"), (Detail, "detail"))

struct SynthesisSource {
  // Used both inside a group and alone in CohortSynthesis::Ungrouped. Proposal and Review are
  // plain numbers, so a missing one reads as 0.
  std::int64_t Proposal = 0;
  std::string Reviewer;
  std::int64_t Review = 0;
  std::string Severity;
  std::string Category;
  std::string Path;
  std::string Body;
};
VORN_JSON(SynthesisSource, (Proposal, "proposal"), (Reviewer, "reviewer"), (Review, "review"),
          (Severity, "severity"), (Category, "category"), (Path, "path"), (Body, "body"))

struct SynthesisGroup {
  std::string Title;
  std::string Severity;
  std::string Characterization;
  std::string Action;
  std::vector<SynthesisSource> Sources;
};
VORN_JSON(SynthesisGroup, (Title, "title"), (Severity, "severity"), (Characterization, "characterization"),
          (Action, "action"), (Sources, "sources"))

struct SynthesisEntry {
  // Carries no groups and no history of its own, which keeps CohortSynthesis::History a flat list.
  std::int64_t ID = 0;
  std::string Status;
  std::int64_t Revision = 0;
  std::string Recommendation;
  std::string Cause;
  base::Time CreatedAt;
};
VORN_JSON(SynthesisEntry, (ID, "id"), (Status, "status"), (Revision, "revision"),
          (Recommendation, "recommendation"), (Cause, "cause"), (CreatedAt, "created_at"))

struct CohortSynthesis {
  std::int64_t ID = 0;
  std::string Status;  // "completed", "failed" or another state
  std::string Reason;
  // Absent and 0 stay distinct here, as in Supersedes, while a missing Revision reads as 0.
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
// Missing is read from "missing_coverage", and NextSteps from "next_steps".
VORN_JSON(CohortSynthesis, (ID, "id"), (Status, "status"), (Reason, "reason"), (Artifact, "artifact"),
          (Revision, "revision"), (Recommendation, "recommendation"), (Supersedes, "supersedes"),
          (Summary, "summary"), (Groups, "groups"), (Ungrouped, "ungrouped"),
          (Contradictions, "contradictions"), (Missing, "missing_coverage"), (Uncertainty, "uncertainty"),
          (NextSteps, "next_steps"), (History, "history"))

struct Cohort {
  std::int64_t ID = 0;
  std::string Completion;
  // Sent as counts beside Reviewers, not derived from it here.
  std::int64_t Completed = 0;
  std::int64_t Total = 0;
  std::vector<CohortMember> Reviewers;
  std::vector<std::string> VerifiedModels;
  std::vector<std::string> VerifiedProviders;
  std::string MinAssurance;
  std::vector<CohortCondition> Conditions;
  // Absent when the server sends no synthesis, so it has to be tested before its status is read.
  std::optional<CohortSynthesis> Synthesis;
};
VORN_JSON(Cohort, (ID, "id"), (Completion, "completion"), (Completed, "completed"), (Total, "total"),
          (Reviewers, "reviewers"), (VerifiedModels, "verified_models"),
          (VerifiedProviders, "verified_providers"), (MinAssurance, "min_assurance"),
          (Conditions, "conditions"), (Synthesis, "synthesis"))

struct ExternalEvidence {
  std::int64_t ID = 0;
  std::int64_t Position = 0;
  std::string Source;
  // Separate from the cohort's VerifiedModels; nothing in these records merges the two lists.
  std::vector<std::string> ClaimedModels;
  std::string Summary;
  std::string Body;
  std::string ImportedBy;
  base::Time At;
};
VORN_JSON(ExternalEvidence, (ID, "id"), (Position, "position"), (Source, "source"),
          (ClaimedModels, "claimed_models"), (Summary, "summary"), (Body, "body"),
          (ImportedBy, "imported_by"), (At, "at"))

// The whole record, in the server's field order.
struct State {
  // Where a member shares its type's name, the type is written with its namespace. Types whose
  // names differ from the member, such as DesignState, do without.
  workstate::Work Work;
  workstate::Attention Attention;
  std::vector<Stage> Stages;
  std::vector<std::string> Remaining;
  std::vector<Session> Sessions;
  // Read from "focused_session". Each session has a Focused flag as well, but this one is a number
  // and may be absent.
  std::optional<std::int64_t> Focused;
  DesignState Design;
  // Test this before use. Its absence gives the "not yet published" text of a question and the
  // "none yet" line of the gate block.
  std::optional<CandState> Candidate;
  workstate::Reviews Reviews;
  std::vector<Finding> Findings;
  // The list a record sits in is what marks it as a proposal, since Finding has no field for that.
  // This is why the gate texts pass a separate proposal flag along with the record or its number.
  std::vector<Finding> Proposals;  // same record as findings
  workstate::Validation Validation;
  GateState Gate;
  workstate::Criteria Criteria;
  workstate::Approval Approval;
  workstate::Integration Integration;
  // The gate block builds its "Next" part from the state and uses a general text when no action
  // lines come back.
  std::vector<NextAction> NextActions;
  workstate::Health Health;
  std::vector<Need> Needs;
  std::string Flow;
  workstate::Autonomy Autonomy;
  workstate::Reconciliation Reconciliation;
  std::optional<workstate::Cohort> Cohort;
  std::vector<ExternalEvidence> External;
};
// The "focused_session" and "next_actions" keys differ from their field names in more than case,
// so check the server's spelling when adding a field.
VORN_JSON(State, (Work, "work"), (Attention, "attention"), (Stages, "stages"), (Remaining, "remaining"),
          (Sessions, "sessions"), (Focused, "focused_session"), (Design, "design"), (Candidate, "candidate"),
          (Reviews, "reviews"), (Findings, "findings"), (Proposals, "proposals"), (Validation, "validation"),
          (Gate, "gate"), (Criteria, "criteria"), (Approval, "approval"), (Integration, "integration"),
          (NextActions, "next_actions"), (Health, "health"), (Needs, "needs"), (Flow, "flow"),
          (Autonomy, "autonomy"), (Reconciliation, "reconciliation"), (Cohort, "cohort"),
          (External, "external"))

}  // namespace vorn::workstate
