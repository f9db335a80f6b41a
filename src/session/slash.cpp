#include "session/slash.h"

#include "base/format.h"
#include "base/report.h"
#include "base/text.h"
#include "sdk/attach.h"
#include "session/commands.h"
#include "session/panels.h"
#include "session/session_command.h"
#include "session/slash_work.h"
#include "session/steer.h"
#include "session/views.h"
#include "workstate/state_text.h"
#include "workstate/state_text_next.h"
#include "workstate/workstate.h"

namespace vorn::session {

namespace {

void printErr(attachLoop& loop, std::string_view text) {
  loop.printer.Flush();
  (void)base::reportError(*loop.err, base::Error(std::string(text)));
}

void print(attachLoop& loop, std::string_view text) {
  loop.printer.Flush();
  (void)loop.out->write(text);
}

bool workItem(const attachLoop& loop) {
  auto g = loop.grant();
  return g && g->Work > 0;
}

std::int64_t implementerSession(const attachLoop& loop) {
  if (!loop.state) return 0;
  for (const auto& s : loop.state->Sessions)
    if (s.Role == "implementer") return s.ID;
  return 0;
}

// The work state fetched again; it replaces the loop's. False when none was had.
bool refetchState(attachLoop& loop) {
  auto g = loop.grant();
  if (!g || g->Work <= 0) return false;
  auto st = loop.io_.bounded(loop.ctx, [&](const base::Context& wctx) {
    return workstate::fetchWorkState(wctx, loop.c, g->Org, g->Repository, std::to_string(g->Work));
  });
  if (!st.ok() || !*st) return false;
  loop.state = std::move(**st);
  return true;
}

void ask(attachLoop& loop, const std::string& question) {
  if (question.empty()) {
    printErr(loop, "/ask QUESTION: the agent answers it in its next message, then goes on");
    return;
  }
  sdk::Command cmd;
  const sdk::Run* run = loop.currentRun();
  if (chatting(loop)) {
    cmd.Op = "chat";
    cmd.Body = question;
  } else if (run && run->State == "running") {
    cmd.Op = "guide";
    cmd.Body = std::string(kQuestionPreface) + question;
  } else {
    printErr(loop, "the agent isn't running, so it can't answer now: resume it first (^r)");
    return;
  }
  send(loop, std::move(cmd));
}

void status(attachLoop& loop) {
  loop.statusRefresh();
  refetchState(loop);
  if (loop.state) {
    const workstate::styleFn paint(loop.paint());
    print(loop, workstate::stateBlock(*loop.state, loop.rich(), paint));
    const workstate::Session* mine = nullptr;
    for (const auto& s : loop.state->Sessions) {
      if (s.ID == loop.followed) {
        mine = &s;
        break;
      }
    }
    auto g = loop.grant();
    auto extras = loop.io_.bounded(loop.ctx, [&](const base::Context& wctx) {
      return roleExtrasFor(wctx, loop.c, g ? &*g : nullptr, loop.role, loop.followed);
    });
    rolePanel panel = roleView(loop.role, &*loop.state, mine, extras.changes, extras.context);
    if (!panel.Nothing) print(loop, "\n" + viewText(panel, paint));
    print(loop, "\nThe session:\n");
  }
  loop.views.status(loop.session ? &*loop.session : nullptr, loop.state ? &*loop.state : nullptr, loop.role);
}

void agents(attachLoop& loop) {
  loop.statusRefresh();
  loop.printer.Flush();
  loop.views.agents(loop.session ? &*loop.session : nullptr, loop.useRun);
  if (loop.state && loop.state->Sessions.size() > 1) {
    print(loop, focusText(*loop.state, loop.followed));
    return;
  }
  auto g = loop.grant();
  if (!g || g->Work <= 0) return;
  auto rows =
      loop.io_.bounded(loop.ctx, [&](const base::Context& wctx) { return workSessions(wctx, loop.c, *g); });
  if (!rows.ok() || rows->size() <= 1) return;
  std::string text = "The work's sessions (/agent N follows another):\n";
  for (const auto& r : *rows) {
    std::string_view action = r.Action;
    if (base::hasPrefix(action, "code.")) action.remove_prefix(5);
    text += base::format("%s%d · %s · %s\n", r.ID == loop.followed ? "* " : "  ", r.ID, action,
                         base::spaced(r.State));
  }
  print(loop, text);
}

std::optional<loopEnd> agent(attachLoop& loop, std::string_view argument) {
  auto n = decimalInt(argument);
  auto g = loop.grant();
  if (!n || !g || g->Work == 0) {
    printErr(loop, "/agent N: one of the work's sessions (/agents lists them)");
    return std::nullopt;
  }
  auto rows =
      loop.io_.bounded(loop.ctx, [&](const base::Context& wctx) { return workSessions(wctx, loop.c, *g); });
  if (!rows.ok()) {
    loop.requestError(rows.error());
    return std::nullopt;
  }
  bool found = false;
  for (const auto& r : *rows) found = found || r.ID == *n;
  if (!found) {
    printErr(loop, base::format("session %d isn't this work's (/agents lists them)", *n));
  } else if (*n == loop.followed) {
    loop.line("Vorn> You're following it already.");
  } else {
    loop.printer.Flush();
    loop.flush();
    return loopEnd{0, *n};
  }
  return std::nullopt;
}

void historyCommand(attachLoop& loop, std::string_view argument) {
  std::int64_t n = 30;
  if (!argument.empty()) {
    auto v = decimalInt(argument);
    if (!v || *v < 1) {
      printErr(loop, "/history [N] (how many earlier events)");
      return;
    }
    n = *v;
  }
  if (loop.replayStart == 0) {
    loop.line("Vorn> That's the whole session.");
    return;
  }
  std::int64_t from = loop.replayStart > n ? loop.replayStart - n : 0;
  loop.printer.Flush();
  if (auto e = history(loop.ctx, loop.io_, loop.hooks.open, loop.request, loop.c.server, from,
                       loop.replayStart, loop.adapter, loop.verboseFlag, *loop.out)) {
    loop.commandError(e);
    return;
  }
  loop.replayStart = from;
}

void help(attachLoop& loop) {
  std::string text = slashHelp();
  text += roleHelp(loop.role);
  if (loop.state) {
    auto next = workstate::nextActionLines(*loop.state);
    if (!next.empty()) {
      text += "\nThe work's next steps now:\n";
      for (const auto& l : next) text += "  " + l + "\n";
    }
  }
  auto missing =
      unavailable(loop.mayAct, loop.currentRun(), workItem(loop), loop.state ? &*loop.state : nullptr);
  if (!missing.empty()) {
    text += "\nNot available now:\n";
    for (const auto& l : missing) text += "  " + l + "\n";
  }
  print(loop, text);
}

// The session's own commands; none when name is not one of them.
std::optional<std::optional<loopEnd>> own(attachLoop& loop, std::string_view name,
                                          const std::string& argument) {
  using done = std::optional<std::optional<loopEnd>>;
  const done handled = std::optional<loopEnd>();
  if (name == "ask") {
    ask(loop, argument);
  } else if (name == "guide") {
    if (argument.empty()) {
      printErr(loop, "/guide TEXT: guidance the agent gets when it goes on");
    } else {
      sdk::Command cmd;
      cmd.Op = "guide";
      cmd.Body = argument;
      send(loop, std::move(cmd));
    }
  } else if (name == "use") {
    if (auto n = decimalInt(argument)) {
      loop.useRun = *n;
      loop.line(base::format("Vorn> Your guidance and controls now go to run %d.", *n));
    } else {
      printErr(loop, "/use RUN (a run's id; /agents lists them)");
    }
  } else if (name == "pause") {
    send(loop, "pause");
  } else if (name == "resume") {
    auto [choice, guidance] = splitWorkspace(argument);
    sdk::Command cmd;
    cmd.Op = "resume";
    cmd.Workspace = std::move(choice);
    cmd.Body = std::move(guidance);
    send(loop, std::move(cmd));
  } else if (name == "takeover") {
    takeOver(loop);
  } else if (name == "return") {
    handBack(loop);
  } else if (name == "cancel") {
    if (confirm(loop, "Cancel the agent's run? It ends, with the runs it started.")) send(loop, "cancel");
  } else if (name == "stop") {
    if (confirm(loop, "Stop the agent now? Its process is killed at once; its working copy is kept for you."))
      send(loop, "emergency_stop");
  } else if (name == "status") {
    status(loop);
  } else if (name == "agents") {
    agents(loop);
  } else if (name == "agent") {
    return done(agent(loop, argument));
  } else if (name == "history") {
    historyCommand(loop, argument);
  } else if (name == "verbose") {
    loop.printer.verbose = !loop.printer.verbose;
    loop.line(loop.printer.verbose ? "Vorn> Every tool call is shown; /verbose again groups them."
                                   : "Vorn> Tool activity is grouped; /verbose shows every call.");
  } else if (name == "detach" || name == "exit" || name == "quit") {
    loop.line("Detached.");
    return done(loopEnd{});
  } else if (name == "help") {
    help(loop);
  } else {
    return std::nullopt;
  }
  return handled;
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

std::optional<loopEnd> slashCommand(attachLoop& loop, std::string_view line) {
  loop.printer.Flush();
  line.remove_prefix(1);
  size_t blank = line.find_first_of(" \t");
  const std::string name(line.substr(0, blank));
  const std::string argument(blank == std::string_view::npos ? "" : base::trimSpace(line.substr(blank + 1)));
  if (std::string why = refusal(loop.role, name, implementerSession(loop)); !why.empty()) {
    printErr(loop, base::format("/%s: %s", name, why));
    loop.liveRefresh();
    return std::nullopt;
  }
  if (auto r = own(loop, name, argument)) {
    if (*r) return *r;
  } else {
    slashTools tools;
    tools.page = [&loop](std::string_view text) { page(loop, text); };
    tools.confirm = [&loop](std::string_view question) { return confirm(loop, question); };
    if (!workSlash(loop, tools, name, argument))
      printErr(loop, base::format("no /%s; /help lists the commands", name));
  }
  loop.liveRefresh();
  return std::nullopt;
}

base::Error history(const base::Context& ctx, attachIO& io, const attachOpener& open,
                    const grantRequest& grant, std::string_view server, std::int64_t from, std::int64_t to,
                    const devcli::Adapter& adapter, bool verbose, base::Writer& out) {
  // An interrupt cuts the whole replay short, between two waits as well as during one.
  return io.interruptible(ctx, [&](const base::Context& hctx) -> base::Error {
    auto bounded = [&](auto&& f) {
      auto [wctx, cancel] = base::withTimeout(hctx, kServerWait);
      auto r = f(wctx);
      cancel();
      return r;
    };
    auto a = bounded([&](const base::Context& wctx) {
      sdk::AttachOptions o;
      o.Grant = grant;
      o.After = from;
      o.Stay = false;
      o.Server = std::string(server);
      return openAttachment(wctx, open, std::move(o));
    });
    if (!a.ok()) return a.error();
    sdk::sessionAttachment& att = **a;
    devcli::Adapter replay;
    replay.Me = adapter.Me;
    replay.People = adapter.People;
    replay.Workspace = adapter.Workspace;
    devcli::Lines printer;
    printer.out = &out;
    printer.verbose = verbose;
    (void)base::fprintf(out, "── events %d to %d ──\n", from + 1, to);
    for (;;) {
      auto m = bounded([&](const base::Context& wctx) { return att.Next(wctx); });
      if (!m.ok()) {
        printer.Flush();
        (void)att.Close();
        return m.error();
      }
      if (m->Type == "ended" || (m->Type == "event" && m->Seq > to)) break;
      for (const auto& item : replay.Adapt(*m)) printer.Item(item);
      if (m->Type == "event" && m->Seq == to) break;
    }
    printer.Flush();
    (void)out.write("── now ──\n");
    (void)att.Close();
    return {};
  });
}

}  // namespace vorn::session
