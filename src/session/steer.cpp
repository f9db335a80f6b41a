#include "session/steer.h"

#include <utility>

#include "base/decimal.h"
#include "base/format.h"
#include "base/select.h"
#include "base/text.h"
#include "devcli/answer.h"
#include "session/commands.h"
#include "session/slash.h"
#include "session/views.h"

namespace vorn::session {

namespace {

bool isYes(std::string_view answer) {
  answer = base::trimSpace(answer);
  return answer == "y" || answer == "Y";
}

std::optional<loopEnd> typedText(loopControl& loop, const std::string& text) {
  if (const sdk::HumanRequest* q = openQuestion(loop)) {
    auto answer = devcli::Answer(*q, text);
    if (!answer.ok()) {
      loop.printError(answer.error());
      return std::nullopt;
    }
    sdk::Command cmd;
    cmd.Op = "answer";
    cmd.Request = q->ID;
    cmd.Answer = std::move(answer).value();
    if (send(loop, std::move(cmd))) loop.statusRefresh();
  } else {
    const bool asks = text.front() == '?';
    const std::string question = asks ? std::string(base::trimSpace(std::string_view(text).substr(1))) : "";
    sdk::Command cmd;
    if (loop.view().mayChat()) {
      cmd.Op = "chat";
      cmd.Body = question.empty() ? text : question;
    } else {
      cmd.Op = "guide";
      cmd.Body = question.empty() ? text : std::string(kQuestionPreface) + question;
    }
    send(loop, std::move(cmd));
  }
  loop.liveRefresh();
  return std::nullopt;
}

}  // namespace

const sdk::HumanRequest* openQuestion(const loopControl& loop) {
  return sdk::openRequest(loop.view().session());
}

std::optional<base::JsonRaw> send(loopControl& loop, sdk::Command cmd) {
  auto r = loop.command(std::move(cmd));
  if (!r.ok()) {
    loop.commandError(r.error());
    return std::nullopt;
  }
  return std::move(r).value();
}

std::optional<base::JsonRaw> send(loopControl& loop, std::string op) {
  sdk::Command cmd;
  cmd.Op = std::move(op);
  return send(loop, std::move(cmd));
}

void takeOver(loopControl& loop) {
  auto r = send(loop, "take_over");
  if (!r) return;
  sdk::Run run;
  if (base::jsonDecode(r->text(), run)) run = sdk::Run();  // what cannot be read stays empty
  loop.flushTools();
  loop.views().takeover(run);
}

void handBack(loopControl& loop) {
  if (send(loop, "return_control"))
    loop.line(
        "Vorn> Handing back: the agent's machine commits your changes as yours, then the agent goes on.");
}

void page(loopControl& loop, std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  std::vector<std::string> lines;
  for (;;) {
    size_t nl = text.find('\n');
    std::string_view l = text.substr(0, nl);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    lines.emplace_back(l);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  loop.pageLines(std::move(lines));
}

bool confirm(loopControl& loop, std::string_view question) {
  auto [answer, interrupted, ended] = loop.ask(base::format("%s [y/N] ", question));
  if (ended) return false;
  if (interrupted) {
    // Said out loud: after a silent ^C the person would type the answer meant for the
    // prompt, and it would go to the agent.
    loop.print("\n");
    loop.line("Vorn> Interrupted: that's a no, and nothing was sent.");
    return false;
  }
  // Without the live console nothing ended the prompt's line: no answer was typed.
  if (!answer && !loop.rich()) loop.print("\n");
  if (!answer) return false;
  return isYes(*answer);
}

const std::string& keysHelp() {
  static const std::string text =
      "Keys\n"
      "  esc       pause the agent at its next step (or clear what you typed)\n"
      "  ^t        take over its working copy        ^r  resume, or hand it back\n"
      "  ^x        stop it at once (cancel when held) ^o  every tool call, or grouped\n"
      "  enter     send: guidance, or your answer     \\ then enter, ^j: a new line\n"
      "  /ask Q    ask the agent: it answers in its next message, then goes on\n"
      "  ↑ ↓       your earlier messages; a question's options; the / menu\n"
      "  1-9       pick a question's option            tab  the work's other sessions\n"
      "  /         commands, as you type               ^c  clear, or pause; twice: leave\n"
      "  ^d        leave it running                    ?   these keys\n";
  return text;
}

std::optional<loopEnd> sessionSteering::line(loopControl& loop, const std::string& text) {
  // The answer meant for a prompt an interrupt ended is not the agent's.
  if (loop.takePromptInterrupted() && isYes(text)) {
    loop.printError(
        base::format("%q was not sent: the question before it was interrupted, and "
                     "nothing was done; ask it again",
                     text));
    loop.liveRefresh();
    return std::nullopt;
  }
  if (loop.paging()) {
    if (text.empty()) {
      loop.nextPage();
      loop.liveRefresh();
      return std::nullopt;
    }
    if (text == "q") {
      loop.stopPaging();
      loop.liveRefresh();
      return std::nullopt;
    }
  }
  if (text.empty()) return std::nullopt;
  if (text.front() == '/') return slashCommand(loop, text);
  return typedText(loop, text);
}

std::optional<loopEnd> sessionSteering::key(loopControl& loop, const devcli::keyAct& act) {
  loop.flushTools();
  std::optional<sdk::Run> run;
  if (const sdk::Run* r = loop.view().currentRun()) run = *r;
  switch (act.act) {
    case devcli::ActionPause:
      if (run && run->State == "running" && !run->Pausing) send(loop, "pause");
      break;
    case devcli::ActionTakeOver:
      if (std::string why = refusal(loop.view().role(), "takeover", 0); !why.empty()) {
        loop.printError(why);
      } else {
        takeOver(loop);
      }
      break;
    case devcli::ActionStop:
      if (!run || sdk::over(run->State)) break;
      if (run->State == "held") {
        if (confirm(loop, "Cancel the agent's run? It ends, with the runs it started.")) send(loop, "cancel");
      } else if (confirm(loop,
                         "Stop the agent now? Its process is killed at once; its working copy is kept for "
                         "you.")) {
        send(loop, "emergency_stop");
      }
      break;
    case devcli::ActionResume:
      if (!run || run->State != "held") break;
      if (run->Hold == "takeover") {
        handBack(loop);
      } else if (run->Hold == "emergency_stop" || run->Hold == "reconcile" ||
                 !run->WorkspaceChanges.empty()) {
        loop.line("Vorn> Its working copy changed or it was stopped: /resume keep, or /resume discard.");
      } else {
        send(loop, "resume");
      }
      break;
    case devcli::ActionVerbose:
      loop.line(loop.toggleVerbose() ? "Vorn> Every tool call is shown; ^o again groups them."
                                     : "Vorn> Tool activity is grouped; ^o shows every call.");
      break;
    case devcli::ActionKeys:
      loop.print(keysHelp());
      break;
    case devcli::ActionFollow:
      if (auto n = base::parseDecimal(act.line); n && *n != 0 && *n != loop.view().followed()) {
        loop.flushTools();
        loop.flush();
        return loopEnd{0, *n};
      }
      break;
    default:
      break;
  }
  loop.statusRefresh();
  loop.liveRefresh();
  return std::nullopt;
}

}  // namespace vorn::session
