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

bool workItem(const attachLoop& loop) {
  auto g = loop.grant();
  return g && g->Work > 0;
}

std::int64_t implementerSession(const attachLoop& loop) {
  if (!loop.workState()) return 0;
  for (const auto& s : loop.workState()->Sessions)
    if (s.Role == "implementer") return s.ID;
  return 0;
}

void ask(attachLoop& loop, const std::string& question) {
  if (question.empty()) {
    loop.printError("/ask QUESTION: the agent answers it in its next message, then goes on");
    return;
  }
  sdk::Command cmd;
  const sdk::Run* run = loop.currentRun();
  if (loop.mayChat()) {
    cmd.Op = "chat";
    cmd.Body = question;
  } else if (run && run->State == "running") {
    cmd.Op = "guide";
    cmd.Body = std::string(kQuestionPreface) + question;
  } else {
    loop.printError("the agent isn't running, so it can't answer now: resume it first (^r)");
    return;
  }
  send(loop, std::move(cmd));
}

std::optional<loopEnd> status(attachLoop& loop, const slashCall&) {
  loop.statusRefresh();
  if (auto g = loop.grant(); g && g->Work > 0) (void)loop.refetchWorkState(*g);
  if (loop.workState()) {
    const workstate::styleFn paint(loop.paint());
    loop.print(workstate::stateBlock(*loop.workState(), loop.rich(), paint));
    const workstate::Session* mine = nullptr;
    for (const auto& s : loop.workState()->Sessions) {
      if (s.ID == loop.followed()) {
        mine = &s;
        break;
      }
    }
    auto g = loop.grant();
    auto extras = loop.bounded([&](const base::Context& wctx) {
      return roleExtrasFor(wctx, loop.client(), g ? &*g : nullptr, loop.role(), loop.followed());
    });
    rolePanel panel = roleView(loop.role(), loop.workState(), mine, extras.changes, extras.context);
    if (!panel.Nothing) loop.print("\n" + viewText(panel, paint));
    loop.print("\nThe session:\n");
  }
  loop.views().status(loop.session(), loop.workState(), loop.role());
  return std::nullopt;
}

std::optional<loopEnd> agents(attachLoop& loop, const slashCall&) {
  loop.statusRefresh();
  loop.flushTools();
  loop.views().agents(loop.session(), loop.usedRun());
  if (loop.workState() && loop.workState()->Sessions.size() > 1) {
    loop.print(focusText(*loop.workState(), loop.followed()));
    return std::nullopt;
  }
  auto g = loop.grant();
  if (!g || g->Work <= 0) return std::nullopt;
  auto rows = loop.bounded([&](const base::Context& wctx) { return workSessions(wctx, loop.client(), *g); });
  if (!rows.ok() || rows->size() <= 1) return std::nullopt;
  std::string text = "The work's sessions (/agent N follows another):\n";
  for (const auto& r : *rows) {
    std::string_view action = r.Action;
    if (base::hasPrefix(action, "code.")) action.remove_prefix(5);
    text += base::format("%s%d · %s · %s\n", r.ID == loop.followed() ? "* " : "  ", r.ID, action,
                         base::spaced(r.State));
  }
  loop.print(text);
  return std::nullopt;
}

std::optional<loopEnd> agent(attachLoop& loop, const slashCall& call) {
  auto n = base::parseDecimal(call.argument);
  auto g = loop.grant();
  if (!n || !g || g->Work == 0) {
    loop.printError("/agent N: one of the work's sessions (/agents lists them)");
    return std::nullopt;
  }
  auto rows = loop.bounded([&](const base::Context& wctx) { return workSessions(wctx, loop.client(), *g); });
  if (!rows.ok()) {
    loop.requestError(rows.error());
    return std::nullopt;
  }
  bool found = false;
  for (const auto& r : *rows) found = found || r.ID == *n;
  if (!found) {
    loop.printError(base::format("session %d isn't this work's (/agents lists them)", *n));
  } else if (*n == loop.followed()) {
    loop.line("Vorn> You're following it already.");
  } else {
    loop.flushTools();
    loop.flush();
    return loopEnd{0, *n};
  }
  return std::nullopt;
}

std::optional<loopEnd> showHistory(attachLoop& loop, const slashCall& call) {
  std::int64_t n = 30;
  if (!call.argument.empty()) {
    auto v = base::parseDecimal(call.argument);
    if (!v || *v < 1) {
      loop.printError("/history [N] (how many earlier events)");
      return std::nullopt;
    }
    n = *v;
  }
  if (loop.replayStart() == 0) {
    loop.line("Vorn> That's the whole session.");
    return std::nullopt;
  }
  std::int64_t from = loop.replayStart() > n ? loop.replayStart() - n : 0;
  if (auto e = loop.replayHistory(from)) {
    loop.commandError(e);
  }
  return std::nullopt;
}

