#include "session/stream.h"

#include <algorithm>

#include "base/format.h"
#include "base/text.h"
#include "devcli/adapt.h"
#include "devcli/sanitize.h"
#include "session/attach_loop.h"
#include "session/commands.h"
#include "session/summary.h"
#include "workstate/state_text.h"
#include "workstate/workstate.h"

namespace vorn::session {

using namespace std::chrono_literals;

std::string workspaceOf(const sdk::Session& s) {
  if (s.PrimaryRun) {
    for (const auto& r : s.Runs)
      if (r.ID == *s.PrimaryRun) return r.LocalWorkspace;
    return "";
  }
  for (auto it = s.Runs.rbegin(); it != s.Runs.rend(); ++it)
    if (!it->LocalWorkspace.empty()) return it->LocalWorkspace;
  return "";
}

replayStart replayFrom(std::int64_t marker, std::int64_t lastSeq, bool all) {
  if (all) return {0, false};
  // The number comes from the server: one below 0 names no event, and must not overflow
  // the sums below.
  lastSeq = std::max<std::int64_t>(lastSeq, 0);
  if (marker > 0 && lastSeq - marker > 8) return {lastSeq - 6, true};
  return {std::max(marker, lastSeq - 30), false};
}

namespace {

using sdk::over;

std::string plainValue(const sdk::Object& data, std::string_view key) {
  auto it = data.find(key);
  return it == data.end() ? "<nil>" : base::formatAny(it->second);
}

}  // namespace

std::optional<loopEnd> attachLoop::message(const sdk::AttachMessage& m) {
  if (m.Type == "ready") return ready(m);
  if (m.Type == "event") return event(m);
  if (m.Type == "ended") return ended(m);
  if (m.Type == "disconnected") {
    disconnected = true;
    disconnectTimerC = clock.after(3s);
  } else if (m.Type == "reconnected") {
    disconnected = false;
    if (noticeShown) say(devcli::cls::vorn, "Reconnected: going on from the last event you saw.");
    disconnectTimerC.reset();
    noticeShown = false;
  }
  liveRefresh();
  return std::nullopt;
}

void attachLoop::disconnectTimer() {
  disconnectTimerC.reset();
  if (!disconnected) return;
  say(devcli::cls::warning, "Disconnected: reconnecting… The agent goes on meanwhile.");
  liveRefresh();
  noticeShown = true;
}

std::optional<loopEnd> attachLoop::ready(const sdk::AttachMessage& m) {
  session_ = m.Session;
  mayAct_ = std::find(m.Capabilities.begin(), m.Capabilities.end(), "session.guide") != m.Capabilities.end();
  disconnected = false;
  // Once per attachment: a reconnection's ready must not make a new adapter (losing its
  // open tool calls) or print the header again, even while the session has no events.
  if (!setUp) {
    setUp = true;
    auto g = grant();
    adapter = devcli::Adapter();
    adapter.Me = m.Person;
    if (g) adapter.People = g->People;
    if (session_) adapter.Workspace = workspaceOf(*session_);
    liveAtAttach = session_ && !over(session_->State);
    auto r = replayFrom(marker, m.LastSeq, all);
    replayStart_ = r.start;
    recapMode = r.recap;
    if (state_) {
      auto extras = bounded([&](const base::Context& wctx) {
        return roleExtrasFor(wctx, c_, g ? &*g : nullptr, role_, followed_);
      });
      views_.workHead(m, *state_, liveAtAttach, rich(), workstate::styleFn(paint()), extras.changes,
                      extras.context);
    } else {
      views_.header(g ? &*g : nullptr, m, title);
    }
    if (!rich()) views_.questions(session(), workState(), role_);
    if (replayStart_ > marker && !recapMode)
      line(base::format("(the last %d events; --all shows the whole session)", m.LastSeq - replayStart_));
    lastAtReady = m.LastSeq;
  }
  liveRefresh();
  return std::nullopt;
}

std::optional<loopEnd> attachLoop::event(const sdk::AttachMessage& m) {
  const bool live = m.Seq > lastAtReady;
  // What the kind does besides its transcript lines: most events (the agent's text and
  // tool calls) do none of it.
  const devcli::EventKind* kind = devcli::eventKind(m.Kind);
  const unsigned effects = kind ? kind->Effects : devcli::EffectNone;
  if (effects & devcli::EffectPublished) {
    std::string position = plainValue(m.Data, "position");
    published.push_back("@" + position);
    candidateLabel = "#" + plainValue(m.Data, "candidate") + " @" + position;
  }

  if (effects & (devcli::EffectChat | devcli::EffectWorks | devcli::EffectLeased)) {
    auto now = base::timeOf(clock);
    if ((effects & devcli::EffectChat) && live) chatSince = now;
    if ((effects & devcli::EffectWorks) && workingSince.isZero()) workingSince = now;
    if (effects & devcli::EffectLeased) workingSince = now;
  }
  if (effects & devcli::EffectChatAnswered) chatSince = base::Time();
  if (effects & devcli::EffectStops) workingSince = base::Time();

  if (recapMode && !recapShown) {
    if (m.Seq <= replayStart_) missed.add(m);
    // Printed at the replay start, or before the first event after it when the stream
    // skipped that number.
    if (m.Seq >= replayStart_ && missed.events > 0) {
      line(missed.String());
      recapShown = true;
    }
  }

  auto items = adapter.Adapt(m);
  if (m.Seq > replayStart_) {
    for (auto& item : items) {
      if (rich() && live && item.Class == devcli::cls::person && item.Who == "You" && item.Guidance != 0) {
        queued.push_back({item.Guidance, std::move(item)});
        continue;
      }
      if (rich() && item.Class == devcli::cls::vorn && item.Guidance != 0) {
        auto it = std::find_if(queued.begin(), queued.end(),
                               [&](const queuedGuide& q) { return q.id == item.Guidance; });
        if (it != queued.end()) {
          printer.Item(it->item);
          queued.erase(it);
        }
      }
      printer.Item(item);
    }
  }
  if (m.Seq > seen) seen = m.Seq;

  if (effects & devcli::EffectStatus) {
    statusRefresh();
    if (live) {
      auto g = grant();
      std::string key = g && !g->Key.empty() ? g->Key : "the session";
      if (!rich()) {
        if (effects & devcli::EffectAsks) {
          // The questions of the session the refresh gives: after it, when it was put off.
          if (waiting_) {
            questionsDue_ = true;
          } else {
            printer.Flush();
            views_.questions(session(), workState(), role_);
          }
        }
      } else if (!kind->Bell.empty()) {
        io_.rt->Bell("Vorn: " + key + " " + std::string(kind->Bell));
      }
    }
  }

  if (m.Seq % kMarkerEvery == 0 && m.Seq > 0) saveMarker();
  liveRefresh();
  return std::nullopt;
}

std::optional<loopEnd> attachLoop::ended(const sdk::AttachMessage& m) {
  release(false);  // the summary prints between its requests: as it comes
  if (staying) {
    liveRefresh();
    return std::nullopt;
  }
  for (auto& q : queued) {
    printer.Item(q.item);
    say(devcli::cls::warning, "That guidance never reached the agent: its run ended first.");
  }
  queued.clear();
  auto g = grant();
  if (liveAtAttach && rich()) {
    std::string key = g && !g->Key.empty() ? g->Key : "the session";
    io_.rt->Bell("Vorn: " + key + " " + base::spaced(m.State));
  }
  printer.Flush();
  statusRefresh();
  line("");
  if (liveAtAttach || !state_) {
    auto fresh = bounded([&](const base::Context& wctx) {
      return completion(wctx, c_, g ? &*g : nullptr, session(), m.State, *out, published, clock);
    });
    if (fresh) state_ = std::move(fresh);
  } else {
    if (replayStart_ < lastAtReady && g) (void)refetchWorkState(*g);
    (void)out->write(devcli::CleanLines(workstate::stateBlock(*state_, rich(), workstate::styleFn(paint()))));
  }
  if (rich() && mayChat()) {
    line("Vorn> Type to chat with its agent: it answers from its working copy, read-only. ^d leaves.");
    staying = true;
    liveRefresh();
    return std::nullopt;
  }
  return loopEnd{};
}

}  // namespace vorn::session
