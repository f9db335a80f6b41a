/*
 * Turns each message of an attachment into transcript output and loop state. message() passes
 * ready, event and ended messages to their handlers and deals with late replies and link changes
 * itself; an empty result keeps the loop going, and only the last step of ended() stops it. The
 * first ready message sets the replay start and lastAtReady_, so it has to come before the events:
 * event() uses the one to decide what is printed and the other to tell live events from replayed
 * ones.
 */
#include "session/stream.h"

#include <algorithm>

#include "base/format.h"
#include "base/sanitize.h"
#include "base/text.h"
#include "devcli/adapt.h"
#include "session/attach_loop.h"
#include "session/commands.h"
#include "session/steer.h"
#include "session/summary.h"
#include "workstate/state_text.h"
#include "workstate/workstate.h"

namespace vorn::session {

using namespace std::chrono_literals;

std::string workspaceOf(const sdk::Session& s) {
  // A named primary run settles it: when it is missing from Runs or has an empty workspace, the
  // result is empty and no other run is tried.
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
  // With marker 10 and lastSeq 30, 20 events were missed: the start is 24, so 25 to 30 are printed
  // and the rest recapped. With lastSeq 18 just 8 were missed, and the last return gives 10, which
  // prints them all. Marker 0 with lastSeq 100 starts at 70, without a recap.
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
  if (m.Type == sdk::kReadyMessage) return ready(m);
  if (m.Type == sdk::kEventMessage) return event(m);
  if (m.Type == sdk::kEndedMessage) return ended(m);
  if (m.Type == sdk::kLateReplyMessage) {
    // It settles the "Maybe sent" its command's bound left.
    if (m.Err) {
      lateOutcome(m.Op, m.Err);
    } else {
      lateOutcome(m.Op, m.Result);
    }
  }
  if (m.Type == sdk::kDisconnectedMessage) {
    state_.setLink(consoleState::link::reconnecting);
    // A drop that heals within 3 seconds stays silent: reconnecting clears the timer, and the
    // reconnected line is printed only when the disconnection was announced.
    disconnectTimer_ = clock_.after(3s);
  } else if (m.Type == sdk::kReconnectedMessage) {
    state_.setLink(consoleState::link::up);
    if (noticeShown_) say(base::cls::vorn, "Reconnected: going on from the last event you saw.");
    disconnectTimer_.reset();
    noticeShown_ = false;
  }
  liveRefresh();
  return std::nullopt;
}

void attachLoop::disconnectTimer() {
  disconnectTimer_.reset();
  if (state_.connection() == consoleState::link::up) return;
  say(base::cls::warning, "Disconnected: reconnecting… The agent goes on meanwhile.");
  liveRefresh();
  noticeShown_ = true;
}

std::optional<loopEnd> attachLoop::ready(const sdk::AttachMessage& m) {
  view_.setSession(m.Session);
  view_.setMayAct(std::find(m.Capabilities.begin(), m.Capabilities.end(), "session.guide") !=
                  m.Capabilities.end());
  state_.setLink(consoleState::link::up);
  // Once per attachment: a reconnection's ready must not make a new adapter (losing its
  // open tool calls) or print the header again, even while the session has no events.
  if (!readied_) {
    readied_ = true;
    auto g = grant();
    adapter_ = devcli::Adapter();
    adapter_.Me = m.Person;
    if (g) adapter_.People = g->People;
    if (view_.session()) adapter_.Workspace = workspaceOf(*view_.session());
    // Kept for ended(): a session already over at attach rings no bell there, and its closing text
    // comes from the work state at hand when there is one.
    liveAtAttach_ = view_.session() && !over(view_.session()->State);
    auto r = replayFrom(marker_, m.LastSeq, all_);
    view_.setReplayStart(r.start);
    recapMode_ = r.recap;
    if (view_.workState()) {
      auto extras = bounded([&](const base::Context& wctx) {
        return roleExtrasFor(wctx, view_.client(), g ? &*g : nullptr, view_.role(), view_.followed());
      });
      views_.workHead(m, *view_.workState(), liveAtAttach_, rich(), workstate::styleFn(paint()),
                      extras.changes, extras.context);
    } else {
      views_.header(g ? &*g : nullptr, m, title_);
    }
    if (!rich()) views_.questions(view_.session(), view_.workState(), view_.role());
    if (view_.replayStart() > marker_ && !recapMode_)
      line(base::format("(the last %d events; --all shows the whole session)",
                        m.LastSeq - view_.replayStart()));
    // Set once, so events that arrive after a reconnection still count as live: with 40 here,
    // event 41 is live whenever it comes.
    lastAtReady_ = m.LastSeq;
  }
  liveRefresh();
  return std::nullopt;
}

std::optional<loopEnd> attachLoop::event(const sdk::AttachMessage& m) {
  const bool live = m.Seq > lastAtReady_;
  // What the kind does besides its transcript lines: most events (the agent's text and
  // tool calls) do none of it.
  const devcli::EventKind* kind = devcli::eventKind(m.Kind);
  // An unknown kind has no effects, so kind is not null wherever an effect bit is found set.
  const unsigned effects = kind ? kind->Effects : devcli::EffectNone;
  if (effects & devcli::EffectPublished) {
    std::string position = plainValue(m.Data, "position");
    published_.push_back("@" + position);
    candidateLabel_ = "#" + plainValue(m.Data, "candidate") + " @" + position;
  }

  if (effects & (devcli::EffectChat | devcli::EffectWorks | devcli::EffectLeased)) {
    auto now = base::timeOf(clock_);
    if ((effects & devcli::EffectChat) && live) chatSince_ = now;
    // EffectWorks keeps a start time already set, while EffectLeased restarts it. A zero time
    // means that nothing is being timed.
    if ((effects & devcli::EffectWorks) && workingSince_.isZero()) workingSince_ = now;
    if (effects & devcli::EffectLeased) workingSince_ = now;
  }
  if (effects & devcli::EffectChatAnswered) chatSince_ = base::Time();
  if (effects & devcli::EffectStops) workingSince_ = base::Time();

  if (recapMode_ && !recapShown_) {
    if (m.Seq <= view_.replayStart()) missed_.add(m);
    // Printed at the replay start, or before the first event after it when the stream
    // skipped that number.
    if (m.Seq >= view_.replayStart() && missed_.events > 0) {
      line(missed_.String());
      recapShown_ = true;
    }
  }

  // Events up to the replay start are adapted too, though not printed: the adapter keeps open tool
  // calls, and a later event may belong to one of them.
  auto items = adapter_.Adapt(m, kind);
  if (m.Seq > view_.replayStart()) {
    for (auto& item : items) {
      // On the live console the person's own new guidance waits in queued_ until an item of class
      // vorn carries the same number, and is then printed just above it. Guidance 7 sent at event
      // 50 and taken up at 58 thus appears at 58.
      if (rich() && live && item.Class == base::cls::person && item.Who == "You" && item.Guidance != 0) {
        queued_.push_back({item.Guidance, std::move(item)});
        continue;
      }
      if (rich() && item.Class == base::cls::vorn && item.Guidance != 0) {
        auto it = std::find_if(queued_.begin(), queued_.end(),
                               [&](const queuedGuide& q) { return q.id == item.Guidance; });
        if (it != queued_.end()) {
          out_.printer().Item(it->item);
          queued_.erase(it);
        }
      }
      out_.printer().Item(item);
    }
  }
  if (m.Seq > seen_) seen_ = m.Seq;

  if (effects & devcli::EffectStatus) {
    statusRefresh();
    if (live) {
      auto g = grant();
      std::string key = g && !g->Key.empty() ? g->Key : "the session";
      if (!rich()) {
        if (effects & devcli::EffectAsks) {
          // The questions of the session the refresh gives: after it, when it was put off.
          if (wait_.active()) {
            views_.printedQuestion = 0;
            askedDuringWait();
          } else {
            out_.printer().Flush();
            views_.questions(view_.session(), view_.workState(), view_.role());
          }
        }
      } else {
        if ((effects & devcli::EffectAsks) && wait_.active()) askedDuringWait();
        if (!kind->Bell.empty()) io_.rt->Bell("Vorn: " + key + " " + std::string(kind->Bell));
      }
    }
  }

  // The marker is saved at 20, 40 and so on; 0 is a multiple as well and has to be ruled out.
  if (m.Seq % kMarkerEvery == 0 && m.Seq > 0) saveMarker();
  liveRefresh();
  return std::nullopt;
}

std::optional<loopEnd> attachLoop::ended(const sdk::AttachMessage& m) {
  out_.release(false);  // the summary prints between its requests: as it comes
  // What came after the end is not handled: the status refresh below waits for its result
  // alone.
  struct endingStep {
    bool& on;
    // Sets the flag for the rest of ended() and clears it on each way out, early returns included.
    explicit endingStep(bool& b) : on(b) { on = true; }
    ~endingStep() { on = false; }
  } ending{endingStep_};
  // Already staying for chat: a further ended message redraws the console and does not print the
  // summary again.
  if (staying_) {
    liveRefresh();
    return std::nullopt;
  }
  laterCutOff(false);
  for (auto& q : queued_) {
    out_.printer().Item(q.item);
    say(base::cls::warning, "That guidance never reached the agent: its run ended first.");
  }
  queued_.clear();
  auto g = grant();
  if (liveAtAttach_ && rich()) {
    std::string key = g && !g->Key.empty() ? g->Key : "the session";
    io_.rt->Bell("Vorn: " + key + " " + base::spaced(m.State));
  }
  out_.printer().Flush();
  statusRefresh();
  line("");
  if (liveAtAttach_ || !view_.workState()) {
    auto fresh = bounded([&](const base::Context& wctx) {
      return completion(wctx, view_.client(), g ? &*g : nullptr, view_.session(), m.State, out_.out(),
                        published_, clock_);
    });
    // An empty result means the summary was made without a fresh work state; the one held before
    // is then kept.
    if (fresh) view_.setWorkState(std::move(fresh));
  } else {
    if (view_.replayStart() < lastAtReady_ && g) (void)refetchWorkState(*g);
    (void)out_.out().write(
        base::CleanLines(workstate::stateBlock(*view_.workState(), rich(), workstate::styleFn(paint()))));
  }
  if (rich() && view_.mayChat()) {
    line("Vorn> Type to chat with its agent: it answers from its working copy, read-only. ^d leaves.");
    staying_ = true;
    liveRefresh();
    return std::nullopt;
  }
  unsent();
  return loopEnd{};
}

}  // namespace vorn::session
