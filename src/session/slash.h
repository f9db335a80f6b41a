// The attach loop's slash commands: one row per command (its word, its operands and line
// in the menu, its lines of /help, the roles that refuse it, what it runs), from which the
// menu and /help are made; reading a typed one (the role's refusal first, for every word);
// the commands to the agent and the session's own views and loop commands (/status,
// /agents, /agent N, /history with its own short attachment, /verbose, /detach, /help).
// The work item's commands are slash_work.h's.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "session/attach_loop.h"
#include "session/grant.h"
#include "workstate/decide.h"

namespace vorn::session {

// The person's side that the slash commands use: a text shown a page at a time, and a
// yes-or-no question.
struct slashTools {
  std::function<void(std::string_view text)> page;
  workstate::confirmFn confirm;
};

// What a slash command is given: the word it was typed with, its argument trimmed, and
// the person's side.
struct slashCall {
  std::string_view name;
  std::string_view argument;
  const slashTools& tools;
};
// What a slash command runs; a result ends the loop.
using slashRun = std::optional<loopEnd> (*)(attachLoop& loop, const slashCall& call);

// A line of /help: its place there, the command as shown, and its text (the first line,
// then its continuations).
struct helpEntry {
  int place = 0;
  std::string_view shown;
  std::vector<std::string_view> text;
};
// A role whose sessions refuse the command, and why.
struct refusedTo {
  std::string_view role;
  std::string_view why;
};
// One slash command. A word without a menu line is left out of the menu.
struct slashRow {
  std::string_view word;
  std::string_view operands;  // the menu's hint
  std::string_view menu;      // its line in the menu
  std::vector<helpEntry> help;
  std::vector<refusedTo> refused;
  slashRun run = nullptr;
};
// Every slash command, in the menu's order (that of a session without a role).
const std::vector<slashRow>& slashRows();
// The row of a word, or none.
const slashRow* slashRowOf(std::string_view word);

// The fixed help text of the slash commands, every line ending with a line end.
const std::string& slashHelp();

// Runs the typed line, trimmed, that begins with "/"; a result ends the loop. tools are
// the loop's pager and prompt when not given.
std::optional<loopEnd> slashCommand(attachLoop& loop, std::string_view line,
                                    const slashTools* tools = nullptr);

// /resume's argument: "keep" or "discard" as its first word is the working copy's choice,
// the rest the guidance; else no choice and all of it guidance.
struct workspaceSplit {
  std::string choice;
  std::string guidance;
};
workspaceSplit splitWorkspace(std::string_view text);
}  // namespace vorn::session
