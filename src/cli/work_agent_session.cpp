// The agent work's two meeting points with the session subsystem: following a session
// live, and settling a held run through a short attachment of its own.
#include "base/format.h"
#include "cli/work_agent.h"
#include "session/follower.h"
#include "session/session_command.h"

namespace vorn::cli {

int attachSession(const Context& ctx, std::string_view org, std::int64_t session, Reader& in, Writer& out,
                  Writer& err, const Env& env) {
  std::vector<std::string> args = {"attach", base::format("%s/%d", org, session)};
  return session::sessionCommand(ctx, args, in, out, err, env);
}

std::pair<int, base::Error> settleHeldRun(const Context& ctx, const client& api, std::string_view org,
                                          std::int64_t session, std::string_view choice,
                                          std::string_view note, std::string_view commandText, Writer& out) {
  auto a = session::attachWorkSession(ctx, api, org, session);
  if (!a.ok()) return {0, a.error()};
  auto settled = session::releaseHold(ctx, **a, choice, note, commandText, out);
  (void)(*a)->Close();
  return settled;
}

}  // namespace vorn::cli
