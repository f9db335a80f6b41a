// The attach loop's slash commands: one row per command (its word, its operands and line
// in the menu, its lines of /help, the roles that put it first and those that refuse it,
// what it runs), from which the menus, the refusals and /help are made; reading a typed one (the role's
// refusal first, for every word); the commands to the agent and the session's own views and loop commands
// (/status, /agents, /agent N, /history with its own short attachment, /verbose, /detach, /help). The work
// item's commands are slash_work.h's.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "session/grant.h"
#include "session/loop_control.h"
#include "workstate/decide.h"

namespace vorn::session {

// The person's side that the slash commands use: a text shown a page at a time, and a
// yes-or-no question.
struct slashTools {
  std::function<void(std::string_view text)> page;
  workstate::confirmFn confirm;
};

// What a slash command is given: its argument trimmed, and the person's side. Not the
// word it was typed with: a row's function is its own command's, whatever the word.
struct slashCall {
  std::string_view argument;
  const slashTools& tools;
};
// What a slash command runs; a result ends the loop.
using slashRun = std::optional<loopEnd> (*)(loopControl& loop, const slashCall& call);

// Where a line of /help stands: the groups come in this order, and within a group the
// lines come in the rows' order.
enum class helpGroup {
  agent,      // what reaches the agent
  session,    // the session's state
  runs,       // its runs and the work's other sessions
  item,       // the work item and what its agent started from
  files,      // the files it changed
  candidate,  // its patches and the candidate's review
  decisions,  // the person's word on findings, criteria, the design and the candidate
  watch,      // the transcript
  controls,   // the run's controls
  emergency,  // the emergency stop
  leave,      // detaching
};
// A line of /help: its group, the command as shown, and its text (the first line, then
// its continuations).
struct helpEntry {
  helpGroup group = helpGroup::agent;
  std::string_view shown = {};
  std::vector<std::string_view> text = {};
};
// A role whose menu puts the command among its first ones, at its rank there (1 comes
// first), shown as typed: "/" and the word unless shown says otherwise ("/check NAME").
struct firstFor {
  std::string_view role = {};
  int rank = 0;
  std::string_view shown = {};
};
// A role whose sessions refuse the command, and why. When the work has an implementer
// session and toImplementer is set, the refusal points to it; elsewhere follows, saying
// where else it is done. inHelp: the role's paragraph of /help lists the refusal.
struct refusedTo {
  std::string_view role = {};
  std::string_view why = {};
  bool toImplementer = false;
  std::string_view elsewhere = {};
  bool inHelp = false;
};
// Why /help says a command is not available now: each is a line of its "Not available now",
// which names the commands whose rows give the reason.
enum class notNow {
  readOnly,          // no write access: a control of the run
  readOnlyDecision,  // no write access: a decision or request (on the controls' line)
  runOver,           // the run has ended
  yours,             // the person has taken the run over
  held,              // the run is held, not taken over
  notHeld,           // the run goes on, not held
  notTakenOver,      // the person has not taken the run over
  sandboxed,         // the run is in Vorn Core's sandbox, not on a person's machine
  waitsForAnswer,    // the agent waits for the person's answer
  noWorkItem,        // the session is no work item's
  noCandidate,       // the work has no candidate yet
  integrated,        // its candidate is integrated
  hasPullRequest,    // its candidate has a pull request
  noPullRequest,     // its candidate has no pull request yet
  automaticGate,     // Vorn Core integrates it on its own
  gateUnmet,         // its gate isn't satisfied
};
// A reason the command is not available, and the command as that line shows it: "/" and
// the word unless shown says otherwise ("/design approve").
struct notNowIn {
  notNow why = notNow::readOnly;
  std::string_view shown = {};
};
// One slash command. A word without a menu line is left out of the menu.
struct slashRow {
  std::string_view word = {};
  std::string_view operands = {};  // the menu's hint
  std::string_view menu = {};      // its line in the menu
  std::vector<helpEntry> help = {};
  std::vector<firstFor> first = {};
  std::vector<refusedTo> refused = {};
  std::vector<notNowIn> unavailable = {};
  // Its place among the commands of one such line (lower first): 1 to the number of rows
  // with reasons, each row's own; none without reasons.
  int unavailableRank = 0;
  slashRun run = nullptr;
};
// Every slash command, in the menu's order (that of a session without a role).
const std::vector<slashRow>& slashRows();
// The row of a word among rows, or none.
const slashRow* slashRowOf(std::string_view word, const std::vector<slashRow>& rows = slashRows());

// The fixed help text of the slash commands, every line ending with a line end.
const std::string& slashHelp();
// The same text made from other rows.
std::string slashHelp(const std::vector<slashRow>& rows);

// Runs the typed line, trimmed, that begins with "/"; a result ends the loop. tools are
// the loop's pager and prompt when not given.
std::optional<loopEnd> slashCommand(loopControl& loop, std::string_view line,
                                    const slashTools* tools = nullptr);

// /resume's argument: "keep" or "discard" as its first word is the working copy's choice,
// the rest the guidance; else no choice and all of it guidance.
struct workspaceSplit {
  std::string choice;
  std::string guidance;
};
workspaceSplit splitWorkspace(std::string_view text);
}  // namespace vorn::session
