// Who owns the person's keys: one table of what each kind of key does in each state the
// console can be in. Its readers: the line editor for the keys it decides on (a digit, an
// empty Enter, the arrows, "?"; Terminal's byTable in terminal_press.cpp), the attach
// loop's dispatch for every line, key action, interrupt and end of input it takes, the
// interrupt on the signal thread (session::attachIO::interrupt), the key reader for a key
// action that ends a step's request (session::attachIO::keyCuts), a command's wait for what
// acts at once (session::waitHost::take), and the steering for a line it is handed. Each
// builds the keyStates it looks up in: the loop's come from session::consoleState::keys.
//
// States combine (a page waits while a question is open; a command waits while a question
// is open). The one highest in precedence that holds owns the key; a row that defers says
// so (keyDoes::under), and the next state that holds answers for it. "nothing" always
// holds, so every lookup ends in a row. The lookup is tested in
// tests/devcli/key_owner_test.cpp; what each row does, so that any row changed alone fails
// a test, in tests/session/key_rows_test.cpp.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace vorn::devcli {

// The states, highest precedence first.
enum class keyState : std::uint8_t {
  confirmation,  // a [y/N] confirmation waits for its answer: it owns every key
  page,          // a paged text waits for Enter
  command,       // a command waits for its result
  disconnected,  // the attachment lost its connection
  answered,      // a confirmation closed less than kJustAnswered ago
  question,      // the agent's question is open (shown)
  nothing,       // nothing open
};
inline constexpr size_t kKeyStates = 7;

// A lone y, n, yes or no this soon after a confirmation closed was meant for it.
inline constexpr std::chrono::seconds kJustAnswered{5};

// The kinds of key, and of the lines and key actions the keys make. Esc, Ctrl+C and Ctrl+D
// are on an empty line (on a typed one they edit it, in every state); a digit and "?" are
// the first key of the line.
enum class keyKind : std::uint8_t {
  enterEmpty,    // Enter on an empty line
  digit,         // 1 to 9 on an empty line
  letter,        // any other character typed
  questionMark,  // "?" on an empty line
  arrows,        // up and down
  esc,
  ctrlC,
  ctrlD,
  actionKey,   // Ctrl+X, Ctrl+T, Ctrl+R, Ctrl+O
  answerWord,  // the line is a lone y, n, yes or no (any case)
  quitWord,    // the line is "q"
  text,        // any other line
  slashLine,   // a line that begins with "/"
  stopLine,    // the line "/stop"
  rowEnter,    // Enter on a row of the work's other sessions
};
inline constexpr size_t kKeyKinds = 15;

// What a key does.
enum class keyDoes : std::uint8_t {
  under,             // as the state under this one
  edit,              // typed into the line
  nothing,           // nothing at all
  keysHelp,          // the keys help
  history,           // the menu's selection while it shows, else the history
  selectOption,      // the question's highlighted option moves (on an empty line, else history)
  pickOption,        // the digit's option answers the question, when it has that many (else edit)
  pickHighlighted,   // the highlighted option answers, when the person could have meant it: not
                     // within half a second of the previous line nor 2 s of a page's answer, not
                     // after a key answered the question, and only the question the console
                     // showed. Either pick read sooner than kReadingTime after the question was
                     // first drawn answers nothing, saying so (typedLine::tooSoon)
  answer,            // the line answers the question, unless it was begun before the question
                     // showed (then it is guidance), an answer to it went out already, or it
                     // was sent sooner than kReadingTime after the question was first drawn
                     // (then it answers nothing, saying so)
  guide,             // the line goes to the agent: guidance, a question, or a chat
  slash,             // a slash command
  nextPage,          // the next page
  stopPaging,        // no more pages
  confirmAnswer,     // the confirmation's answer: yes only for "y" in either case
  confirmNo,         // the confirmation's no; Esc says so
  confirmInterrupt,  // the confirmation's no, said out loud; the first of two interrupts
  ignored,           // dropped, saying so (the key's action would act after the confirmation)
  heldBack,          // not sent: the confirmation before it was already answered, saying so
  pause,             // pause the agent at its next step
  interrupt,         // pause; a second within 2 s detaches
  detach,            // leave the session running
  act,               // the key's action (take over, stop, resume, verbose)
  afterResult,       // waits for the command's result, then as the state under this one
  atOnce,            // acts at once, its command going out while the other waits (a
                     // script's line takes its turn: afterResult)
  interruptWait,     // ends the wait and interrupts at once; the lines typed before it and not
                     // handled yet are dropped, saying so
  detachWait,        // ends the wait and detaches; nothing typed before it is sent after it
};

struct keyRow {
  keyState state;
  keyKind kind;
  keyDoes does;
};

