// What the person gives an attached session beyond leaving it: typed lines (an answer to
// the agent's open question, a chat, or guidance), the pager of long texts, the yes-or-no
// prompt, and the live console's key actions. Slash commands are slash.h's. What a line or
// key does is its row of the key table (devcli/key_owner.h) as the loop's dispatch found it;
// the keys help that "?" shows is made from rows too (keyHelpRows). Tested on fakeLoop in
// tests/session/steer_test.cpp, and through the whole loop in key_rows_test.cpp.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "devcli/adapt.h"
#include "devcli/console.h"
#include "devcli/key_owner.h"
#include "devcli/live.h"
#include "sdk/records.h"
#include "session/loop_control.h"

namespace vorn::session {

// Put before a question to a running agent.
using devcli::kQuestionPreface;

// The attach loop's steering of a session command. What a line does is the key-ownership
// table's row (devcli/key_owner.h) for the states that hold: a page waiting, a confirmation
// just answered, the agent's question open.
class sessionSteering final : public steering {
 public:
  std::optional<loopEnd> line(loopControl& loop, const std::string& line) override;
  std::optional<loopEnd> submitted(loopControl& loop, const devcli::typedLine& l) override;
  std::optional<loopEnd> does(loopControl& loop, devcli::keyDoes does, const devcli::typedLine& l) override;
  std::optional<loopEnd> key(loopControl& loop, const devcli::keyAct& act) override;

 private:
  // A question is answered once from this console while it stays open: what went out, by
  // session and request, and how many times the loop had seen the request opened then.
  using asked = std::pair<std::int64_t, std::int64_t>;
  struct given {
    std::string answer;
    std::uint64_t opened = 0;
  };
  std::map<asked, given> answered_;
  // A line typed at the agent's question l.question, taken once it is no longer open.
  void typedAtClosedQuestion(loopControl& loop, const devcli::typedLine& l);
  // A typed line to the open question q; an option a key picked from the question the
  // console showed.
  void answerLine(loopControl& loop, const devcli::typedLine& l, const sdk::HumanRequest& q);
  void pick(loopControl& loop, const devcli::typedLine& l, const sdk::HumanRequest* q);
  // The answer sent, and kept as this question's once it went out.
  void sendAnswer(loopControl& loop, const sdk::HumanRequest& q, std::string answer);
  // Says so when an answer to that question went out already: the person's line said is
  // that answer's echo, or said not sent. q, when given, is the question open now.
  bool answeredAlready(loopControl& loop, std::int64_t request, std::string_view said,
                       const sdk::HumanRequest* q = nullptr);
};

// Shows text a page at a time on a live console (the rest waits for an empty line), whole
// otherwise.
void page(loopControl& loop, std::string_view text);
// Asks the question with " [y/N] " and waits for the next typed line: yes only for "y" or
// "Y". An interrupt, Esc, the end of input or of the loop's context is no; no other key
// acts meanwhile (it says so), and the interrupt asks for no pause but counts as the
// first of two that detach. An interrupt and Esc say so; a lone y, n, yes or no typed
// soon after it closed is not sent (the steering's heldBack).
bool confirm(loopControl& loop, std::string_view question);

// The session's first open question, or none.
const sdk::HumanRequest* openQuestion(const loopControl& loop);

// Sends op (with the loop's /use run); a failure goes to the command-error report.
std::optional<base::JsonRaw> send(loopControl& loop, sdk::Command cmd);
std::optional<base::JsonRaw> send(loopControl& loop, std::string op);
// take_over, then the takeover view of the run it gives.
void takeOver(loopControl& loop);
// return_control, then what happens to the person's changes.
void handBack(loopControl& loop);
// A command's result as its sender shows it, for one that came after the command's wait.
void showResult(loopControl& loop, std::string_view op, const base::JsonRaw& result);

// A key of the keys help: the key (or keys) as shown, what it does there, and for the
// second of a line the column where it begins (0: it begins a line). A key that acts on
// the session names its action, by which a confirmation that ignores the key names it
// (attachLoop::ignoredAtPrompt).
struct keyHelpRow {
  std::string_view keys;
  std::string_view does;
  int at = 0;
  devcli::Action act = devcli::ActionNone;
};
// The keys of the keys help, in its order.
const std::vector<keyHelpRow>& keyHelpRows();
// The keys help made from rows, every line ending with a line end; the rows' own is made once.
std::string keysHelp(const std::vector<keyHelpRow>& rows);
const std::string& keysHelp();

}  // namespace vorn::session