std::optional<loopEnd> help(attachLoop& loop, const slashCall&) {
  std::string text = slashHelp();
  text += roleHelp(loop.role());
  if (loop.workState()) {
    auto next = workstate::nextActionLines(*loop.workState());
    if (!next.empty()) {
      text += "\nThe work's next steps now:\n";
      for (const auto& l : next) text += "  " + l + "\n";
    }
  }
  auto missing = unavailable(loop.mayAct(), loop.currentRun(), workItem(loop), loop.workState());
  if (!missing.empty()) {
    text += "\nNot available now:\n";
    for (const auto& l : missing) text += "  " + l + "\n";
  }
  loop.print(text);
  return std::nullopt;
}

std::optional<loopEnd> askCommand(attachLoop& loop, const slashCall& call) {
  ask(loop, std::string(call.argument));
  return std::nullopt;
}

std::optional<loopEnd> guideCommand(attachLoop& loop, const slashCall& call) {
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

std::optional<loopEnd> useCommand(attachLoop& loop, const slashCall& call) {
  if (auto n = base::parseDecimal(call.argument)) {
    loop.useRun(*n);
    loop.line(base::format("Vorn> Your guidance and controls now go to run %d.", *n));
  } else {
    loop.printError("/use RUN (a run's id; /agents lists them)");
  }
  return std::nullopt;
}

std::optional<loopEnd> pauseCommand(attachLoop& loop, const slashCall&) {
  send(loop, "pause");
  return std::nullopt;
}

std::optional<loopEnd> resumeCommand(attachLoop& loop, const slashCall& call) {
  auto [choice, guidance] = splitWorkspace(call.argument);
  sdk::Command cmd;
  cmd.Op = "resume";
  cmd.Workspace = std::move(choice);
  cmd.Body = std::move(guidance);
  send(loop, std::move(cmd));
  return std::nullopt;
}

std::optional<loopEnd> takeoverCommand(attachLoop& loop, const slashCall&) {
  takeOver(loop);
  return std::nullopt;
}

std::optional<loopEnd> returnCommand(attachLoop& loop, const slashCall&) {
  handBack(loop);
  return std::nullopt;
}

std::optional<loopEnd> cancelCommand(attachLoop& loop, const slashCall& call) {
  if (call.tools.confirm("Cancel the agent's run? It ends, with the runs it started.")) send(loop, "cancel");
  return std::nullopt;
}

std::optional<loopEnd> stopCommand(attachLoop& loop, const slashCall& call) {
  if (call.tools.confirm(
          "Stop the agent now? Its process is killed at once; its working copy is kept for you."))
    send(loop, "emergency_stop");
  return std::nullopt;
}

std::optional<loopEnd> verboseCommand(attachLoop& loop, const slashCall&) {
  loop.line(loop.toggleVerbose() ? "Vorn> Every tool call is shown; /verbose again groups them."
                                 : "Vorn> Tool activity is grouped; /verbose shows every call.");
  return std::nullopt;
}

std::optional<loopEnd> detachCommand(attachLoop& loop, const slashCall&) {
  loop.line("Detached.");
  return loopEnd{};
}

std::string makeHelp() {
  constexpr size_t kColumn = 19;
  std::vector<const helpEntry*> entries;
  for (const auto& row : slashRows())
    for (const auto& e : row.help) entries.push_back(&e);
  std::sort(entries.begin(), entries.end(),
            [](const helpEntry* x, const helpEntry* y) { return x->place < y->place; });
  std::string out =
      "What you type guides the agent, or answers its question when it waits for one.\n"
      "When it's held, or over on a person's machine, what you type is a chat: it answers\n"
      "read-only from its working copy, and remembers it when it goes on.\n";
  for (const helpEntry* e : entries) {
    std::string cmd(e->shown);
    cmd = base::runeCount(cmd) < kColumn ? base::padRight(cmd, kColumn) : cmd + "   ";
    out += "  " + cmd + std::string(e->text.front()) + "\n";
    for (size_t i = 1; i < e->text.size(); ++i)
      out += std::string(kColumn + 2, ' ') + std::string(e->text[i]) + "\n";
  }
  return out;
}

}  // namespace