// Every state's row for every kind of key.
inline constexpr keyRow keyRows[] = {
    // A confirmation owns every key: nothing it waits for goes anywhere else.
    {keyState::confirmation, keyKind::enterEmpty, keyDoes::confirmNo},
    {keyState::confirmation, keyKind::digit, keyDoes::edit},
    {keyState::confirmation, keyKind::letter, keyDoes::edit},
    {keyState::confirmation, keyKind::questionMark, keyDoes::ignored},
    {keyState::confirmation, keyKind::arrows, keyDoes::nothing},
    {keyState::confirmation, keyKind::esc, keyDoes::confirmNo},
    {keyState::confirmation, keyKind::ctrlC, keyDoes::confirmInterrupt},
    {keyState::confirmation, keyKind::ctrlD, keyDoes::detach},
    {keyState::confirmation, keyKind::actionKey, keyDoes::ignored},
    {keyState::confirmation, keyKind::answerWord, keyDoes::confirmAnswer},
    {keyState::confirmation, keyKind::quitWord, keyDoes::confirmAnswer},
    {keyState::confirmation, keyKind::text, keyDoes::confirmAnswer},
    {keyState::confirmation, keyKind::slashLine, keyDoes::confirmAnswer},
    {keyState::confirmation, keyKind::stopLine, keyDoes::confirmAnswer},
    {keyState::confirmation, keyKind::rowEnter, keyDoes::ignored},

    // A page takes the empty Enter and "q"; everything else is as if it did not wait.
    {keyState::page, keyKind::enterEmpty, keyDoes::nextPage},
    {keyState::page, keyKind::digit, keyDoes::under},
    {keyState::page, keyKind::letter, keyDoes::under},
    {keyState::page, keyKind::questionMark, keyDoes::under},
    {keyState::page, keyKind::arrows, keyDoes::under},
    {keyState::page, keyKind::esc, keyDoes::under},
    {keyState::page, keyKind::ctrlC, keyDoes::under},
    {keyState::page, keyKind::ctrlD, keyDoes::under},
    {keyState::page, keyKind::actionKey, keyDoes::under},
    {keyState::page, keyKind::answerWord, keyDoes::under},
    {keyState::page, keyKind::quitWord, keyDoes::stopPaging},
    {keyState::page, keyKind::text, keyDoes::under},
    {keyState::page, keyKind::slashLine, keyDoes::under},
    {keyState::page, keyKind::stopLine, keyDoes::under},
    {keyState::page, keyKind::rowEnter, keyDoes::under},

    // While a command waits the line editor goes on as usual; what it hands over waits for
    // the result, but for the keys that must act now.
    {keyState::command, keyKind::enterEmpty, keyDoes::afterResult},
    {keyState::command, keyKind::digit, keyDoes::afterResult},
    {keyState::command, keyKind::letter, keyDoes::under},
    {keyState::command, keyKind::questionMark, keyDoes::afterResult},
    {keyState::command, keyKind::arrows, keyDoes::under},
    {keyState::command, keyKind::esc, keyDoes::atOnce},
    {keyState::command, keyKind::ctrlC, keyDoes::interruptWait},
    {keyState::command, keyKind::ctrlD, keyDoes::detachWait},
    {keyState::command, keyKind::actionKey, keyDoes::atOnce},
    {keyState::command, keyKind::answerWord, keyDoes::afterResult},
    {keyState::command, keyKind::quitWord, keyDoes::afterResult},
    {keyState::command, keyKind::text, keyDoes::afterResult},
    {keyState::command, keyKind::slashLine, keyDoes::afterResult},
    {keyState::command, keyKind::stopLine, keyDoes::atOnce},
    {keyState::command, keyKind::rowEnter, keyDoes::afterResult},

    // Disconnected, keys do what they do connected: what they send fails, saying it was
    // not sent.
    {keyState::disconnected, keyKind::enterEmpty, keyDoes::under},
    {keyState::disconnected, keyKind::digit, keyDoes::under},
    {keyState::disconnected, keyKind::letter, keyDoes::under},
    {keyState::disconnected, keyKind::questionMark, keyDoes::under},
    {keyState::disconnected, keyKind::arrows, keyDoes::under},
    {keyState::disconnected, keyKind::esc, keyDoes::under},
    {keyState::disconnected, keyKind::ctrlC, keyDoes::under},
    {keyState::disconnected, keyKind::ctrlD, keyDoes::under},
    {keyState::disconnected, keyKind::actionKey, keyDoes::under},
    {keyState::disconnected, keyKind::answerWord, keyDoes::under},
    {keyState::disconnected, keyKind::quitWord, keyDoes::under},
    {keyState::disconnected, keyKind::text, keyDoes::under},
    {keyState::disconnected, keyKind::slashLine, keyDoes::under},
    {keyState::disconnected, keyKind::stopLine, keyDoes::under},
    {keyState::disconnected, keyKind::rowEnter, keyDoes::under},

    // Just after a confirmation closed, a lone y, n, yes or no was meant for it.
    {keyState::answered, keyKind::enterEmpty, keyDoes::under},
    {keyState::answered, keyKind::digit, keyDoes::under},
    {keyState::answered, keyKind::letter, keyDoes::under},
    {keyState::answered, keyKind::questionMark, keyDoes::under},
    {keyState::answered, keyKind::arrows, keyDoes::under},
    {keyState::answered, keyKind::esc, keyDoes::under},
    {keyState::answered, keyKind::ctrlC, keyDoes::under},
    {keyState::answered, keyKind::ctrlD, keyDoes::under},
    {keyState::answered, keyKind::actionKey, keyDoes::under},
    {keyState::answered, keyKind::answerWord, keyDoes::heldBack},
    {keyState::answered, keyKind::quitWord, keyDoes::under},
    {keyState::answered, keyKind::text, keyDoes::under},
    {keyState::answered, keyKind::slashLine, keyDoes::under},
    {keyState::answered, keyKind::stopLine, keyDoes::under},
    {keyState::answered, keyKind::rowEnter, keyDoes::under},

    // The agent's question takes the picks and the lines that are no command.
    {keyState::question, keyKind::enterEmpty, keyDoes::pickHighlighted},
    {keyState::question, keyKind::digit, keyDoes::pickOption},
    {keyState::question, keyKind::letter, keyDoes::edit},
    {keyState::question, keyKind::questionMark, keyDoes::edit},
    {keyState::question, keyKind::arrows, keyDoes::selectOption},
    {keyState::question, keyKind::esc, keyDoes::under},
    {keyState::question, keyKind::ctrlC, keyDoes::under},
    {keyState::question, keyKind::ctrlD, keyDoes::under},
    {keyState::question, keyKind::actionKey, keyDoes::under},
    {keyState::question, keyKind::answerWord, keyDoes::answer},
    {keyState::question, keyKind::quitWord, keyDoes::answer},
    {keyState::question, keyKind::text, keyDoes::answer},
    {keyState::question, keyKind::slashLine, keyDoes::under},
    {keyState::question, keyKind::stopLine, keyDoes::under},
    {keyState::question, keyKind::rowEnter, keyDoes::under},

    {keyState::nothing, keyKind::enterEmpty, keyDoes::nothing},
    {keyState::nothing, keyKind::digit, keyDoes::edit},
    {keyState::nothing, keyKind::letter, keyDoes::edit},
    {keyState::nothing, keyKind::questionMark, keyDoes::keysHelp},
    {keyState::nothing, keyKind::arrows, keyDoes::history},
    {keyState::nothing, keyKind::esc, keyDoes::pause},
    {keyState::nothing, keyKind::ctrlC, keyDoes::interrupt},
    {keyState::nothing, keyKind::ctrlD, keyDoes::detach},
    {keyState::nothing, keyKind::actionKey, keyDoes::act},
    {keyState::nothing, keyKind::answerWord, keyDoes::guide},
    {keyState::nothing, keyKind::quitWord, keyDoes::guide},
    {keyState::nothing, keyKind::text, keyDoes::guide},
    {keyState::nothing, keyKind::slashLine, keyDoes::slash},
    {keyState::nothing, keyKind::stopLine, keyDoes::slash},
    {keyState::nothing, keyKind::rowEnter, keyDoes::act},
};

