#include "session/steer.h"

#include <utility>

#include "base/decimal.h"
#include "base/format.h"
#include "base/select.h"
#include "base/text.h"
#include "devcli/answer.h"
#include "devcli/key_owner.h"
#include "session/commands.h"
#include "session/slash.h"
#include "session/views.h"

namespace vorn::session {

namespace {

bool isYes(std::string_view answer) {
  answer = base::trimSpace(answer);
  return answer == "y" || answer == "Y";
}

// Guidance, a question to the agent, or a chat with a held local run.
void guide(loopControl& loop, const std::string& text) {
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

}  // namespace

namespace {

// A key too soon after the question showed to be its answer: the person is told, and can
// answer again.
void notReadYet(loopControl& loop) {
  loop.line(
      "Vorn> Not answered: the question showed less than a second before. Answer again if you meant it.");
}

// The answer meant for a confirmation is not the agent's.
void heldBack(loopControl& loop, const std::string& text) {
  loop.printError(loop.justAnswered() == loopControl::promptClosed::interrupted
                      ? base::format("%q was not sent: the question before it was interrupted, and "
                                     "nothing was done; ask it again",
                                     text)
                      : base::format("%q was not sent: the question before it was already answered", text));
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
  if (auto r = send(loop, "take_over")) showResult(loop, "take_over", *r);
}

void handBack(loopControl& loop) {
  if (auto r = send(loop, "return_control")) showResult(loop, "return_control", *r);
}

void showResult(loopControl& loop, std::string_view op, const base::JsonRaw& result) {
  if (op == "take_over") {
    sdk::Run run;
    if (base::jsonDecode(result.text(), run)) run = sdk::Run();  // what cannot be read stays empty
    loop.flushTools();
    loop.views().takeover(run);
  } else if (op == "return_control") {
    loop.line(
        "Vorn> Handing back: the agent's machine commits your changes as yours, then the agent goes on.");
  } else if (op == "answer") {
    loop.statusRefresh();
  }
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
  auto [answer, interrupted, ended, escaped, early, said] = loop.ask(base::format("%s [y/N] ", question));
  if (ended) return false;
  // Said out loud: after a silent ^C or Esc the person would type the answer meant for the
  // prompt, and it would go to the agent.
  if (interrupted) {
    loop.print("\n");
    loop.line("Vorn> Interrupted: that's a no, and nothing was sent.");
    return false;
  }
  if (escaped) {
    loop.print("\n");
    loop.line("Vorn> Esc: that's a no, and nothing was sent.");
    return false;
  }
  // Without the live console nothing ended the prompt's line: no answer was typed.
  if (!answer && !loop.rich()) loop.print("\n");
  if (!answer) return false;
  return isYes(*answer);
}

const std::vector<keyHelpRow>& keyHelpRows() {
  static const std::vector<keyHelpRow> rows = {
      {"esc", "pause the agent at its next step (or clear what you typed)", 0, devcli::ActionPause},
      {"^t", "take over its working copy", 0, devcli::ActionTakeOver},
      {"^r", "resume, or hand it back", 46, devcli::ActionResume},
      {"^x", "stop it at once (cancel when held)", 0, devcli::ActionStop},
      {"^o", "every tool call, or grouped", 47, devcli::ActionVerbose},
      {"enter", "send: guidance, or your answer"},
      {"\\ then enter, ^j: a new line", "", 47},
      {"/ask Q", "ask the agent: it answers in its next message, then goes on"},
      {"↑ ↓", "your earlier messages; a question's options; the / menu"},
      {"1-9", "pick a question's option"},
      {"tab", "the work's other sessions", 48},
      {"/", "commands, as you type"},
      {"^c", "clear, or pause; twice: leave", 48},
      {"^d", "leave it running"},
      {"?", "these keys", 48, devcli::ActionKeys},
  };
  return rows;
}

std::string keysHelp(const std::vector<keyHelpRow>& rows) {
  std::string out = "Keys\n", line;
  for (const keyHelpRow& r : rows) {
    if (r.at == 0) {
      if (!line.empty()) out += line + "\n";
      line = "  " + base::padRight(r.keys, 10) + std::string(r.does);
      continue;
    }
    line = base::padRight(line, static_cast<size_t>(r.at));
    line += r.does.empty() ? std::string(r.keys) : base::padRight(r.keys, 2) + "  " + std::string(r.does);
  }
  if (!line.empty()) out += line + "\n";
  return out;
}

const std::string& keysHelp() {
  static const std::string text = keysHelp(keyHelpRows());
  return text;
}

std::optional<loopEnd> sessionSteering::line(loopControl& loop, const std::string& text) {
  return submitted(loop, devcli::typedLine{text, std::nullopt, std::nullopt});
}

std::optional<loopEnd> sessionSteering::submitted(loopControl& loop, const devcli::typedLine& l) {
  return does(loop, devcli::keyDoesIn(loop.keyStates(), l.picked ? *l.picked : devcli::lineKind(l.text)), l);
}

std::optional<loopEnd> sessionSteering::does(loopControl& loop, devcli::keyDoes does,
                                             const devcli::typedLine& l) {
  using devcli::keyDoes;
  const std::string& text = l.text;
  const sdk::HumanRequest* q = openQuestion(loop);
  switch (does) {
    case keyDoes::nextPage:
      loop.nextPage();
      break;
    case keyDoes::stopPaging:
      loop.stopPaging();
      break;
    case keyDoes::heldBack:
      heldBack(loop, text);
      break;
    case keyDoes::slash:
      return slashCommand(loop, text);
    case keyDoes::guide:
      // Begun at the agent's question, which closed before it was taken: it was its answer.
      if (l.question.value_or(0) != 0 && !q) {
        typedAtClosedQuestion(loop, l);
        break;
      }
      guide(loop, text);
      break;
    case keyDoes::answer:
      if (!q) break;
      answerLine(loop, l, *q);
      return std::nullopt;
    case keyDoes::pickOption:
    case keyDoes::pickHighlighted:
      if (l.afterPage) {
        loop.line(
            "Vorn> Not answered: an Enter right after the last page picks no option. Press it again in a "
            "moment to pick one.");
        return std::nullopt;
      }
      if (text.empty()) return std::nullopt;
      pick(loop, l, q);
      break;
    default:
      // An option picked from a question that is no longer open.
      if (!l.picked || text.empty()) return std::nullopt;
      pick(loop, l, q);
      break;
  }
  loop.liveRefresh();
  return std::nullopt;
}

bool sessionSteering::answeredAlready(loopControl& loop, std::int64_t request, std::string_view said,
                                      const sdk::HumanRequest* q) {
  auto it = answered_.find({loop.view().followed(), request});
  if (it == answered_.end()) return false;
  // Opened again since: this is another asking of it.
  if (it->second.opened != loop.timesAsked(request)) {
    answered_.erase(it);
    return false;
  }
  // The answer again is its echo; another line was meant otherwise, and does not go out.
  const std::string& given = it->second.answer;
  const std::string_view line = base::trimSpace(said);
  bool echo = base::equalFold(line, given);
  if (!echo && q && q->ID == request)
    if (auto a = devcli::Answer(*q, std::string(line)); a.ok() && *a == given) echo = true;
  if (!echo)
    loop.printError(base::format("%q was not sent: the question it was typed at was already answered", line));
  loop.line("Vorn> You answered: " + given);
  return true;
}

void sessionSteering::answerLine(loopControl& loop, const devcli::typedLine& l, const sdk::HumanRequest& q) {
  // Typed while a confirmation showed (a line taken at one is its answer), it was meant for
  // that confirmation, which a line before it answered: the question under it showed, but
  // the person was answering something else.
  if (l.confirmation.value_or(0) != 0) {
    heldBack(loop, l.text);
    return;
  }
  // Begun before the question showed, the line is what it was begun as; begun at another
  // question, it was that one's answer, never this one's.
  if (l.question && (*l.question != q.ID || (l.asked != 0 && l.asked != loop.timesAsked(q.ID)))) {
    if (*l.question == 0) {
      guide(loop, l.text);
    } else {
      typedAtClosedQuestion(loop, l);
    }
  } else if (!answeredAlready(loop, q.ID, l.text, &q)) {
    // Sent sooner after the question showed than anyone reads one: meant for what showed
    // before it.
    if (l.tooSoon) return notReadYet(loop);
    auto answer = devcli::Answer(q, l.text);
    if (!answer.ok()) {
      loop.printError(answer.error());
      return;
    }
    sendAnswer(loop, q, std::move(answer).value());
  }
  loop.liveRefresh();
}

void sessionSteering::typedAtClosedQuestion(loopControl& loop, const devcli::typedLine& l) {
  // Answered already, it is that answer's echo.
  if (answeredAlready(loop, *l.question, l.text)) return;
  loop.printError(base::format("%q was not sent: the question it was typed at is no longer open", l.text));
}

void sessionSteering::pick(loopControl& loop, const devcli::typedLine& l, const sdk::HumanRequest* q) {
  if (l.text.empty()) return;
  const std::int64_t from = l.question.value_or(q ? q->ID : 0);
  if (answeredAlready(loop, from, l.text, q)) return;
  // An option of the question the console showed, and of no other: one that closed or was
  // replaced meanwhile (while a command waited) takes no answer, said.
  if (!q || q->ID != from || (l.asked != 0 && l.asked != loop.timesAsked(from))) {
    loop.printError(
        base::format("%q was not sent: the question it was picked from is no longer open", l.text));
    return;
  }
  if (l.tooSoon) return notReadYet(loop);
  auto answer = devcli::Answer(*q, l.text);
  if (!answer.ok()) {
    loop.printError(answer.error());
    return;
  }
  sendAnswer(loop, *q, std::move(answer).value());
}

void sessionSteering::sendAnswer(loopControl& loop, const sdk::HumanRequest& q, std::string answer) {
  // The session record q lives in may be replaced while the answer waits (a refresh, a
  // ready message): what is needed of it is taken first.
  const std::int64_t request = q.ID;
  sdk::Command cmd;
  cmd.Op = "answer";
  cmd.Request = request;
  cmd.Answer = answer;
  if (!send(loop, std::move(cmd))) return;
  answered_[{loop.view().followed(), request}] = {std::move(answer), loop.timesAsked(request)};
  loop.statusRefresh();
}

std::optional<loopEnd> sessionSteering::key(loopControl& loop, const devcli::keyAct& act) {
  loop.flushTools();
  std::optional<sdk::Run> run;
  if (const sdk::Run* r = loop.view().currentRun()) run = *r;
  switch (act.act) {
    case devcli::ActionPause:
      if (run && run->State == sdk::kRunningState && !run->Pausing) send(loop, "pause");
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
      if (run->State == sdk::kHeldState) {
        if (confirm(loop, "Cancel the agent's run? It ends, with the runs it started.")) send(loop, "cancel");
      } else if (confirm(loop,
                         "Stop the agent now? Its process is killed at once; its working copy is kept for "
                         "you.")) {
        send(loop, "emergency_stop");
      }
      break;
    case devcli::ActionResume:
      if (!run || run->State != sdk::kHeldState) break;
      if (run->Hold == sdk::kTakeoverHold) {
        handBack(loop);
      } else if (sdk::heldForWorkingCopy(*run)) {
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
