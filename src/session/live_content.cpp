/*
 * Turns one snapshot of the attach loop into the texts shown under the transcript. buildLive has
 * caseOf settle on a single main case, and caseText fills the tone, hint, key hints and question
 * for it. The working line of a chat, the attention band, the status line and the background rows
 * are laid over that. roleText comes last because it edits the key hints and the hint that
 * caseText left. The clock and the blink counter come in with the input too, so equal inputs give
 * equal texts.
 */
#include "session/live_content.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "base/format.h"
#include "base/text.h"
#include "devcli/live_text.h"
#include "session/commands.h"
#include "workstate/gate.h"
#include "workstate/state_text.h"
#include "workstate/workstate.h"

namespace vorn::session {

namespace {

// band takes the attention band's command text apart at this separator and joins it again, so it
// has to match the one used in that text.
constexpr std::string_view kSep = " · ";
// The hint that stays when a case sets none of its own. roleText compares against it to tell an
// untouched hint from a specific one.
constexpr std::string_view kGuideHint = "Guide the agent · / commands · ? keys";

using sdk::over;

// Empty text gives no parts at all, not one empty part; "a · b" gives "a" and "b", and two
// separators in a row give an empty part between them. sep must not be empty, or the loop would
// never move forward.
std::vector<std::string> split(std::string_view text, std::string_view sep) {
  std::vector<std::string> parts;
  if (text.empty()) return parts;
  for (;;) {
    size_t at = text.find(sep);
    parts.emplace_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + sep.size());
  }
}

// Each search starts again from the front, so a match that forms when two ends meet is erased as
// well. what must not be empty, since an empty text is found forever.
void eraseAll(std::string& s, std::string_view what) {
  for (size_t at; (at = s.find(what)) != std::string::npos;) s.erase(at, what.size());
}

// The agent's name the server recorded in the run's provenance, "" when none.
std::string agentName(const sdk::Run& run) {
  auto it = run.Provenance.find("agent");
  if (it == run.Provenance.end()) return "";
  // A name that is not a JSON string counts as no name, so the status line leaves it out.
  const auto& name = it->second["name"];
  return name.isString() ? name.text() : "";
}

// A missing key and an empty value look the same to the caller, and statusLine leaves out both.
std::string runtimeValue(const sdk::Run& run, std::string_view key) {
  auto it = run.Runtime.find(key);
  return it == run.Runtime.end() ? "" : it->second;
}

// The main case of the live area: the first that applies, in this order.
enum class liveCase {
  disconnected,  // the attachment lost its connection
  attaching,     // no session before the first ready
  readOnly,      // the person may not steer
  asking,        // the agent's open request waits for an answer
  yours,         // the person took the run over (a reviewer's takeover is only held)
  pausing,       // the run stops after its current step
  held,          // the run is held for another reason
  running,       // the run is running or queued
  goingOn,       // no such run, and the session is not over
  over,          // no such run, and the session is over
};

// The order also guards the pointers: the session is checked before anything reads its state,
// asking is returned only with an open request, and held only with a run, which is what caseText
// relies on when it dereferences them. A lost connection wins over an open question, so such a
// question is not shown until the connection is back.
liveCase caseOf(const liveInput& in, const sdk::HumanRequest* open) {
  if (in.disconnected) return liveCase::disconnected;
  if (!in.session) return liveCase::attaching;
  if (!in.mayAct) return liveCase::readOnly;
  if (open) return liveCase::asking;
  if (const sdk::Run* run = in.run) {
    if (sdk::heldForTakeover(*run) && in.role != sdk::kReviewer) return liveCase::yours;
    // Tested before the run's state: a run that is asked to pause can still be in the running
    // state, and would otherwise show the running hints.
    if (run->Pausing) return liveCase::pausing;
    if (run->State == sdk::kHeldState) return liveCase::held;
    if (run->State == sdk::kRunningState || run->State == sdk::kQueuedState) return liveCase::running;
  }
  // A run in any other state, such as a finished one, decides nothing here; the session's own
  // state does.
  return over(in.session->State) ? liveCase::over : liveCase::goingOn;
}

// Blinks once a second.
std::string dot(const liveInput& in) { return in.ticks % 2 == 0 ? "●" : "○"; }

// The session's state as the key hints show it: "WAITING FOR HUMAN".
std::string shownState(const liveInput& in) { return base::toUpper(base::spaced(in.session->State)); }

void askingText(const liveInput& in, const sdk::HumanRequest& open, devcli::Live& live) {
  live.Tone = devcli::ToneAsk;
  devcli::Question q;
  q.ID = open.ID;
  q.Text = open.Question;
  q.Options = open.Options;
  // A request without options takes free text whatever its flag says, as there would be no way to
  // answer it otherwise.
  q.FreeText = open.AllowFreeText || open.Options.empty();
  q.Default = open.DefaultAnswer;
  // Without a deadline the question keeps its default value.
  if (open.DeadlineAt) q.Deadline = *open.DeadlineAt;
  auto ctx = workstate::questionContext(in.state, in.role);
  q.Who = ctx.who;
  q.Work = ctx.work;
  q.Refs = ctx.lines;
  live.Question = std::move(q);
  live.Hint = "Type your answer, or choose above";
  live.Actions = "ACTION REQUIRED · ↑↓ choose · 1-9 pick · enter answer · ^x stop";
}

void heldText(const sdk::Run& run, devcli::Live& live) {
  live.Tone = devcli::ToneAttention;
  live.Actions = base::format("HELD (%s) · ^r resume · ^t take over · ^x cancel", base::spaced(run.Hold));
  // Only a local run gets its own hint here; for any other the default guide hint stays.
  if (run.Execution == "local")
    live.Hint = "Chat with the agent (read-only) · /guide for when it goes on · / commands";
}

void runningText(const liveInput& in, devcli::Live& live) {
  live.Tone = devcli::ToneRunning;
  live.Actions = "RUNNING · esc pause · ^t take over · ^x stop · ^o details · ? keys";
  // The line grows by the parts that are known, such as "● Working · 45s" followed by the tools
  // text. buildLive replaces all of it while a chat answer is pending.
  live.Working = dot(in) + " Working";
  if (!in.workingSince.isZero()) live.Working += std::string(kSep) + elapsed(in.workingSince, in.now);
  if (!in.tools.empty()) live.Working += std::string(kSep) + in.tools;
}

void overText(const liveInput& in, devcli::Live& live) {
  std::string L;
  if (in.state) {
    // The role's filter runs after the limit of three, so a role that is refused some of them sees
    // fewer, not later ones in their place. /status is added unfiltered.
    auto cmds = offered(in.role, workstate::nextCommands(*in.state, 3));
    cmds.push_back("/status");
    L = base::join(cmds, kSep);
  } else {
    L = "/work · /candidate · /diff";
  }
  live.Tone = devcli::ToneOver;
  const sdk::Run* run = in.run;
  // A local run that is held or over still allows a read-only chat, so the hint offers that in
  // place of the commands. The commands are not lost: the key hints below carry them either way.
  bool localEnded = run && run->Execution == "local" && (run->State == sdk::kHeldState || over(run->State));
  live.Hint =
      localEnded
          ? "The agent's session is over, not the work · ^d leaves · or chat with the agent (read-only)"
          : "The agent's session is over, not the work · ^d leaves · " + L;
  live.Actions = shownState(in) + std::string(kSep) + L + " · ^d leave";
}

// Fields a case leaves alone keep what buildLive set before: disconnected, for one, keeps the
// default hint. shownState reads the session without a check, so it may be used only in cases that
// caseOf returns after its session test, not in disconnected or attaching.
void caseText(liveCase c, const liveInput& in, const sdk::HumanRequest* open, devcli::Live& live) {
  switch (c) {
    case liveCase::disconnected:
      live.Tone = devcli::ToneAttention;
      live.Actions = "DISCONNECTED · reconnecting… · ^d leave";
      return;
    case liveCase::attaching:
      live.Actions = "attaching…";
      return;
    case liveCase::readOnly:
      live.Hint = "Following, read-only: guiding and controls need write access";
      live.Actions = shownState(in) + " · / commands · ? keys · ^d leave";
      return;
    case liveCase::asking:
      askingText(in, *open, live);
      return;
    case liveCase::yours:
      live.Tone = devcli::ToneYours;
      live.Hint = "Yours: edit its working copy, then ^r hands it back · type to chat with the agent";
      live.Actions = "YOURS · Writer: HUMAN · ^r hand back · ^x cancel · /work · /diff";
      return;
    case liveCase::pausing:
      live.Tone = devcli::ToneAttention;
      live.Actions = "PAUSING · it stops after its current step · ^t take over · ^x stop now";
      return;
    case liveCase::held:
      heldText(*in.run, live);
      return;
    case liveCase::running:
      runningText(in, live);
      return;
    case liveCase::goingOn:
      live.Actions = shownState(in) + " · / commands · ? keys";
      return;
    case liveCase::over:
      overText(in, live);
      return;
  }
}

// The band's commands are the ones the role does not refuse.
std::optional<devcli::Band> band(const liveInput& in) {
  // Without an attention band there is nothing to show, whatever the role.
  auto a = workstate::attentionBand(in.state);
  if (!a) return std::nullopt;
  devcli::Band b{a->NeedsPerson ? devcli::ToneAsk : devcli::ToneAttention, a->Level, a->Reason, a->Commands};
  // The commands come as one text, so they are split, filtered by role and joined again. When the
  // role is refused all of them the text ends up empty, while the level and the reason stay.
  if (!b.Commands.empty()) b.Commands = base::join(offered(in.role, split(b.Commands, kSep)), kSep);
  return b;
}

// The parts go from the work to the run and its cost. Unknown parts are skipped, so that no
// separator is left with nothing beside it.
std::string statusLine(const liveInput& in) {
  std::vector<std::string> status;
  if (in.state) {
    status.push_back(workstate::workName(*in.state));
    // A candidate line stands in for the stage and the risk; those two show only while it is
    // empty.
    if (std::string c = workstate::candidateLine(*in.state); !c.empty()) {
      status.push_back(std::move(c));
    } else {
      status.push_back(workstate::stageNow(*in.state));
      status.push_back(base::toLower(workstate::riskText(*in.state)));
    }
  }
  if (const sdk::Run* run = in.run) {
    if (in.state) {
      if (std::string name = agentName(*run); !name.empty()) status.push_back(std::move(name));
    }
    // The worker's name is preferred; the kind of execution is shown only when no worker is
    // recorded.
    if (std::string w = runtimeValue(*run, "worker"); !w.empty()) {
      status.push_back(std::move(w));
    } else if (!run->Execution.empty()) {
      status.push_back(run->Execution);
    }
    if (std::string m = runtimeValue(*run, "model"); !m.empty()) status.push_back(std::move(m));
    if (run->Usage.Turns > 0) status.push_back(base::format("%d turns", run->Usage.Turns));
    // A real cost above zero wins, shown as "$1.23". With a missing or zero cost, an estimate of
    // 1.234 shows as "~$1.23 (plan)", so that it cannot be taken for money charged.
    if (run->CostUSD && *run->CostUSD > 0) {
      status.push_back(base::format("$%.2f", *run->CostUSD));
    } else if (run->Usage.EstimatedAPIUSD && *run->Usage.EstimatedAPIUSD > 0) {
      status.push_back(base::format("~$%.2f (plan)", *run->Usage.EstimatedAPIUSD));
    }
  }
  // Without a work state the key and the candidate label that the loop passes in name the work
  // instead.
  if (!in.state) {
    if (!in.key.empty()) status.push_back(in.key);
    if (!in.candidate.empty()) status.push_back("candidate " + in.candidate);
  }
  return base::join(status, kSep);
}

// The role's first menu commands after the key hints. A reviewer cannot take over, and its
// agent only reviews.
void roleText(const liveInput& in, devcli::Live& live) {
  // menu is a reference, so a role without a menu needs an empty list that outlives the
  // expression.
  static const std::vector<std::string> none;
  const auto& menus = roleMenus();
  auto found = menus.find(in.role);
  const auto& menu = found == menus.end() ? none : found->second;
  const sdk::Session* s = in.session;
  if (in.role == sdk::kReviewer) {
    eraseAll(live.Actions, " · ^t take over");
    if (in.state && !menu.empty()) {
      // The bound keeps the range inside a menu of fewer than four commands.
      std::vector<std::string> first(menu.begin(), menu.begin() + std::min<size_t>(4, menu.size()));
      live.Actions += std::string(kSep) + base::join(first, " ");
    }
  } else if (!menu.empty() && in.state && s && !over(s->State) && !in.disconnected) {
    std::vector<std::string> first;
    for (const auto& m : menu) {
      if (first.size() == 3) break;
      // The running key hints already offer both of these by key, so the three places go to other
      // commands.
      if (m == "/pause" || m == "/takeover") continue;
      first.push_back(m);
    }
    if (!first.empty()) live.Actions += std::string(kSep) + base::join(first, " ");
  }
  // Only the default hint is replaced; one that a case chose says something more specific and
  // stays.
  if (in.role == sdk::kReviewer && live.Hint == kGuideHint)
    live.Hint = "Guide the reviewer (it reviews, read-only) · / commands · ? keys";
}

}  // namespace

std::string elapsed(const base::Time& since, const base::Time& now) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.sub(since)).count();
  // A start later than now, as when two clocks disagree, counts as no time. The 500 added below
  // rounds to the nearest second: 1499 ms gives 1s and 1500 ms gives 2s.
  if (ms < 0) ms = 0;
  return devcli::shortDuration(std::chrono::seconds((ms + 500) / 1000));
}

devcli::Live buildLive(const liveInput& in) {
  devcli::Live live;
  live.Queued = in.queued;
  live.Hint = kGuideHint;
  const sdk::HumanRequest* open = sdk::openRequest(in.session);
  caseText(caseOf(in, open), in, open, live);
  // Comes after caseText on purpose: a pending chat answer takes the working line over, even from
  // a running agent.
  if (!in.chatSince.isZero())
    live.Working = dot(in) + " The agent is answering · " + elapsed(in.chatSince, in.now);
  // The test is on the question shown, not on the open request: a disconnected session with an
  // open request shows no question and so still gets its band.
  if (!live.Question) live.Band = band(in);
  live.Status = statusLine(in);
  live.Rows = backgroundRows(in.state, in.followerRows, in.followed);
  roleText(in, live);
  return live;
}

}  // namespace vorn::session