workspaceSplit splitWorkspace(std::string_view text) {
  size_t blank = text.find(' ');
  std::string_view first = text.substr(0, blank);
  if (first == "keep" || first == "discard") {
    std::string_view rest = blank == std::string_view::npos ? "" : text.substr(blank + 1);
    return {std::string(first), std::string(base::trimSpace(rest))};
  }
  return {"", std::string(text)};
}

// ---- the rows ----

// The menu's order is the rows' (a session without a role); /help's is each help line's
// place.
const std::vector<slashRow>& slashRows() {
  static const std::vector<slashRow> rows = {
      {"work",
       "",
       "the work item: its state, acceptance criteria, sessions",
       {{6, "/work", {"the work item, its acceptance criteria and sessions"}}},
       {},
       workPage},
      {"diff",
       "[PATH]",
       "its changes (paged)",
       {{10, "/diff [PATH]", {"their patches, or one file's (paged)"}}},
       {},
       workPage},
      {"changes",
       "",
       "the files it changed",
       {{9, "/changes", {"the files the candidate changes (paged)"}}},
       {},
       workPage},
      {"candidate",
       "",
       "its candidate: reviews, findings, checks, gate",
       {{11, "/candidate", {"the candidate and its revisions"}}},
       {},
       workPage},
      {"reviews",
       "",
       "its reviews",
       {{12, "/reviews", {"the candidate's reviews, with /findings and /finding ID"}}},
       {},
       reviewCommand},
      {"findings", "", "open findings and proposals to triage", {}, {}, reviewCommand},
      {"finding",
       "ID [DECISION]",
       "one finding; or accept|reject|needs-evidence a proposal",
       {{15, "/finding ID", {"one finding or proposal in full"}},
        {16, "/finding P-ID accept|reject REASON|needs-evidence [note]", {"triage a proposal, asked first"}},
        {17, "/finding F-ID resolve|withdraw [note]", {"close an open finding, asked first"}}},
       {},
       findingCommand},
      {"checks",
       "",
       "the checks panel: required ✓ ○ ✗ !, and what they do to the gate",
       {{13,
         "/checks",
         {"the checks panel with its marks ✓ ○ ✗ !, with /evidence",
          "and /check NAME (a check's log, paged)"}}},
       {},
       checksCommand},
      {"evidence", "", "its checks' evidence in full", {}, {}, evidenceCommand},
      {"check", "NAME", "a check's log (paged)", {}, {}, reviewCommand},
      {"gates",
       "",
       "the integration gate: ✓ met, ✗ unmet, ○ pending, and what's next",
       {{14, "/gates", {"each condition ✓ met, ✗ unmet, ○ pending, and what's next"}}},
       {},
       gatesCommand},
      {"synthesis",
       "[request]",
       "its independent reviews' synthesis, with the originals (evidence, not a pass); request one",
       {},
       {},
       synthesisCommand},
      {"criteria",
       "confirm|reopen N",
       "your word on an acceptance criterion, after its evidence",
       {{18, "/criteria confirm|reopen N", {"your word on the Nth acceptance criterion"}}},
       {},
       workDecision},
      {"design",
       "[approve]",
       "its technical design; approve it",
       {{7, "/design", {"the technical design, when the work's risk needs one"}},
        {19, "/design approve [reason]", {"approve the design as yourself"}},
        {20, "/design N accept|reject REASON", {"triage the design's proposal N"}},
        {21, "/design N resolve|withdraw [note]", {"close the design's finding N"}}},
       {},
       designCommand},
      {"context",
       "",
       "what its agent started from, and the budget",
       {{8, "/context", {"what its agent started from, and its token budget"}}},
       {},
       workPage},
      {"ask",
       "QUESTION",
       "ask the agent: it answers in its next message, then goes on (held or over: a chat)",
       {{1,
         "/ask QUESTION",
         {"answered in the agent's next message, then it goes on;", "a chat when it's held"}}},
       {},
       askCommand},
      {"guide",
       "TEXT",
       "guidance it gets when it goes on",
       {{2, "/guide TEXT", {"guidance it gets when it goes on"}}},
       {},
       guideCommand},
      {"pause",
       "",
       "pause at its next step (esc)",
       {{27, "/pause", {"pause the agent (Ctrl+C too)"}}},
       {},
       pauseCommand},
      {"resume",
       "[keep|discard] [guidance]",
       "go on (^r)",
       {{28,
         "/resume [keep|discard] [guidance]",
         {"go on, saying what happens to the working copy", "after an emergency stop or an outside change"}}},
       {},
       resumeCommand},
      {"takeover",
       "",
       "pause it and make its working copy yours (^t)",
       {{29, "/takeover", {"pause it and make you its working copy's only writer"}}},
       {{"reviewer", "a reviewer's session can't be taken over: reviews stay independent"}},
       takeoverCommand},
      {"return",
       "",
       "hand it back: your changes committed as yours (^r)",
       {{30, "/return", {"hand it back; your changes are committed as yours"}}},
       {{"reviewer",
         "a reviewer's session can't be taken over: reviews stay independent, so there's nothing to hand "
         "back"}},
       returnCommand},
      {"stop",
       "",
       "stop it at once (^x)",
       {{32, "/stop", {"emergency stop: its process is killed at once"}}},
       {},
       stopCommand},
      {"cancel", "", "end its run", {{31, "/cancel", {"end its run"}}}, {}, cancelCommand},
      {"pr",
       "",
       "open its pull request",
       {{22, "/pr", {"open the candidate's pull request"}}},
       {{"reviewer",
         "a reviewer's session doesn't open the change's pull request: reviews stay independent of what they "
         "review"}},
       workDecision},
      {"approve",
       "[comment]",
       "approve its candidate, after what's decided and what follows",
       {{23, "/approve [comment]", {"approve the candidate, or /reject REASON it (asked first)"}}},
       {},
       workDecision},
      {"reject", "REASON", "reject its candidate", {}, {}, workDecision},
      {"integrate",
       "",
       "merge it, when its gate allows",
       {{24, "/integrate", {"merges when the gate allows; /merge too; asked first"}}},
       {{"reviewer",
         "a reviewer's session doesn't integrate the change it reviews: reviews stay independent of what "
         "they "
         "review"}},
       workDecision},
      {"merge",
       "",
       "",
       {},
       {{"reviewer",
         "a reviewer's session doesn't merge the change it reviews: reviews stay independent of what they "
         "review"}},
       workDecision},
      {"agents",
       "",
       "its runs, and the work's other sessions",
       {{4,
         "/agents",
         {"its runs and the work's sessions by role; /agent N follows",
          "another, with its role's view, menu and controls"}}},
       {},
       agents},
      {"agent", "N", "follow another of the work's sessions", {}, {}, agent},
      {"use", "", "", {{5, "/use RUN", {"sends what you type and the controls to one run"}}}, {}, useCommand},
      {"history",
       "[N]",
       "earlier events",
       {{25, "/history [N]", {"the N events before the earliest shown, 30 by default"}}},
       {},
       showHistory},
      {"status",
       "",
       "the work's state and what's next; the session and its runs",
       {{3, "/status", {"the work's state, the session and its runs"}}},
       {},
       status},
      {"verbose",
       "",
       "every tool call, or grouped (^o)",
       {{26, "/verbose", {"every tool call shown, or grouped again"}}},
       {},
       verboseCommand},
      {"help", "", "the commands", {}, {}, help},
      {"detach",
       "",
       "leave it running (^d)",
       {{33, "/detach", {"leave it running (Ctrl+D too)"}}},
       {},
       detachCommand},
      {"exit", "", "", {}, {}, detachCommand},
      {"quit", "", "", {}, {}, detachCommand},
  };
  return rows;
}

