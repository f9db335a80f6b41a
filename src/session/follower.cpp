/*
 * Keeps a work item in view from two threads, and settles held runs. The watch thread long-polls
 * for changes and only signals; run() does the reading, compares each session's state with the
 * last one seen, and hands out notices and updates. The two share a channel with room for one
 * signal, and both end with ctx. Separately, attachWorkSession opens a short attachment, on which
 * releaseHold reads the current run and resumes it if it is held for its working copy.
 */
#include "session/follower.h"

#include <algorithm>
#include <map>
#include <thread>

#include "base/format.h"
#include "base/select.h"
#include "base/url.h"
#include "sdk/attach.h"
#include "session/commands.h"
#include "session/grant.h"
#include "workstate/workstate.h"

namespace vorn::session {

namespace {

// Gives a state's sessions the same shape as the plain session list, ordered by ID.
std::vector<sdk::workSessionRef> rowsOf(const workstate::State& s) {
  std::vector<sdk::workSessionRef> rows;
  for (const auto& x : s.Sessions) rows.push_back({x.ID, x.Action, x.State});
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.ID < b.ID; });
  return rows;
}

}  // namespace

base::Result<workUpdate> workFollow::read(const base::Context& ctx) {
  workUpdate u;
  if (!g.Repository.empty()) {
    auto st = workstate::fetchWorkState(ctx, c, g);
    // A failed state request fails the whole reading. The plain list below is used only without a
    // repository or when the reply holds no state.
    if (!st.ok()) return st.error();
    if (*st) {
      // The rows are taken before the state is moved away.
      u.rows = rowsOf(**st);
      u.state = std::move(*st);
      return u;
    }
  }
  u.rows = VORN_TRY_VALUE(workSessions(ctx, c, g));
  return u;
}

void workFollow::watch(const base::Context& ctx, const base::Chan<bool>& changed) {
  auto& clock = ctx.clock();
  auto wait = backoff;
  // Empty until the first reply, which only sets the version to compare with and signals nothing.
  std::optional<std::int64_t> known;
  std::optional<base::SteadyTime> last;
  const std::string path = "/orgs/" + base::escapePathSegment(g.Org) + "/work/changes";
  while (!ctx.done()) {
    if (last) {
      // Measured from the start of one request to the start of the next: a reply after 0.2 s waits
      // 0.8 s more with the default gap, and one that took longer than the gap waits no more.
      auto gap = *last + minGap - clock.now();
      if (gap > gap.zero() && clock.sleep(ctx, gap)) return;
    }
    last = clock.now();
    workChanges got;
    std::string target = known ? base::format("%s?since=%d", path, *known) : path;
    if (auto err = c.do_(ctx, "GET", target, nullptr, &got)) {
      if (ctx.done() || clock.sleep(ctx, wait)) return;
      // With the defaults, failures in a row wait 2, 4, 8, 16, 32 and then 60 seconds. known is
      // kept, so the next request asks from the same version.
      wait = std::min(wait * 2, maxBackoff);
      continue;
    }
    wait = backoff;
    if (known && got.Version != *known) {
      // Without a list of items the change may concern this one, so it signals; an empty list does
      // not.
      bool signal = !got.Items || std::find(got.Items->begin(), got.Items->end(), g.Work) != got.Items->end();
      if (signal) changed.offer(true);
    }
    known = got.Version;
  }
}

