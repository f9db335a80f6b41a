// The records the session attachment exchanges with the server: the grant, one stream
// message, the client's command, and the session with its runs, human requests,
// candidates and gate conditions. Plain data; decoded leniently by base::jsonDecode.
// Only Command is ever encoded. std::optional marks a key whose absence is kept apart
// from a zero value; any other absent key leaves its field zero.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/time.h"

namespace vorn::sdk {

// A JSON object of any values.
using Object = base::JsonMap<base::JsonAny>;

// The server's answer to a grant request.
struct SessionGrant {
  std::string Grant;  // the credential presented on the connection
  std::int64_t Session = 0;
  std::int64_t Person = 0;
  std::vector<std::string> Capabilities;
  std::string Client;
  base::Time ExpiresAt;  // renewal is timed from it
  std::string URL;       // the WebSocket URL to connect to
};
VORN_JSON(SessionGrant, (Grant, "grant"), (Session, "session"), (Person, "person"),
          (Capabilities, "capabilities"), (Client, "client"), (ExpiresAt, "expires_at"), (URL, "url"))

struct RunWaiting {
  std::string Reason;
  std::optional<base::Time> Until;
  std::optional<std::int64_t> Worker;
  std::string WorkerName;
};
VORN_JSON(RunWaiting, (Reason, "reason"), (Until, "until"), (Worker, "worker"), (WorkerName, "worker_name"))

struct PlanWindow {
  std::string Window;
  std::string Status;
  std::optional<double> Utilization;
  std::optional<base::Time> ResetsAt;
  base::Time SeenAt;
};
VORN_JSON(PlanWindow, (Window, "window"), (Status, "status"), (Utilization, "utilization"),
          (ResetsAt, "resets_at"), (SeenAt, "seen_at"))

struct RunUsage {
  std::int64_t ToolCalls = 0;
  std::int64_t Turns = 0;
  std::int64_t InputTokens = 0;
  std::int64_t OutputTokens = 0;
  std::int64_t CacheReadTokens = 0;
  std::int64_t CacheWriteTokens = 0;
  std::optional<double> VornChargeUSD;  // the platform's charge
  std::optional<double> EstimatedAPIUSD;
  std::vector<PlanWindow> Plan;
};
VORN_JSON(RunUsage, (ToolCalls, "tool_calls"), (Turns, "turns"), (InputTokens, "input_tokens"),
          (OutputTokens, "output_tokens"), (CacheReadTokens, "cache_read_tokens"),
          (CacheWriteTokens, "cache_write_tokens"), (VornChargeUSD, "vorn_charge_usd"),
          (EstimatedAPIUSD, "estimated_api_usd"), (Plan, "plan"))

struct RunBlock {
  std::string Kind;
  std::string Detail;
};
VORN_JSON(RunBlock, (Kind, "kind"), (Detail, "detail"))

struct Toolchain {
  std::string Name;
  std::string Version;
};
VORN_JSON(Toolchain, (Name, "name"), (Version, "version"))

struct RunAttempt {
  std::int64_t Attempt = 0;
  std::int64_t Worker = 0;
  std::string Execution;
  base::Time StartedAt;
  std::optional<base::Time> EndedAt;
  std::string EndedAs;
  std::string FailureClass;
  std::string Detail;
  std::string RequestedModel;
  std::string ResolvedModel;
  std::string Provider;
  std::string Backend;
  std::string BackendVersion;
  std::string Assurance;
  std::string UsageSource;
  std::vector<Toolchain> Toolchains;
  std::string Placement;
};
VORN_JSON(RunAttempt, (Attempt, "attempt"), (Worker, "worker"), (Execution, "execution"),
          (StartedAt, "started_at"), (EndedAt, "ended_at"), (EndedAs, "ended_as"),
          (FailureClass, "failure_class"), (Detail, "detail"), (RequestedModel, "requested_model"),
          (ResolvedModel, "resolved_model"), (Provider, "provider"), (Backend, "backend"),
          (BackendVersion, "backend_version"), (Assurance, "assurance"), (UsageSource, "usage_source"),
          (Toolchains, "toolchains"), (Placement, "placement"))

struct PurposeSubject {
  std::optional<std::int64_t> WorkItem;
  std::optional<std::int64_t> Artifact;
  std::optional<std::int64_t> Repository;
  std::string Branch;
  std::string Target;
};
VORN_JSON(PurposeSubject, (WorkItem, "work_item"), (Artifact, "artifact"), (Repository, "repository"),
          (Branch, "branch"), (Target, "target"))

struct PurposeOutput {
  std::string Kind;
  std::int64_t Max = 0;
  std::int64_t Min = 0;
  Object Schema;
};
VORN_JSON(PurposeOutput, (Kind, "kind"), (Max, "max"), (Min, "min"), (Schema, "schema"))

struct PurposeScope {
  std::string Action;
  std::string Resource;
};
VORN_JSON(PurposeScope, (Action, "action"), (Resource, "resource"))

struct PurposeContext {
  std::vector<std::string> Sources;
  std::vector<std::string> Types;
  std::vector<std::string> Paths;
  std::string Query;
  std::int64_t BudgetTokens = 0;
  bool Auto = false;
};
VORN_JSON(PurposeContext, (Sources, "sources"), (Types, "types"), (Paths, "paths"), (Query, "query"),
          (BudgetTokens, "budget_tokens"), (Auto, "auto"))

struct PurposeLimits {
  double BudgetUSD = 0;
  std::int64_t MaxTurns = 0;
  std::int64_t Proposals = 0;
  std::int64_t KnowledgeTokens = 0;
};
VORN_JSON(PurposeLimits, (BudgetUSD, "budget_usd"), (MaxTurns, "max_turns"), (Proposals, "proposals"),
          (KnowledgeTokens, "knowledge_tokens"))

// What a run was asked to do.
struct RunPurpose {
  std::int64_t Version = 0;
  PurposeSubject Subject;
  std::string Action;
  std::string Purpose;
  std::vector<PurposeOutput> ExpectedOutputs;
  std::vector<PurposeScope> MutationScope;
  std::optional<PurposeContext> Context;
  std::vector<std::string> Tools;
  Object Runtime;
  PurposeLimits Limits;
  std::optional<std::int64_t> Parent;
};
VORN_JSON(RunPurpose, (Version, "version"), (Subject, "subject"), (Action, "action"), (Purpose, "purpose"),
          (ExpectedOutputs, "expected_outputs"), (MutationScope, "mutation_scope"), (Context, "context"),
          (Tools, "tools"), (Runtime, "runtime"), (Limits, "limits"), (Parent, "parent"))

struct CompilationReservation {
  std::int64_t Window = 0;
  std::int64_t Output = 0;
  std::int64_t Tools = 0;
  std::int64_t WorkingReserve = 0;
  std::int64_t Budget = 0;
};
VORN_JSON(CompilationReservation, (Window, "window"), (Output, "output"), (Tools, "tools"),
          (WorkingReserve, "working_reserve"), (Budget, "budget"))

struct Compilation {
  std::int64_t Segment = 0;
  std::string Compiler;
  CompilationReservation Reservation;
  base::JsonMap<std::int64_t> Parts;
  std::int64_t Total = 0;
  std::optional<std::int64_t> Pack;
  std::vector<std::int64_t> PackItems;
  std::vector<Object> LeftOut;
  std::string Unreserved;
  std::string PromptSHA256;
  std::string PackSHA256;
  std::optional<std::int64_t> Worker;
  std::string Adapter;
};
VORN_JSON(Compilation, (Segment, "segment"), (Compiler, "compiler"), (Reservation, "reservation"),
          (Parts, "parts"), (Total, "total"), (Pack, "pack"), (PackItems, "pack_items"),
          (LeftOut, "left_out"), (Unreserved, "unreserved"), (PromptSHA256, "prompt_sha256"),
          (PackSHA256, "pack_sha256"), (Worker, "worker"), (Adapter, "adapter"))

struct ResumeRecord {
  std::int64_t ID = 0;
  std::int64_t Run = 0;
  std::int64_t Session = 0;
  std::int64_t Checkpoint = 0;
  std::int64_t Segment = 0;
  std::optional<std::int64_t> Attempt;
  std::int64_t SchemaVersion = 0;
  std::string Generator;
  Object Record;
  std::string ContentSHA256;
  std::string State;
  std::string InvalidReason;
  base::Time CreatedAt;
};
VORN_JSON(ResumeRecord, (ID, "id"), (Run, "run"), (Session, "session"), (Checkpoint, "checkpoint"),
          (Segment, "segment"), (Attempt, "attempt"), (SchemaVersion, "schema_version"),
          (Generator, "generator"), (Record, "record"), (ContentSHA256, "content_sha256"), (State, "state"),
          (InvalidReason, "invalid_reason"), (CreatedAt, "created_at"))

// The states of a run (Run::State) and of a session (Session::State) that the client tells
// apart, as the server names them.
inline constexpr std::string_view kQueuedState = "queued";
inline constexpr std::string_view kPendingState = "pending";
inline constexpr std::string_view kRunningState = "running";
inline constexpr std::string_view kHeldState = "held";
inline constexpr std::string_view kWaitingForHumanState = "waiting_for_human";
inline constexpr std::string_view kCompletedState = "completed";
inline constexpr std::string_view kFailedState = "failed";
inline constexpr std::string_view kCancelledState = "cancelled";

// Why a held run is held (Run::Hold), or is being held (Run::HoldRequested).
inline constexpr std::string_view kPauseHold = "pause";
inline constexpr std::string_view kTakeoverHold = "takeover";
inline constexpr std::string_view kEmergencyStopHold = "emergency_stop";
inline constexpr std::string_view kReconcileHold = "reconcile";

struct Run {
  std::int64_t ID = 0;
  std::int64_t Session = 0;
  std::int64_t Principal = 0;
  std::optional<std::int64_t> Parent;  // the run that started it
  std::int64_t Depth = 0;
  std::string Purpose;
  std::string Input;
  std::optional<std::int64_t> Artifact;
  std::optional<std::int64_t> Draft;
  std::string State;  // kRunningState, kHeldState, ... or another
  double BudgetUSD = 0;
  std::int64_t Segments = 0;
  std::int64_t Interruptions = 0;
  Object Provenance;
  RunPurpose Envelope;
  std::string Result;
  std::string Error;
  base::Time CreatedAt;
  std::optional<base::Time> StartedAt;
  std::optional<base::Time> EndedAt;
  std::vector<Object> Checkpoints;
  std::vector<std::int64_t> ContextPacks;
  std::vector<Compilation> Compilations;
  std::vector<ResumeRecord> ResumeRecords;
  std::optional<double> CostUSD;
  std::string Branch;
  std::string Placement;
  std::optional<std::int64_t> ProviderAccessOwner;
  std::string Execution;  // "local": on the person's own machine
  std::string BillingSource;
  std::optional<RunWaiting> Waiting;
  RunUsage Usage;
  std::string Hold;  // kTakeoverHold, kEmergencyStopHold, ... or another
  std::optional<std::int64_t> HeldBy;
  std::string HoldRequested;
  bool Pausing = false;
  std::vector<std::string> WorkspaceChanges;
  std::string LocalWorkspace;
  base::JsonMap<std::string> Runtime;
  std::string Disposition;
  std::string FailureClass;
  std::optional<RunBlock> Block;
  std::vector<RunAttempt> Attempts;
};
VORN_JSON(Run, (ID, "id"), (Session, "session"), (Principal, "principal"), (Parent, "parent"),
          (Depth, "depth"), (Purpose, "purpose"), (Input, "input"), (Artifact, "artifact"), (Draft, "draft"),
          (State, "state"), (BudgetUSD, "budget_usd"), (Segments, "segments"),
          (Interruptions, "interruptions"), (Provenance, "provenance"), (Envelope, "envelope"),
          (Result, "result"), (Error, "error"), (CreatedAt, "created_at"), (StartedAt, "started_at"),
          (EndedAt, "ended_at"), (Checkpoints, "checkpoints"), (ContextPacks, "context_packs"),
          (Compilations, "compilations"), (ResumeRecords, "resume_records"), (CostUSD, "cost_usd"),
          (Branch, "branch"), (Placement, "placement"), (ProviderAccessOwner, "provider_access_owner"),
          (Execution, "execution"), (BillingSource, "billing_source"), (Waiting, "waiting"), (Usage, "usage"),
          (Hold, "hold"), (HeldBy, "held_by"), (HoldRequested, "hold_requested"), (Pausing, "pausing"),
          (WorkspaceChanges, "workspace_changes"), (LocalWorkspace, "local_workspace"), (Runtime, "runtime"),
          (Disposition, "disposition"), (FailureClass, "failure_class"), (Block, "block"),
          (Attempts, "attempts"))

struct RequestAudience {
  std::vector<std::int64_t> Principals;
};
VORN_JSON(RequestAudience, (Principals, "principals"))

struct RequestMayAnswer {
  bool OK = false;
  std::string Why;
};
VORN_JSON(RequestMayAnswer, (OK, "ok"), (Why, "why"))

// An agent's question to a person. The last six fields are the question's terms; they sit
// in the request object itself.
struct HumanRequest {
  std::int64_t ID = 0;  // sent back with an answer
  std::int64_t Session = 0;
  std::int64_t Run = 0;  // the run that asks
  std::string Question;
  std::string Reason;
  std::vector<std::string> Options;
  bool AllowFreeText = false;
  std::string State;  // for example "open"
  std::string Answer;
  std::string AnswerReason;
  std::optional<std::int64_t> AnsweredBy;
  std::optional<std::int64_t> OnBehalfOf;
  base::Time CreatedAt;
  std::optional<base::Time> AnsweredAt;
  std::optional<base::Time> DeadlineAt;
  std::string DefaultAnswer;
  base::JsonRaw Action;
  std::optional<base::Time> ActionDispatchedAt;
  base::JsonRaw ActionResult;
  std::optional<RequestAudience> Audience;
  std::string Completion;
  base::JsonRaw ResponseSchema;
  base::JsonRaw Value;
  std::int64_t Generation = 0;
  std::optional<RequestMayAnswer> MayAnswer;
};
VORN_JSON(HumanRequest, (ID, "id"), (Session, "session"), (Run, "run"), (Question, "question"),
          (Reason, "reason"), (Options, "options"), (AllowFreeText, "allow_free_text"), (State, "state"),
          (Answer, "answer"), (AnswerReason, "answer_reason"), (AnsweredBy, "answered_by"),
          (OnBehalfOf, "on_behalf_of"), (CreatedAt, "created_at"), (AnsweredAt, "answered_at"),
          (DeadlineAt, "deadline_at"), (DefaultAnswer, "default_answer"), (Action, "action"),
          (ActionDispatchedAt, "action_dispatched_at"), (ActionResult, "action_result"),
          (Audience, "audience"), (Completion, "completion"), (ResponseSchema, "response_schema"),
          (Value, "value"), (Generation, "generation"), (MayAnswer, "may_answer"))

// The roles a session works as (Session::Role), as the server names them.
inline constexpr std::string_view kImplementer = "implementer";
inline constexpr std::string_view kReviewer = "reviewer";
inline constexpr std::string_view kDesigner = "designer";
inline constexpr std::string_view kValidator = "validator";
inline constexpr std::string_view kWriter = "writer";

struct Session {
  std::int64_t ID = 0;
  std::string Action;  // what the session was started for
  std::string Role;    // kImplementer, kReviewer, kDesigner, kValidator, kWriter or another
  std::optional<std::int64_t> Artifact;
  std::string Workspace;
  std::int64_t Initiator = 0;
  std::optional<std::int64_t> OnBehalfOf;
  std::string State;  // kCompletedState, kFailedState and kCancelledState mean over
  std::optional<std::int64_t> PrimaryRun;
  base::Time CreatedAt;
  base::Time UpdatedAt;
  std::optional<base::Time> EndedAt;
  std::vector<Run> Runs;
  std::vector<HumanRequest> Requests;
  std::string Repository;
  std::string Branch;
  std::string BaseCommit;
  std::string Target;
  std::string Kind;
  std::string Guide;
  std::int64_t GuideRevision = 0;
  std::string Title;
};
VORN_JSON(Session, (ID, "id"), (Action, "action"), (Role, "role"), (Artifact, "artifact"),
          (Workspace, "workspace"), (Initiator, "initiator"), (OnBehalfOf, "on_behalf_of"), (State, "state"),
          (PrimaryRun, "primary_run"), (CreatedAt, "created_at"), (UpdatedAt, "updated_at"),
          (EndedAt, "ended_at"), (Runs, "runs"), (Requests, "requests"), (Repository, "repository"),
          (Branch, "branch"), (BaseCommit, "base_commit"), (Target, "target"), (Kind, "kind"),
          (Guide, "guide"), (GuideRevision, "guide_revision"), (Title, "title"))

// Whether a session or a run in this state is over: completed, failed or cancelled.
bool over(std::string_view state);
// Whether the run is held for the person who took it over: its working copy is theirs.
bool heldForTakeover(const Run& r);
// Whether the run is held until the person says what becomes of its working copy (resume
// keep, or discard): it was stopped at once, its working copy changed outside it, or it
// holds changes of its own.
bool heldForWorkingCopy(const Run& r);

// The session's current run: the one whose id is PrimaryRun, else the first, else none.
const Run* currentRun(const Session& s);
// The agent's open question: the first of the session's requests still open; null when none.
const HumanRequest* openRequest(const Session* s);

// The types of the stream's messages (AttachMessage::Type): the server's, a command's
// answer, the two the attachment queues itself when its connection drops and comes back,
// and its own for a command's answer that came after the command's wait ended at its bound.
inline constexpr std::string_view kReadyMessage = "ready";
inline constexpr std::string_view kEventMessage = "event";
inline constexpr std::string_view kEndedMessage = "ended";
inline constexpr std::string_view kResultMessage = "result";
inline constexpr std::string_view kErrorMessage = "error";
inline constexpr std::string_view kDisconnectedMessage = "disconnected";
inline constexpr std::string_view kReconnectedMessage = "reconnected";
inline constexpr std::string_view kLateReplyMessage = "late reply";

// One message of the stream. Every field but Type is optional on the wire; one record
// serves every message type.
struct AttachMessage {
  std::string Type;
  std::int64_t Seq = 0;    // event: its place in the session's stream
  std::int64_t Event = 0;  // the event's own id
  std::optional<std::int64_t> Run;
  std::string Kind;  // event kind
  Object Data;       // the kind's fields
  base::Time CreatedAt;
  std::optional<sdk::Session> Session;  // ready: the session as it is now
  std::int64_t Person = 0;
  std::vector<std::string> Capabilities;  // ready: for example "session.guide"
  std::string Client;
  base::Time ExpiresAt;
  std::int64_t LastSeq = 0;  // ready: the stream's newest sequence number
  std::int64_t Protocol = 0;
  std::vector<std::string> Features;
  std::vector<std::string> Unsupported;
  std::string State;  // ended: the session's final state
  // Not on the wire: the message's place in the attachment's queue (1 for the first), by
  // which a command's result is put among the messages.
  std::int64_t Queued = 0;
  // Not on the wire, a late reply's: the command's op, and its result or its error.
  std::string Op;
  base::JsonRaw Result;
  base::Error Err;
};
VORN_JSON(AttachMessage, (Type, "type"), (Seq, "seq"), (Event, "event"), (Run, "run"), (Kind, "kind"),
          (Data, "data"), (CreatedAt, "created_at"), (Session, "session"), (Person, "person"),
          (Capabilities, "capabilities"), (Client, "client"), (ExpiresAt, "expires_at"),
          (LastSeq, "last_seq"), (Protocol, "protocol"), (Features, "features"), (Unsupported, "unsupported"),
          (State, "state"))

// One command of the client. Every key but op is left out when zero or empty.
struct Command {
  std::string Op;  // guide, chat, answer, pause, resume, take_over, return_control, cancel,
                   // emergency_stop, status
  std::int64_t Run = 0;
  std::string Body;       // guidance or chat, or the note that goes with a resume
  std::string Workspace;  // a held run's working copy: "keep" or "discard"
  std::int64_t Request = 0;
  std::string Answer;
  std::string Reason;
  std::vector<std::int64_t> Mentions;
  std::vector<std::int64_t> Audience;
  std::int64_t ReplyTo = 0;
  std::string Key;
};
VORN_JSON(Command, (Op, "op"), (Run, "run", omitempty), (Body, "body", omitempty),
          (Workspace, "workspace", omitempty), (Request, "request", omitempty), (Answer, "answer", omitempty),
          (Reason, "reason", omitempty), (Mentions, "mentions", omitempty), (Audience, "audience", omitempty),
          (ReplyTo, "reply_to", omitempty), (Key, "key", omitempty))

struct CandidateRevision {
  std::int64_t Position = 0;
  std::int64_t Revision = 0;
  std::string Commit;
  std::string Summary;
  std::optional<std::int64_t> Run;  // the run that produced it
  std::int64_t AddedBy = 0;
  base::Time AddedAt;
};
VORN_JSON(CandidateRevision, (Position, "position"), (Revision, "revision"), (Commit, "commit"),
          (Summary, "summary"), (Run, "run"), (AddedBy, "added_by"), (AddedAt, "added_at"))

// A revisioned change that a session publishes.
struct Candidate {
  std::int64_t Number = 0;
  std::int64_t Artifact = 0;
  std::string Title;
  std::string Description;
  std::optional<std::int64_t> Base;
  std::int64_t Head = 0;
  std::vector<std::int64_t> Revisions;
  bool Draft = false;
  std::string State;
  std::string Status;
  std::int64_t CreatedBy = 0;
  std::optional<std::int64_t> OnBehalfOf;
  base::Time CreatedAt;
  base::Time UpdatedAt;
  std::optional<base::Time> ClosedAt;
  std::optional<std::int64_t> ClosedBy;
  std::string CloseReason;
  std::string Source;
  std::string Target;
  bool Follow = false;
  std::string Reference;
  std::string ReferenceURL;
  std::string Kind;
  std::vector<CandidateRevision> History;
};
VORN_JSON(Candidate, (Number, "number"), (Artifact, "artifact"), (Title, "title"),
          (Description, "description"), (Base, "base"), (Head, "head"), (Revisions, "revisions"),
          (Draft, "draft"), (State, "state"), (Status, "status"), (CreatedBy, "created_by"),
          (OnBehalfOf, "on_behalf_of"), (CreatedAt, "created_at"), (UpdatedAt, "updated_at"),
          (ClosedAt, "closed_at"), (ClosedBy, "closed_by"), (CloseReason, "close_reason"), (Source, "source"),
          (Target, "target"), (Follow, "follow"), (Reference, "reference"), (ReferenceURL, "reference_url"),
          (Kind, "kind"), (History, "history"))

// One condition of the integration gate. The six fields from Reason on are the condition's
// reason; they sit in the condition object itself.
struct GateCondition {
  std::string Kind;
  std::string Name;
  std::string State;
  std::string Reason;
  std::vector<std::string> Codes;
  std::vector<std::int64_t> Findings;   // finding numbers
  std::vector<std::int64_t> Proposals;  // proposal numbers
  std::vector<std::string> Checks;
  std::vector<std::string> Reviews;
  std::vector<std::int64_t> Escalations;
};
VORN_JSON(GateCondition, (Kind, "kind"), (Name, "name"), (State, "state"), (Reason, "reason"),
          (Codes, "codes"), (Findings, "findings"), (Proposals, "proposals"), (Checks, "checks"),
          (Reviews, "reviews"), (Escalations, "escalations"))

}  // namespace vorn::sdk