const slashRow* slashRowOf(std::string_view word) {
  for (const auto& row : slashRows())
    if (row.word == word) return &row;
  return nullptr;
}

const std::string& slashHelp() {
  static const std::string help = makeHelp();
  return help;
}

std::optional<loopEnd> slashCommand(attachLoop& loop, std::string_view line, const slashTools* tools) {
  loop.flushTools();
  line.remove_prefix(1);
  size_t blank = line.find_first_of(" \t");
  const std::string name(line.substr(0, blank));
  const std::string argument(blank == std::string_view::npos ? "" : base::trimSpace(line.substr(blank + 1)));
  if (std::string why = refusal(loop.role(), name, implementerSession(loop)); !why.empty()) {
    loop.printError(base::format("/%s: %s", name, why));
    loop.liveRefresh();
    return std::nullopt;
  }
  slashTools own;
  if (!tools) {
    own.page = [&loop](std::string_view text) { page(loop, text); };
    own.confirm = [&loop](std::string_view question) { return confirm(loop, question); };
    tools = &own;
  }
  if (const slashRow* row = slashRowOf(name)) {
    if (auto end = row->run(loop, slashCall{name, argument, *tools})) return end;
  } else {
    loop.printError(base::format("no /%s; /help lists the commands", name));
  }
  loop.liveRefresh();
  return std::nullopt;
}

}  // namespace vorn::session