void workFollow::run(const base::Context& ctx, const base::Chan<std::string>& notices,
                     const base::Chan<workUpdate>& updates) {
  base::Chan<bool> changed(1);
  std::thread watcher([this, ctx, changed] { watch(ctx, changed); });
  // The last state met for each session. The first good reading fills it silently; a session that
  // first appears later is announced.
  std::map<std::int64_t, std::string> seen;
  bool first = true;
  auto ticker = ctx.clock().ticker(poll);
  for (;;) {
    // A failed reading changes neither seen nor first, so the next good one is compared with the
    // last good one.
    if (auto u = read(ctx); u.ok()) {
      workUpdate stale;
      // Takes out a reading the loop has not fetched yet, making room for the newer one in the
      // queue of one.
      updates.tryRecv(stale);
      std::vector<workstate::Session> sessions;
      if (u->state) {
        sessions = u->state->Sessions;
      } else {
        // These sessions have no role, so their notices name them by action.
        for (const auto& r : u->rows) {
          workstate::Session x;
          x.ID = r.ID;
          x.Action = r.Action;
          x.State = r.State;
          sessions.push_back(std::move(x));
        }
      }
      const workstate::State* st = u->state ? &*u->state : nullptr;
      for (const auto& x : sessions) {
        if (x.ID == following) continue;
        auto it = seen.find(x.ID);
        if (it != seen.end() && it->second == x.State) continue;
        if (!first) notices.offer(backgroundNews(st, x));
        // Set whether or not the notice found room, so one change is not offered twice.
        seen[x.ID] = x.State;
      }
      first = false;
      // Must come last: st points into u, which is moved from here.
      updates.offer(std::move(*u));
    }
    // The handlers are empty because a tick and a change signal both mean the same: read again.
    bool stop = false;
    (void)base::Select()
        .recv(ticker->c(), [](std::optional<base::SteadyTime>) {})
        .recv(changed, [](std::optional<bool>) {})
        .wait(ctx);
    stop = ctx.done();
    if (stop) break;
  }
  ticker->stop();
  // The thread uses this object, so run() must not return before it ends; ctx is done by now,
  // which also ends watch().
  watcher.join();
}

base::Result<std::unique_ptr<sdk::sessionAttachment>> attachWorkSession(const base::Context& ctx,
                                                                        const api::client& c,
                                                                        std::string_view org,
                                                                        std::int64_t session) {
  sdk::AttachOptions o;
  std::string host = machineHostName();
  // Holds its own copies, org as a string included, because it is called after being moved into
  // the options.
  o.Grant = [c, org = std::string(org), session,
             host](const base::Context& gctx) -> base::Result<sdk::SessionGrant> {
    auto g = requestAttachGrant(gctx, c, org, session, host);
    if (!g.ok()) return g.error();
    return g->Grant;
  };
  o.After = 0;
  o.Stay = false;
  o.Server = c.server;
  auto a = sdk::Attach(ctx, std::move(o));
  if (!a.ok()) return a.error();
  return std::unique_ptr<sdk::sessionAttachment>(std::move(*a));
}

std::pair<int, base::Error> releaseHold(const base::Context& ctx, sdk::sessionAttachment& a,
                                        std::string_view choice, std::string_view note,
                                        std::string_view commandText, base::Writer& out) {
  auto ready = a.Next(ctx);
  // The code is 0 here although there is an error, so the caller has to look at both parts of the
  // pair.
  if (!ready.ok()) return {0, ready.error()};
  const sdk::Run* run = ready->Session ? sdk::currentRun(*ready->Session) : nullptr;
  const bool heldForCopy = run && sdk::heldForWorkingCopy(*run);
  if (heldForCopy && !choice.empty()) {
    sdk::Command cmd;
    cmd.Op = "resume";
    cmd.Run = run->ID;
    cmd.Workspace = std::string(choice);
    cmd.Body = std::string(note);
    if (auto r = a.Command(ctx, cmd); !r.ok()) return {1, r.error()};
    (void)base::fprintf(out, "Resumed run %d: its working copy is %s; the agent goes on.\n", run->ID,
                        choice == "keep" ? "kept" : "discarded");
    return {0, base::Error()};
  }
  if (heldForCopy) {
    std::string_view why = run->Hold == sdk::kReconcileHold       ? "its working copy changed outside it"
                           : run->Hold == sdk::kEmergencyStopHold ? "it was stopped at once"
                                                                  : "its working copy changed";
    (void)base::fprintf(
        out,
        "Its run %d is held: %s. Say what happens to its working copy: %s --keep, or --discard "
        "(attached: /resume keep, or /resume discard).\n",
        run->ID, why, commandText);
    // The message above already says what to do, so this returns code 1 with no error to report.
    return {1, base::Error()};
  }
  // A choice that has nothing to settle is only remarked on; the code is still 0.
  if (!choice.empty())
    (void)base::fprintf(out, "Its run isn't held for its working copy: --%s changes nothing.\n", choice);
  return {0, base::Error()};
}

}  // namespace vorn::session
