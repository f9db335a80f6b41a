/*
 * Turns a typed line that begins with "/" into a call of one function, and holds the table that
 * ties a command's word to that function and to its menu, help, refusal and availability data.
 * slashCommand splits the line into word and argument, asks refusal() whether the followed role
 * may use the word, then finds the row and calls its run. The run functions read the session
 * through loop.view() and act through the loop, through send() or through helpers declared
 * elsewhere; a returned loopEnd ends the loop and nullopt lets it go on. The fixed help text is
 * generated from the same table, so a change to a row reaches both.
 */
#include "session/slash.h"

#include <algorithm>

#include "base/decimal.h"
#include "base/format.h"
#include "base/text.h"
#include "sdk/attach.h"
#include "session/commands.h"
#include "session/panels.h"
#include "session/slash_work.h"
#include "session/steer.h"
#include "session/views.h"
#include "workstate/state_text.h"
#include "workstate/state_text_next.h"
#include "workstate/workstate.h"

namespace vorn::session {

namespace {

// Needs both a grant and a positive Work id. helpCommand passes the result to unavailable(), so it
// decides whether the session counts as having a work item there.
bool workItem(const loopControl& loop) {
  auto g = loop.view().grant();
  return g && g->Work > 0;
}

// Gives the first implementer in the order of Sessions, and 0 when the view holds no work state or
// no such session. slashCommand hands the id to refusal(). It reads what the view already holds
// and fetches nothing, so it adds no request to a typed command.
std::int64_t implementerSession(const loopControl& loop) {
  if (!loop.view().workState()) return 0;
  for (const auto& s : loop.view().workState()->Sessions)
    if (s.Role == sdk::kImplementer) return s.ID;
  return 0;
}

// Sends the question by one of two routes, chosen by what the session can take now: a chat when
// the view allows one, otherwise guidance to a running agent. When neither fits, it prints an
// error and sends nothing, so the question isn't kept for later.
void ask(loopControl& loop, const std::string& question) {
  if (question.empty()) {
    loop.printError("/ask QUESTION: the agent answers it in its next message, then goes on");
    return;
  }
  sdk::Command cmd;
  const sdk::Run* run = loop.view().currentRun();
  // The chat test comes first, so it wins even if the current run is also in the running state.
  // currentRun() may be null, which is why the other branch checks run before reading its State.
  if (loop.view().mayChat()) {
    cmd.Op = "chat";
    cmd.Body = question;
  } else if (run && run->State == sdk::kRunningState) {
    // Guidance has no op of its own for a question, so kQuestionPreface goes before the text to
    // set it apart from what /guide sends. The chat above carries the question bare.
    cmd.Op = "guide";
    cmd.Body = std::string(kQuestionPreface) + question;
  } else {
    loop.printError("the agent isn't running, so it can't answer now: resume it first (^r)");
    return;
  }
  send(loop, std::move(cmd));
}

// Prints up to three parts in order: the work's state block, the panel for the followed role, and
// the session's own status. The first two need a work state; the last is printed either way.
std::optional<loopEnd> statusCommand(loopControl& loop, const slashCall&) {
  loop.statusRefresh();
  // The result is dropped, so a failed refetch doesn't stop /status: what follows uses whatever
  // work state the view then holds. The refetch comes before the test below because it may be what
  // supplies that state.
  if (auto g = loop.view().grant(); g && g->Work > 0) (void)loop.refetchWorkState(*g);
  if (loop.view().workState()) {
    const workstate::styleFn paint(loop.paint());
    loop.print(workstate::stateBlock(*loop.view().workState(), loop.rich(), paint));
    // Stays null when the followed session isn't in the work state, and roleView is given that
    // null. Otherwise it points into the state's own Sessions and not to a copy, so the state must
    // stay in place until roleView has returned.
    const workstate::Session* mine = nullptr;
    for (const auto& s : loop.view().workState()->Sessions) {
      if (s.ID == loop.view().followed()) {
        mine = &s;
        break;
      }
    }
    // Kept in a local so that the pointer passed to roleExtrasFor stays valid for the whole call;
    // that pointer is null when there is no grant.
    auto g = loop.view().grant();
    auto extras = loop.bounded([&](const base::Context& wctx) {
      return roleExtrasFor(wctx, loop.view().client(), g ? &*g : nullptr, loop.view().role(),
                           loop.view().followed());
    });
    rolePanel panel =
        roleView(loop.view().role(), loop.view().workState(), mine, extras.changes, extras.context);
    if (!panel.Nothing) loop.print("\n" + viewText(panel, paint));
    // This heading parts the session's status from the work's blocks above. Without a work state
    // nothing stands above it, so the heading is left out.
    loop.print("\nThe session:\n");
  }
  loop.views().status(loop.view().session(), loop.view().workState(), loop.view().role());
  return std::nullopt;
}

// Lists the runs first, then the work's sessions if there is more than one. The sessions come from
// the work state when it already has several, and otherwise from a request made with the grant.
std::optional<loopEnd> agentsCommand(loopControl& loop, const slashCall&) {
  loop.statusRefresh();
  loop.flushTools();
  loop.views().agents(loop.view().session(), loop.view().usedRun());
  if (loop.view().workState() && loop.view().workState()->Sessions.size() > 1) {
    loop.print(focusText(*loop.view().workState(), loop.view().followed()));
    return std::nullopt;
  }
  auto g = loop.view().grant();
  if (!g || g->Work <= 0) return std::nullopt;
  auto rows =
      loop.bounded([&](const base::Context& wctx) { return workSessions(wctx, loop.view().client(), *g); });
  // A failed request is treated like a work with a single session: the runs are already printed,
  // so the command ends without an error. agentCommand does report the same failure, because it
  // can't go on without the list.
  if (!rows.ok() || rows->size() <= 1) return std::nullopt;
  std::string text = "The work's sessions (/agent N follows another):\n";
  for (const auto& r : *rows) {
    // A view into the row's own string, so cutting the prefix copies nothing and leaves r
    // unchanged. "code." has five characters, hence remove_prefix(5): an action "code.abc" is
    // shown as "abc", and one without the prefix is shown whole.
    std::string_view action = r.Action;
    if (base::hasPrefix(action, "code.")) action.remove_prefix(5);
    text += base::format("%s%d · %s · %s\n", r.ID == loop.view().followed() ? "* " : "  ", r.ID, action,
                         base::spaced(r.State));
  }
  loop.print(text);
  return std::nullopt;
}

// Switches by ending this loop with the new session's id in the result; it doesn't change the
// followed session itself. With sessions 12 and 15 and 12 followed, "/agent 15" returns loopEnd{0,
// 15}, "/agent 12" says it is followed already, and "/agent 99" prints an error; the last two
// leave the loop running.
std::optional<loopEnd> agentCommand(loopControl& loop, const slashCall& call) {
  auto n = base::parseDecimal(call.argument);
  auto g = loop.view().grant();
  if (!n || !g || g->Work == 0) {
    loop.printError("/agent N: one of the work's sessions (/agents lists them)");
    return std::nullopt;
  }
  // The list is requested anew and not taken from the view's work state, so the membership test
  // below runs on current rows.
  auto rows =
      loop.bounded([&](const base::Context& wctx) { return workSessions(wctx, loop.view().client(), *g); });
  if (!rows.ok()) {
    loop.requestError(rows.error());
    return std::nullopt;
  }
  bool found = false;
  for (const auto& r : *rows) found = found || r.ID == *n;
  if (!found) {
    loop.printError(base::format("session %d isn't this work's (/agents lists them)", *n));
  } else if (*n == loop.view().followed()) {
    loop.line("Vorn> You're following it already.");
  } else {
    // The loop ends with the return, so pending output has to go out now: tool activity first,
    // then the rest. Otherwise it could be lost or appear after the switch.
    loop.flushTools();
    loop.flush();
    return loopEnd{0, *n};
  }
  return std::nullopt;
}

// Checks the argument before anything else, so a bad count gets the usage line even when no
// earlier events are left. Zero is refused along with unreadable text, and an empty argument means
// 30.
std::optional<loopEnd> historyCommand(loopControl& loop, const slashCall& call) {
  std::int64_t n = 30;
  if (!call.argument.empty()) {
    auto v = base::parseDecimal(call.argument);
    if (!v || *v < 1) {
      loop.printError("/history [N] (how many earlier events)");
      return std::nullopt;
    }
    n = *v;
  }
  // replayStart() is where the shown transcript begins; 0 means nothing comes before it, so there
  // is nothing to replay.
  if (loop.view().replayStart() == 0) {
    loop.line("Vorn> That's the whole session.");
    return std::nullopt;
  }
  // Compares before subtracting, so the start can't fall below 0 however large n is. With a start
  // of 100 and n of 30 it replays from 70; with a start of 20 and n of 30 it replays from 0.
  std::int64_t from = loop.view().replayStart() > n ? loop.view().replayStart() - n : 0;
  if (auto e = loop.replayHistory(from)) {
    loop.commandError(e);
  }
  return std::nullopt;
}

std::optional<loopEnd> helpCommand(loopControl& loop, const slashCall&) {
  // Copies the cached help, because the lines appended below depend on the role and the moment and
  // must not get into the shared string.
  std::string text = slashHelp();
  text += roleHelp(loop.view().role());
  if (loop.view().workState()) {
    auto next = workstate::nextActionLines(*loop.view().workState());
    if (!next.empty()) {
      text += "\nThe work's next steps now:\n";
      for (const auto& l : next) text += "  " + l + "\n";
    }
  }
  // Worked out afresh at each /help from the view's access, current run, grant and work state, so
  // the list matches the moment it is printed. When nothing is unavailable the heading is left out
  // too, as it is for the next steps above.
  auto missing =
      unavailable(loop.view().mayAct(), loop.view().currentRun(), workItem(loop), loop.view().workState());
  if (!missing.empty()) {
    text += "\nNot available now:\n";
    for (const auto& l : missing) text += "  " + l + "\n";
  }
  loop.print(text);
  return std::nullopt;
}

std::optional<loopEnd> askCommand(loopControl& loop, const slashCall& call) {
  ask(loop, std::string(call.argument));
  return std::nullopt;
}

// Unlike ask(), this doesn't look at the run's state: any text that isn't empty is sent as
// guidance, without a preface.
std::optional<loopEnd> guideCommand(loopControl& loop, const slashCall& call) {
  if (call.argument.empty()) {
    loop.printError("/guide TEXT: guidance the agent gets when it goes on");
  } else {
    sdk::Command cmd;
    cmd.Op = "guide";
    cmd.Body = std::string(call.argument);
    send(loop, std::move(cmd));
  }
  return std::nullopt;
}

// An argument that doesn't parse gets the usage line and leaves the current target as it was.
std::optional<loopEnd> useCommand(loopControl& loop, const slashCall& call) {
  if (auto n = base::parseDecimal(call.argument)) {
    loop.useRun(*n);
    loop.line(base::format("Vorn> Your guidance and controls now go to run %d.", *n));
  } else {
    loop.printError("/use RUN (a run's id; /agents lists them)");
  }
  return std::nullopt;
}

std::optional<loopEnd> pauseCommand(loopControl& loop, const slashCall&) {
  send(loop, "pause");
  return std::nullopt;
}

// Both parts of the split are sent, even when empty: "/resume keep fix the test" gives Workspace
// "keep" and Body "fix the test", while a bare "/resume" leaves both empty.
std::optional<loopEnd> resumeCommand(loopControl& loop, const slashCall& call) {
  auto [choice, guidance] = splitWorkspace(call.argument);
  sdk::Command cmd;
  cmd.Op = "resume";
  cmd.Workspace = std::move(choice);
  cmd.Body = std::move(guidance);
  send(loop, std::move(cmd));
  return std::nullopt;
}

std::optional<loopEnd> takeoverCommand(loopControl& loop, const slashCall&) {
  takeOver(loop);
  return std::nullopt;
}

std::optional<loopEnd> returnCommand(loopControl& loop, const slashCall&) {
  handBack(loop);
  return std::nullopt;
}

// The question goes through call.tools, so a caller of slashCommand that brings its own tools also
// answers it. A "no" sends nothing and prints nothing here.
std::optional<loopEnd> cancelCommand(loopControl& loop, const slashCall& call) {
  if (call.tools.confirm("Cancel the agent's run? It ends, with the runs it started.")) send(loop, "cancel");
  return std::nullopt;
}

// The op sent is "emergency_stop", not the typed word, and it is sent only after a yes. /cancel is
// a separate op with its own question.
std::optional<loopEnd> stopCommand(loopControl& loop, const slashCall& call) {
  if (call.tools.confirm(
          "Stop the agent now? Its process is killed at once; its working copy is kept for you."))
    send(loop, "emergency_stop");
  return std::nullopt;
}

std::optional<loopEnd> verboseCommand(loopControl& loop, const slashCall&) {
  // toggleVerbose() switches first and its result picks the message, so the text describes the
  // mode now in force.
  loop.line(loop.toggleVerbose() ? "Vorn> Every tool call is shown; /verbose again groups them."
                                 : "Vorn> Tool activity is grouped; /verbose shows every call.");
  return std::nullopt;
}

// Returns a default loopEnd, which ends the loop without naming a session to follow, unlike
// agentCommand's. No command is sent to the agent, so leaving doesn't pause or stop it. The rows
// for "exit" and "quit" run this too.
std::optional<loopEnd> detachCommand(loopControl& loop, const slashCall&) {
  loop.line("Detached.");
  return loopEnd{};
}

}  // namespace

// Expects the argument already trimmed, as slashCommand passes it. Without a blank, find gives
// npos and first is the whole text, so a lone "keep" is still seen as a choice. The result holds
// copies and doesn't depend on the life of text.
workspaceSplit splitWorkspace(std::string_view text) {
  size_t blank = text.find(' ');
  std::string_view first = text.substr(0, blank);
  // The whole first word must match: "keep going" gives the choice "keep" and the guidance
  // "going", while "keeper going" is all guidance.
  if (first == "keep" || first == "discard") {
    // The test for npos is needed because npos + 1 wraps round to 0, and substr(0) would return
    // the choice word itself as guidance.
    std::string_view rest = blank == std::string_view::npos ? "" : text.substr(blank + 1);
    return {std::string(first), std::string(base::trimSpace(rest))};
  }
  return {"", std::string(text)};
}

// ---- the rows ----

// The menu's order is the rows' (a session without a role); /help's is its groups', then
// the rows' within a group; in its list of what is not available now, a reason's line
// names its commands in the order of their unavailableRank.
const std::vector<slashRow>& slashRows() {
  using g = helpGroup;
  using n = notNow;
  // Built once, on the first call, and then shared, so pointers to its rows stay valid. Refusals
  // are looked up by the typed word, so "merge" carries its own beside that of "integrate", though
  // both run integrateCommand. The ranks in first count up from 1 within a role: for the reviewer
  // they are candidate 1, diff 2, evidence 3, findings 4, reviews 5 and gates 6. A command put
  // among them, or given an unavailableRank between two others, means renumbering those after it.
  static const std::vector<slashRow> rows = {
      {.word = "work",
       .menu = "the work item: its state, acceptance criteria, sessions",
       .help = {{g::item, "/work", {"the work item, its acceptance criteria and sessions"}}},
       .first = {{sdk::kDesigner, 1}},
       .unavailable = {{n::noWorkItem}},
       .unavailableRank = 9,
       .run = workCommand},
      {.word = "diff",
       .operands = "[PATH]",
       .menu = "its changes (paged)",
       .help = {{g::candidate, "/diff [PATH]", {"their patches, or one file's (paged)"}}},
       .first = {{sdk::kImplementer, 1}, {sdk::kReviewer, 2}},
       .unavailable = {{n::noWorkItem}},
       .unavailableRank = 12,
       .run = diffCommand},
      {.word = "changes",
       .menu = "the files it changed",
       .help = {{g::files, "/changes", {"the files the candidate changes (paged)"}}},
       .first = {{sdk::kImplementer, 2}},
       .unavailable = {{n::noWorkItem}},
       .unavailableRank = 11,
       .run = changesCommand},
      {.word = "candidate",
       .menu = "its candidate: reviews, findings, checks, gate",
       .help = {{g::candidate, "/candidate", {"the candidate and its revisions"}}},
       .first = {{sdk::kImplementer, 4}, {sdk::kReviewer, 1}},
       .unavailable = {{n::noWorkItem}, {n::noCandidate}},
       .unavailableRank = 13,
       .run = candidateCommand},
      {.word = "reviews",
       .menu = "its reviews",
       .help = {{g::candidate, "/reviews", {"the candidate's reviews, with /findings and /finding ID"}}},
       .first = {{sdk::kReviewer, 5}},
       .unavailable = {{n::noWorkItem}},
       .unavailableRank = 14,
       .run = reviewsCommand},
      {.word = "findings",
       .menu = "open findings and proposals to triage",
       .first = {{sdk::kReviewer, 4}},
       .unavailable = {{n::noWorkItem}},
       .unavailableRank = 15,
       .run = findingsCommand},
      {.word = "finding",
       .operands = "ID [DECISION]",
       .menu = "one finding; or accept|reject|needs-evidence a proposal",
       .help = {{g::decisions, "/finding ID", {"one finding or proposal in full"}},
                {g::decisions,
                 "/finding P-ID accept|reject REASON|needs-evidence [note]",
                 {"triage a proposal, asked first"}},
                {g::decisions,
                 "/finding F-ID resolve|withdraw [note]",
                 {"close an open finding, asked first"}}},
       .unavailable = {{n::readOnlyDecision, "/finding …"}},
       .unavailableRank = 7,
       .run = findingCommand},
      {.word = "checks",
       .menu = "the checks panel: required ✓ ○ ✗ !, and what they do to the gate",
       .help = {{g::candidate,
                 "/checks",
                 {"the checks panel with its marks ✓ ○ ✗ !, with /evidence",
                  "and /check NAME (a check's log, paged)"}}},
       .first = {{sdk::kValidator, 1}},
       .unavailable = {{n::noWorkItem}},
       .unavailableRank = 16,
       .run = checksCommand},
      {.word = "evidence",
       .menu = "its checks' evidence in full",
       .first = {{sdk::kImplementer, 5}, {sdk::kReviewer, 3}},
       .run = evidenceCommand},
      {.word = "check",
       .operands = "NAME",
       .menu = "a check's log (paged)",
       .first = {{sdk::kValidator, 2, "/check NAME"}},
       .run = checkCommand},
      {.word = "gates",
       .menu = "the integration gate: ✓ met, ✗ unmet, ○ pending, and what's next",
       .help = {{g::candidate, "/gates", {"each condition ✓ met, ✗ unmet, ○ pending, and what's next"}}},
       .first = {{sdk::kReviewer, 6}, {sdk::kValidator, 3}},
       .unavailable = {{n::noWorkItem}},
       .unavailableRank = 17,
       .run = gatesCommand},
      {.word = "synthesis",
       .operands = "[request]",
       .menu = "its independent reviews' synthesis, with the originals (evidence, not a pass); request one",
       .run = synthesisCommand},
      {.word = "criteria",
       .operands = "confirm|reopen N",
       .menu = "your word on an acceptance criterion, after its evidence",
       .help = {{g::decisions, "/criteria confirm|reopen N", {"your word on the Nth acceptance criterion"}}},
       .first = {{sdk::kDesigner, 3}},
       .unavailable = {{n::readOnlyDecision}},
       .unavailableRank = 8,
       .run = criteriaCommand},
      {.word = "design",
       .operands = "[approve]",
       .menu = "its technical design; approve it",
       .help = {{g::item, "/design", {"the technical design, when the work's risk needs one"}},
                {g::decisions, "/design approve [reason]", {"approve the design as yourself"}},
                {g::decisions, "/design N accept|reject REASON", {"triage the design's proposal N"}},
                {g::decisions, "/design N resolve|withdraw [note]", {"close the design's finding N"}}},
       .first = {{sdk::kDesigner, 2}},
       .unavailable = {{n::noWorkItem}, {n::readOnlyDecision, "/design approve"}},
       .unavailableRank = 10,
       .run = designCommand},
      {.word = "context",
       .menu = "what its agent started from, and the budget",
       .help = {{g::item, "/context", {"what its agent started from, and its token budget"}}},
       .first = {{sdk::kImplementer, 3}, {sdk::kDesigner, 4}},
       .run = contextCommand},
      {.word = "ask",
       .operands = "QUESTION",
       .menu = "ask the agent: it answers in its next message, then goes on (held or over: a chat)",
       .help = {{g::agent,
                 "/ask QUESTION",
                 {"answered in the agent's next message, then it goes on;", "a chat when it's held"}}},
       .run = askCommand},
      {.word = "guide",
       .operands = "TEXT",
       .menu = "guidance it gets when it goes on",
       .help = {{g::agent, "/guide TEXT", {"guidance it gets when it goes on"}}},
       .run = guideCommand},
      {.word = "pause",
       .menu = "pause at its next step (esc)",
       .help = {{g::controls, "/pause", {"pause the agent (Ctrl+C too)"}}},
       .first = {{sdk::kImplementer, 6}},
       .unavailable = {{n::readOnly}, {n::runOver}, {n::yours}, {n::held}, {n::waitsForAnswer}},
       .unavailableRank = 1,
       .run = pauseCommand},
      {.word = "resume",
       .operands = "[keep|discard] [guidance]",
       .menu = "go on (^r)",
       .help = {{g::controls,
                 "/resume [keep|discard] [guidance]",
                 {"go on, saying what happens to the working copy",
                  "after an emergency stop or an outside change"}}},
       .unavailable = {{n::readOnly}, {n::runOver}, {n::yours}, {n::notHeld}},
       .unavailableRank = 2,
       .run = resumeCommand},
      {.word = "takeover",
       .menu = "pause it and make its working copy yours (^t)",
       .help = {{g::controls, "/takeover", {"pause it and make you its working copy's only writer"}}},
       .first = {{sdk::kImplementer, 7}},
       .refused = {{.role = sdk::kReviewer,
                    .why = "a reviewer's session can't be taken over: reviews stay independent",
                    .inHelp = true}},
       .unavailable = {{n::readOnly}, {n::runOver}, {n::sandboxed}, {n::waitsForAnswer}},
       .unavailableRank = 3,
       .run = takeoverCommand},
      {.word = "return",
       .menu = "hand it back: your changes committed as yours (^r)",
       .help = {{g::controls, "/return", {"hand it back; your changes are committed as yours"}}},
       .refused = {{.role = sdk::kReviewer,
                    .why = "a reviewer's session can't be taken over: reviews stay independent, so there's "
                           "nothing to hand back",
                    .inHelp = true}},
       .unavailable = {{n::readOnly}, {n::runOver}, {n::notTakenOver}},
       .unavailableRank = 4,
       .run = returnCommand},
      {.word = "stop",
       .menu = "stop it at once (^x)",
       .help = {{g::emergency, "/stop", {"emergency stop: its process is killed at once"}}},
       .unavailable = {{n::readOnly}, {n::runOver}},
       .unavailableRank = 6,
       .run = stopCommand},
      {.word = "cancel",
       .menu = "end its run",
       .help = {{g::controls, "/cancel", {"end its run"}}},
       .unavailable = {{n::readOnly}, {n::runOver}},
       .unavailableRank = 5,
       .run = cancelCommand},
      {.word = "pr",
       .menu = "open its pull request",
       .help = {{g::decisions, "/pr", {"open the candidate's pull request"}}},
       .refused = {{.role = sdk::kReviewer,
                    .why = "a reviewer's session doesn't open the change's pull request: reviews stay "
                           "independent of what they review",
                    .toImplementer = true,
                    .elsewhere = ", or vorn work pr from the shell",
                    .inHelp = true}},
       .unavailable =
           {{n::readOnlyDecision}, {n::noWorkItem}, {n::noCandidate}, {n::integrated}, {n::hasPullRequest}},
       .unavailableRank = 18,
       .run = prCommand},
      {.word = "approve",
       .operands = "[comment]",
       .menu = "approve its candidate, after what's decided and what follows",
       .help = {{g::decisions,
                 "/approve [comment]",
                 {"approve the candidate, or /reject REASON it (asked first)"}}},
       .unavailable =
           {{n::readOnlyDecision}, {n::noWorkItem}, {n::noCandidate}, {n::integrated}, {n::noPullRequest}},
       .unavailableRank = 19,
       .run = approveCommand},
      {.word = "reject",
       .operands = "REASON",
       .menu = "reject its candidate",
       .unavailable =
           {{n::readOnlyDecision}, {n::noWorkItem}, {n::noCandidate}, {n::integrated}, {n::noPullRequest}},
       .unavailableRank = 20,
       .run = rejectCommand},
      {.word = "integrate",
       .menu = "merge it, when its gate allows",
       .help = {{g::decisions, "/integrate", {"merges when the gate allows; /merge too; asked first"}}},
       .refused = {{.role = sdk::kReviewer,
                    .why = "a reviewer's session doesn't integrate the change it reviews: reviews stay "
                           "independent of what they review",
                    .toImplementer = true}},
       .unavailable = {{n::readOnlyDecision},
                       {n::noWorkItem},
                       {n::noCandidate},
                       {n::integrated},
                       {n::noPullRequest},
                       {n::automaticGate},
                       {n::gateUnmet}},
       .unavailableRank = 21,
       .run = integrateCommand},
      // /integrate under another word.
      {.word = "merge",
       .refused = {{.role = sdk::kReviewer,
                    .why =
                        "a reviewer's session doesn't merge the change it reviews: reviews stay independent "
                        "of what they review",
                    .toImplementer = true,
                    .inHelp = true}},
       .run = integrateCommand},
      {.word = "agents",
       .menu = "its runs, and the work's other sessions",
       .help = {{g::runs,
                 "/agents",
                 {"its runs and the work's sessions by role; /agent N follows",
                  "another, with its role's view, menu and controls"}}},
       .run = agentsCommand},
      {.word = "agent",
       .operands = "N",
       .menu = "follow another of the work's sessions",
       .run = agentCommand},
      {.word = "use",
       .help = {{g::runs, "/use RUN", {"sends what you type and the controls to one run"}}},
       .run = useCommand},
      {.word = "history",
       .operands = "[N]",
       .menu = "earlier events",
       .help = {{g::watch, "/history [N]", {"the N events before the earliest shown, 30 by default"}}},
       .run = historyCommand},
      {.word = "status",
       .menu = "the work's state and what's next; the session and its runs",
       .help = {{g::session, "/status", {"the work's state, the session and its runs"}}},
       .run = statusCommand},
      {.word = "verbose",
       .menu = "every tool call, or grouped (^o)",
       .help = {{g::watch, "/verbose", {"every tool call shown, or grouped again"}}},
       .run = verboseCommand},
      {.word = "help", .menu = "the commands", .run = helpCommand},
      {.word = "detach",
       .menu = "leave it running (^d)",
       .help = {{g::leave, "/detach", {"leave it running (Ctrl+D too)"}}},
       .run = detachCommand},
      // /detach under other words.
      {.word = "exit", .run = detachCommand},
      {.word = "quit", .run = detachCommand},
  };
  return rows;
}

// Matches the exact word, case included, and gives null when there is none. The result points into
// rows, so a caller passing its own vector must keep it alive and unchanged while using the row.
const slashRow* slashRowOf(std::string_view word, const std::vector<slashRow>& rows) {
  for (const auto& row : rows)
    if (row.word == word) return &row;
  return nullptr;
}

const std::string& slashHelp() {
  // Made on the first call and kept for the life of the program, which lets the function return a
  // reference. It can be cached because the table it comes from is constant.
  static const std::string help = slashHelp(slashRows());
  return help;
}

// Gathers the help lines of all rows, orders them by group and lays them out in two columns. Rows
// without help add nothing. An entry must have at least one line of text, since the first is read
// without a check.
std::string slashHelp(const std::vector<slashRow>& rows) {
  constexpr size_t kColumn = 19;
  // Holds pointers into rows and not copies; they are used only within this call, while rows is
  // alive.
  std::vector<const helpEntry*> entries;
  for (const auto& row : rows)
    for (const auto& e : row.help) entries.push_back(&e);
  // The sort must be stable, because the comparison sees just the group and the rows' order has to
  // survive within it. Groups rank by their place in the enum: /cancel comes out before /stop
  // although its row stands later, since controls precede emergency.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const helpEntry* x, const helpEntry* y) { return x->group < y->group; });
  std::string out =
      "What you type guides the agent, or answers its question when it waits for one.\n"
      "When it's held, or over on a person's machine, what you type is a chat: it answers\n"
      "read-only from its working copy, and remembers it when it goes on.\n";
  for (const helpEntry* e : entries) {
    std::string cmd(e->shown);
    // Counts characters and not bytes, so a command with non-ASCII text still lines up. "/pause"
    // is padded to 19 columns; a command of 19 or more gets three blanks instead, so it doesn't
    // run into its text.
    cmd = base::runeCount(cmd) < kColumn ? base::padRight(cmd, kColumn) : cmd + "   ";
    out += "  " + cmd + std::string(e->text.front()) + "\n";
    // Starts at 1 because the first line already stands beside the command. The indent of 21 is
    // the 2 leading blanks plus the column of 19, which puts continuations under the first line's
    // text.
    for (size_t i = 1; i < e->text.size(); ++i)
      out += std::string(kColumn + 2, ' ') + std::string(e->text[i]) + "\n";
  }
  return out;
}

// A role's refusal and an unknown word are both printed as errors and leave the loop running.
// Whatever the command, the result is nullopt unless its function returns an end.
std::optional<loopEnd> slashCommand(loopControl& loop, std::string_view line, const slashTools* tools) {
  // Comes first so that tool activity gathered so far is printed above the command's output and
  // not after it.
  loop.flushTools();
  // Drops the "/", so the line must not be empty: remove_prefix on an empty view is undefined.
  line.remove_prefix(1);
  size_t blank = line.find_first_of(" \t");
  // The word ends at the first space or tab: "/diff  a.cpp" gives "diff" and "a.cpp". A lone "/"
  // gives an empty word, which matches no row and ends in the error for unknown commands. The
  // argument is a string local to this call, and slashCall only views it, so a run function must
  // copy what it wants to keep.
  const std::string name(line.substr(0, blank));
  const std::string argument(blank == std::string_view::npos ? "" : base::trimSpace(line.substr(blank + 1)));
  // Asked before the row is looked up, so a refused command's function never starts and asks no
  // question of the person.
  if (std::string why = refusal(loop.view().role(), name, implementerSession(loop)); !why.empty()) {
    loop.printError(base::format("/%s: %s", name, why));
    loop.liveRefresh();
    return std::nullopt;
  }
  // Declared outside the if because tools may point to it until the command has returned. Its
  // functions hold loop by reference, which is fine for that span.
  slashTools own;
  if (!tools) {
    own.page = [&loop](std::string_view text) { page(loop, text); };
    own.confirm = [&loop](std::string_view question) { return confirm(loop, question); };
    tools = &own;
  }
  if (const slashRow* row = slashRowOf(name)) {
    // An end is passed on at once, without the refresh that the other ways out make, since the
    // loop is about to finish.
    if (auto end = row->run(loop, slashCall{argument, *tools})) return end;
  } else {
    loop.printError(base::format("no /%s; /help lists the commands", name));
  }
  loop.liveRefresh();
  return std::nullopt;
}

}  // namespace vorn::session