// The table holds one row for each state and kind, and "nothing" never defers: a state or
// a kind added without its rows fails the build.
constexpr bool keyRowsWhole() {
  int seen[kKeyStates][kKeyKinds] = {};
  for (const keyRow& r : keyRows) {
    const auto s = static_cast<size_t>(r.state);
    const auto k = static_cast<size_t>(r.kind);
    if (s >= kKeyStates || k >= kKeyKinds) return false;
    if (r.state == keyState::nothing && (r.does == keyDoes::under || r.does == keyDoes::afterResult))
      return false;
    seen[s][k]++;
  }
  for (const auto& row : seen)
    for (int n : row)
      if (n != 1) return false;
  return true;
}
static_assert(keyRowsWhole(), "keyRows needs exactly one row for every state and kind of key");

// The states that hold at once.
class keyStates {
 public:
  constexpr keyStates() = default;
  constexpr keyStates(std::initializer_list<keyState> states) {
    for (keyState s : states) bits_ |= bit(s);
  }
  constexpr keyStates& set(keyState s, bool on = true) {
    bits_ = on ? bits_ | bit(s) : bits_ & ~bit(s);
    return *this;
  }
  // "nothing" always holds.
  constexpr bool has(keyState s) const { return s == keyState::nothing || (bits_ & bit(s)) != 0; }
  constexpr bool operator==(const keyStates&) const = default;

 private:
  static constexpr std::uint8_t bit(keyState s) {
    return static_cast<std::uint8_t>(1u << static_cast<unsigned>(s));
  }
  std::uint8_t bits_ = 0;
};

// The row that answers for the kind of key in these states: the highest state that holds,
// past those whose row defers (under). A command's afterResult is given as it is; what the
// key does once the result is in is keyOwner of the states without the command.
const keyRow& keyOwner(keyStates states, keyKind kind);
inline keyDoes keyDoesIn(keyStates states, keyKind kind) { return keyOwner(states, kind).does; }

// The kind of a line as the person typed it (trimmed): "" is an empty Enter.
keyKind lineKind(std::string_view line);

// The names, for messages and tests.
std::string_view keyStateName(keyState s);
std::string_view keyKindName(keyKind k);
std::string_view keyDoesName(keyDoes d);

}  // namespace vorn::devcli
