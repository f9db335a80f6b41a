/*
 * Runs the session subcommands from argument list to exit code. sessionCommandWith parses the
 * flags, logs in, fetches the active sessions and packs it all into a sessionCall for the chosen
 * row. list prints those sessions; view and attach resolve their operand to an org and number
 * first. view replays the stream once and returns, while attach loops, since a followed session
 * can hand over to another one. The grant request and the grant getter share one cell, which is
 * how the getter sees the current grant.
 */
#include "session/session_command.h"

#include <memory>
#include <variant>

#include "api/client.h"
#include "base/clock.h"
#include "base/decimal.h"
#include "base/flags.h"
#include "base/format.h"
#include "base/report.h"
#include "base/subcommand.h"
#include "base/text.h"
#include "devcli/adapt.h"
#include "devcli/lines.h"
#include "session/attach_loop.h"
#include "session/steer.h"
#include "session/stream.h"
#include "session/views.h"

namespace vorn::session {

namespace {

constexpr std::string_view kUsage =
    "Usage:\n"
    "  vorn session list                your orgs' active agent sessions you may read\n"
    "  vorn session view ORG/ID         a session's state and its latest events\n"
    "  vorn session attach ORG/ID [--all] [--verbose] [--plain]\n"
    "      Follow the session live and act on it. Type to guide the agent (or answer its question\n"
    "      when it waits for one); when it's held or over, what you type is a chat it answers\n"
    "      read-only, and on a terminal you stay to chat after the session ends. /help lists the\n"
    "      commands. Ctrl+C asks the agent to pause (twice\n"
    "      within 2 seconds detaches); /stop stops it at once; Ctrl+D or /detach detaches. Attaching\n"
    "      again goes on from where you left; --all shows the whole session. --verbose shows every\n"
    "      tool call; --plain prints plain lines, for logs and simple terminals.\n"
    "ID alone works when it's unambiguous among your sessions.\n";

// Returns 2, the same code as for flags that don't parse, apart from the 1 of a stream that fails.
int usage(base::Writer& err) {
  (void)err.write(kUsage);
  return 2;
}

}  // namespace

// Units are cut, not rounded: 90 minutes is "1h ago" and 47 hours is "1d ago". A t later than now
// gives a negative difference and so reads "just now".
std::string ago(const base::Time& t, const base::Time& now) {
  if (t.isZero()) return "-";
  // In seconds: a time centuries away is still counted, not held at a limit.
  auto d = now.subSeconds(t);
  if (d < std::chrono::minutes(1)) return "just now";
  if (d < std::chrono::hours(1))
    return base::format("%dm ago", std::chrono::duration_cast<std::chrono::minutes>(d).count());
  auto hours = std::chrono::duration_cast<std::chrono::hours>(d).count();
  if (hours < 24) return base::format("%dh ago", hours);
  return base::format("%dd ago", hours / 24);
}

// An org typed with a slash is taken as it is and not looked up in sessions, so "acme/12" works
// for a session that isn't listed. A bare number must match exactly one entry; with several, the
// error names their orgs.
base::Result<sessionID> resolveSession(std::string_view text, const std::vector<sessionRef>& sessions) {
  size_t slash = text.find('/');
  if (slash != std::string_view::npos) {
    auto n = base::parseDecimal(text.substr(slash + 1));
    // The split is at the first slash; an empty org, as in "/12", is refused.
    if (slash == 0 || !n) return base::errorf("a session is ORG/ID: %q", text);
    return sessionID{std::string(text.substr(0, slash)), *n};
  }
  auto n = base::parseDecimal(text);
  if (!n) return base::errorf("a session is ORG/ID or ID: %q", text);
  std::vector<std::string> orgs;
  for (const auto& s : sessions)
    if (s.Session == *n) orgs.push_back(s.Org);
  if (orgs.size() == 1) return sessionID{orgs.front(), *n};
  if (orgs.size() > 1)
    return base::errorf("sessions %d in %s: say which, ORG/%d", *n, base::join(orgs, ", "), *n);
  return base::errorf("none of your active sessions is %d: say ORG/%d", *n, *n);
}

// The first message must be read before the loop: it brings the session record for the status, the
// person, and the last sequence number that tells the loop where to stop. Once the stream is open,
// each return closes it.
int viewSession(const base::Context& ctx, const grantRequest& grant, const grantGetter& getGrant,
                bool verbose, base::Writer& out, base::Writer& err, std::string_view server) {
  sdk::AttachOptions o;
  o.Grant = grant;
  // The replay starts at the beginning, so the adapter gets the earlier events too, though only
  // the last 20 are printed.
  o.After = 0;
  o.Stay = false;
  o.Server = std::string(server);
  auto a = sdk::Attach(ctx, std::move(o));
  if (!a.ok()) return base::reportError(err, a.error());
  auto& att = **a;
  auto first = att.Next(ctx);
  if (!first.ok()) {
    base::reportError(err, first.error());
    (void)att.Close();
    return 1;
  }
  const sdk::AttachMessage& ready = *first;
  renderer views;
  views.out = &out;
  views.status(ready.Session ? &*ready.Session : nullptr, nullptr, "");
  const std::int64_t last = ready.LastSeq;
  // With no events there is no last one for the loop to stop at, so the status is all that is
  // shown.
  if (last == 0) {
    (void)att.Close();
    return 0;
  }
  (void)out.write("\n");
  devcli::Adapter adapter;
  adapter.Me = ready.Person;
  // getGrant may be empty, or may return nothing; People is then left unset.
  if (auto g = getGrant ? getGrant() : std::nullopt) adapter.People = g->People;
  if (ready.Session) adapter.Workspace = workspaceOf(*ready.Session);
  devcli::Lines printer;
  printer.out = &out;
  printer.verbose = verbose;
  for (;;) {
    auto m = att.Next(ctx);
    if (!m.ok()) {
      base::reportError(err, m.error());
      printer.Flush();
      (void)att.Close();
      return 1;
    }
    // Called for every message, before the window check, so the adapter also takes in events that
    // aren't printed.
    auto items = adapter.Adapt(*m);
    // With last at 100, events 81 to 100 are printed; with last at 5 the bound is -15 and all of
    // them are.
    if (m->Type == sdk::kEventMessage && m->Seq > last - 20) {
      for (const auto& item : items) printer.Item(item);
    }
    // Stops at the last event known when the stream opened, so a live session's later events don't
    // keep the view running. An ended message stops it sooner.
    if (m->Type == sdk::kEndedMessage || (m->Type == sdk::kEventMessage && m->Seq >= last)) {
      printer.Flush();
      (void)att.Close();
      return 0;
    }
  }
}

namespace {

// What a session subcommand works with: the command's streams, the login and the active
// sessions, fetched for every subcommand before its word is looked at.
struct sessionCall {
  // The reference members point at the caller's objects, sessions and operands among them, which
  // are locals of sessionCommandWith; a sessionCall must not outlive that call. It is filled by
  // position there, so the member order has to match.
  const base::Context& ctx;
  const api::client& c;
  base::Reader& in;
  base::Writer& out;
  base::Writer& err;
  const base::Env& env;
  const loopHooks& hooks;
  const std::vector<sessionRef>& sessions;
  const std::vector<std::string>& operands;
  bool all = false;
  bool verbose = false;
  bool plain = false;
};

int listSessions(sessionCall& s) {
  if (s.sessions.empty()) {
    (void)s.out.write("No active sessions.\n");
    return 0;
  }
  // Read once, so all rows measure their age from the same moment.
  auto now = base::timeOf(s.ctx.clock());
  for (const auto& r : s.sessions) {
    std::string work;
    if (r.Work > 0) work = r.Key.empty() ? base::format("#%d", r.Work) : r.Key;
    (void)base::fprintf(s.out, "%s/%d\t%s %s\t%s\t%s\n", r.Org, r.Session, r.Repository, work,
                        base::spaced(r.State), ago(r.UpdatedAt, now));
  }
  return 0;
}

// view (once) or attach (live) to the session the operand names.
int followSession(sessionCall& s, bool attach) {
  auto id = resolveSession(s.operands.front(), s.sessions);
  if (!id.ok()) return base::reportError(s.err, id.error());
  const std::string host = machineHostName();
  // Shared by the request and the getter, and kept across a handover.
  auto cell = std::make_shared<grantCell>();
  auto getter = newGrantGetter(cell);

  if (!attach)
    return viewSession(s.ctx, newGrantRequest(s.c, id->org, id->session, host, cell), getter, s.verbose,
                       s.out, s.err, s.c.server);

  // Lives outside the loop, so the same steering serves each session followed in turn, and
  // withSteer can point to it. Hooks that bring their own steering keep it.
  sessionSteering steer;
  loopHooks withSteer = s.hooks;
  if (!withSteer.steer) withSteer.steer = &steer;
  auto io = openAttachIO(s.in, s.out, s.err, s.plain, s.env, s.ctx.clock());
  std::int64_t current = id->session;
  for (;;) {
    // Made anew on each turn because it is bound to the session number; the org stays the same.
    auto request = newGrantRequest(s.c, id->org, current, host, cell);
    auto end = attachSession(s.ctx, s.c, id->org, current, s.all, s.verbose, request, getter, *io, withSteer);
    // next is 0 when following is over, otherwise the number of the session to go on with. io is
    // closed only here, so the terminal setup lasts through handovers.
    if (end.next == 0) {
      io->close();
      return end.code;
    }
    current = end.next;
    // The old session's grant is dropped, so the getter can't return it while the next session is
    // being attached.
    cell->clear();
    (void)base::fprintf(*io->out, "\nFollowing session %d.\n", current);
  }
}

// The number in a row is its operand count; followSession reads operands.front() without a check
// and relies on the 1.
const base::Rows<sessionCall>& sessionRows() {
  static const base::Rows<sessionCall> rows = {
      {"list", 0, listSessions},
      {"view", 1, [](sessionCall& s) { return followSession(s, false); }},
      {"attach", 1, [](sessionCall& s) { return followSession(s, true); }},
  };
  return rows;
}

}  // namespace

int sessionCommand(const base::Context& ctx, const std::optional<std::vector<std::string>>& args,
                   base::Reader& in, base::Writer& out, base::Writer& err, const base::Env& env) {
  // Empty hooks, so attach uses the steering followSession creates.
  return sessionCommandWith(ctx, args, in, out, err, env, loopHooks{});
}

int sessionCommandWith(const base::Context& ctx, const std::optional<std::vector<std::string>>& args,
                       base::Reader& in, base::Writer& out, base::Writer& err, const base::Env& env,
                       const loopHooks& hooks) {
  if (!args || args->empty()) return usage(err);
  const std::string sub = args->front();
  base::FlagSet fs("vorn session " + sub, err);
  // The three flags are references bound to fs and get their values in parseFlags, so they are
  // read only after it.
  bool& all = fs.boolean("all", false, "show the whole session, not only what's new");
  bool& verbose = fs.boolean("verbose", false, "show every tool call");
  bool& plain = fs.boolean("plain", false, "plain lines: no color or cursor control");
  if (base::parseFlags(fs, {args->begin() + 1, args->end()})) return 2;
  const auto& operands = fs.args();
  // Declared outside the callback below because the sessionCall keeps a reference to it while the
  // row's function runs.
  std::vector<sessionRef> sessions;
  // The login and the list of active sessions come before the word is looked at.
  return base::runFrame(
      base::Family<sessionCall>{sessionRows(), kUsage, base::UsageCheck::afterLogin}, sub, operands.size(),
      err, [&] { return api::loggedIn(env); },
      [&](const api::client& c, const base::Row<sessionCall>*) -> std::variant<sessionCall, int> {
        // The callback returns either a sessionCall to run or an int, the exit code after a failed
        // fetch.
        if (auto e = c.do_(ctx, "GET", "/user/work-sessions", nullptr, &sessions))
          return base::reportError(err, e);
        return sessionCall{ctx, c, in, out, err, env, hooks, sessions, operands, all, verbose, plain};
      });
}

}  // namespace vorn::session
