// `vorn access`: an org's external access. Profiles (what a run may reach outside the
// server) change by review: proposals and revisions become candidates that owners approve
// and integrate. A person's local connections and the bindings of a session's run to an
// integrated profile are subcommands of the same command.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json.h"
#include "cli/frame.h"
#include "cli/simple_command.h"

namespace vorn::cli {

// The server's reading of one revision of a profile.
struct extAccessProfileSummary {
  std::string Name;
  std::string Ownership;
  std::string Adapter;
  base::JsonList<base::JsonMap<base::JsonAny>> Targets;  // each names a target by kind and ref
  base::JsonList<std::string> Operations;
  base::JsonList<std::string> Delivery;
  std::int64_t Lifetime = 0;  // seconds
  std::string Disclosure;
};
VORN_JSON(extAccessProfileSummary, (Name, "name"), (Ownership, "ownership"), (Adapter, "adapter"),
          (Targets, "targets"), (Operations, "operations"), (Delivery, "delivery"),
          (Lifetime, "lifetime_seconds"), (Disclosure, "disclosure"))

// A candidate waiting on a profile.
struct profileCandidateJSON {
  std::int64_t number = 0;
  std::int64_t head = 0;  // the revision it proposes
  std::string state;
  std::string status;
  std::string created_by;
};
VORN_JSON(profileCandidateJSON, (number, "number"), (head, "head"), (state, "state"), (status, "status"),
          (created_by, "created_by"))

// One profile with its revisions and open candidates.
struct extAccessProfile {
  std::int64_t ID = 0;
  std::string Title;
  std::int64_t Integrated = 0;  // the integrated revision, 0 when none is
  std::optional<extAccessProfileSummary> Profile;
  std::int64_t Latest = 0;
  std::optional<extAccessProfileSummary> Proposed;
  std::string File;  // the ACCESSPROFILE.yaml of the newest revision
  base::JsonList<profileCandidateJSON> Open;
};
VORN_JSON(extAccessProfile, (ID, "id"), (Title, "title"), (Integrated, "integrated"), (Profile, "profile"),
          (Latest, "latest"), (Proposed, "proposed"), (File, "file"), (Open, "open"))

// The reply of a proposal or a revision.
struct profileProposalJSON {
  std::int64_t id = 0;
  std::int64_t revision = 0;
  std::int64_t candidate = 0;
};
VORN_JSON(profileProposalJSON, (id, "id"), (revision, "revision"), (candidate, "candidate"))

// One binding of a run to a profile.
struct extAccessBinding {
  std::int64_t ID = 0;
  std::int64_t Run = 0;
  std::int64_t Profile = 0;
  std::int64_t Revision = 0;
  std::string Mode;
  std::string State;
  std::string CloseReason;
  std::string Reason;
  std::string DeliveryState;
  std::string Disclosure;
  base::JsonMap<base::JsonAny> Residual;
  std::string ExpiresAt;  // as the server sends it
};
VORN_JSON(extAccessBinding, (ID, "id"), (Run, "run"), (Profile, "profile"), (Revision, "profile_revision"),
          (Mode, "mode"), (State, "state"), (CloseReason, "close_reason"), (Reason, "reason"),
          (DeliveryState, "delivery_state"), (Disclosure, "disclosure"), (Residual, "residual"),
          (ExpiresAt, "expires_at"))

// A connection of a person's own, kept on their local agent worker.
struct extAccessConnectionJSON {
  std::int64_t id = 0;
  std::string name;
  std::int64_t worker = 0;  // the worker's id
};
VORN_JSON(extAccessConnectionJSON, (id, "id"), (name, "name"), (worker, "worker"))

// The body of a decision on a candidate and of a revoke: the reason, sent also when empty.
struct extAccessReasonBody {
  std::string reason;
};
VORN_JSON(extAccessReasonBody, (reason, "reason"))

int extAccessCommand(const Context& ctx, const Args& args, Reader& in, Writer& out, Writer& err,
                     const Env& env);

// "NAME, ADAPTER: OPS on TARGETS, delivered D1/D2, OWNERSHIP, for Ns, disclosure D"; a
// missing summary reads "(unreadable)".
std::string profileSummaryText(const std::optional<extAccessProfileSummary>& s);

// The text form of a binding: one line, then its reason and disclosure when it has them.
void printBinding(Writer& out, const extAccessBinding& b);

// The flags every subcommand of `vorn access` accepts.
struct extAccessFlags {
  std::string title, file, message;
  std::int64_t revision = 0;
  std::string reason, name, worker;
  std::int64_t session = 0, profile = 0;
  std::string mode, operation, purpose;
  std::int64_t connection = 0;
  bool json = false;
};

// One subcommand's request: the operands from ORG on, the access path and the flags.
struct extAccessCall : SubCall {
  const std::string& accessPath;  // "/orgs/ORG/access", ORG escaped
  const extAccessFlags& flags;
  Reader& in;
};

// The connection and binding subcommands (connect, bind, binding, revoke).
const Rows<extAccessCall>& extAccessBindingSubcommands();

}  // namespace vorn::cli
