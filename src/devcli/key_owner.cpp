/*
 * Resolves a key to its row in the header's table and sorts whole lines into the kinds that table
 * is keyed by. The rows are laid out at compile time as a grid of state and kind, which a lookup
 * walks from the highest state down. The name functions index by enum value, so they depend on the
 * enums' order.
 */
#include "devcli/key_owner.h"

#include <iterator>

#include "base/text.h"

namespace vorn::devcli {

namespace {

// The rows found by state and kind once, so a key costs no search of the table.
struct index {
  const keyRow* at[kKeyStates][kKeyKinds] = {};
  constexpr index() {
    // keyRowsWhole has proved one row for each cell, so no pointer stays null and keyOwner can
    // dereference without a check.
    for (const keyRow& r : keyRows) at[static_cast<size_t>(r.state)][static_cast<size_t>(r.kind)] = &r;
  }
};
constexpr index byStateAndKind;

}  // namespace

const keyRow& keyOwner(keyStates states, keyKind kind) {
  // Counting up follows the enum's order, which is the precedence. With page and question held, a
  // digit meets page's under, then question's pickOption.
  for (size_t s = 0; s < kKeyStates; s++) {
    if (!states.has(static_cast<keyState>(s))) continue;
    const keyRow& r = *byStateAndKind.at[s][static_cast<size_t>(kind)];
    if (r.does != keyDoes::under) return r;
  }
  // Unreachable: "nothing" holds and never defers (keyRowsWhole).
  return *byStateAndKind.at[static_cast<size_t>(keyState::nothing)][static_cast<size_t>(kind)];
}

// Narrow tests come before wide ones, or "/stop" would be a slashLine. That match is exact: "/stop
// now" is a slashLine, and "Q" is text.
keyKind lineKind(std::string_view line) {
  if (line.empty()) return keyKind::enterEmpty;
  if (line == "/stop") return keyKind::stopLine;
  if (line.front() == '/') return keyKind::slashLine;
  if (line == "q") return keyKind::quitWord;
  for (std::string_view w : {"y", "n", "yes", "no"})
    if (base::equalFold(line, w)) return keyKind::answerWord;
  return keyKind::text;
}

std::string_view keyStateName(keyState s) {
  static constexpr std::string_view names[] = {"confirmation", "page",     "command", "disconnected",
                                               "answered",     "question", "nothing"};
  // Checks the count only: two swapped names still build, so each must sit at its enumerator's
  // position.
  static_assert(std::size(names) == kKeyStates);
  return names[static_cast<size_t>(s)];
}

std::string_view keyKindName(keyKind k) {
  static constexpr std::string_view names[] = {"enter on an empty line",
                                               "a digit",
                                               "a letter",
                                               "?",
                                               "the arrows",
                                               "esc",
                                               "ctrl+c",
                                               "ctrl+d",
                                               "ctrl+x/t/r/o",
                                               "y/n/yes/no",
                                               "q",
                                               "text",
                                               "a slash command",
                                               "/stop",
                                               "enter on a row"};
  static_assert(std::size(names) == kKeyKinds);
  return names[static_cast<size_t>(k)];
}

std::string_view keyDoesName(keyDoes d) {
  static constexpr std::string_view names[] = {
      "under",         "edit",          "nothing",     "keysHelp",
      "history",       "selectOption",  "pickOption",  "pickHighlighted",
      "answer",        "guide",         "slash",       "nextPage",
      "stopPaging",    "confirmAnswer", "confirmNo",   "confirmInterrupt",
      "ignored",       "heldBack",      "pause",       "interrupt",
      "detach",        "act",           "afterResult", "atOnce",
      "interruptWait", "detachWait"};
  // The count comes from the last enumerator, 25 + 1 = 26, so detachWait must stay last.
  static_assert(std::size(names) == static_cast<size_t>(keyDoes::detachWait) + 1);
  return names[static_cast<size_t>(d)];
}

}  // namespace vorn::devcli
