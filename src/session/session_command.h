// The `session` command: the person's active sessions, one session shown once, and
// following a session live (handing over to another session of the same work item when
// the person picks one).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/io.h"
#include "base/json.h"
#include "base/time.h"
#include "session/attach_loop.h"
#include "session/grant.h"

namespace vorn::session {

// One of the person's active sessions, as GET /user/work-sessions lists them.
struct sessionRef {
  std::string Org;
  std::int64_t Session = 0;
  std::string Repository;
  std::int64_t Work = 0;  // 0 or less: no work item
  std::string Key;
  std::string State;
  std::string Action;
  std::string Branch;
  base::Time UpdatedAt;
};
VORN_JSON(sessionRef, (Org, "org"), (Session, "session"), (Repository, "repository"), (Work, "work"),
          (Key, "key"), (State, "state"), (Action, "action"), (Branch, "branch"), (UpdatedAt, "updated_at"))

// session list|view|attach.
int sessionCommand(const base::Context& ctx, const std::optional<std::vector<std::string>>& args,
                   base::Reader& in, base::Writer& out, base::Writer& err, const base::Env& env);

// The org and number of what the person typed: ORG/ID as it is, or an ID that exactly one
// of the active sessions has.
struct sessionID {
  std::string org;
  std::int64_t session = 0;
};
base::Result<sessionID> resolveSession(std::string_view text, const std::vector<sessionRef>& sessions);

// The session's status and its last 20 events, once; a failure is reported on err. server is the API server's
// URL, for the check of the stream's address.
int viewSession(const base::Context& ctx, const grantRequest& grant, const grantGetter& getGrant,
                bool verbose, base::Writer& out, base::Writer& err, std::string_view server);

// How long ago t was: "just now", "5m ago", "3h ago", "2d ago"; "-" for the zero time.
std::string ago(const base::Time& t, const base::Time& now);

// sessionCommand with the attach loop's hooks put in place (the clock; the steering, else the
// session's own).
int sessionCommandWith(const base::Context& ctx, const std::optional<std::vector<std::string>>& args,
                       base::Reader& in, base::Writer& out, base::Writer& err, const base::Env& env,
                       const loopHooks& hooks);

}  // namespace vorn::session
