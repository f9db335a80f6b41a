// Records the session layer exchanges with the live console: what the live area shows
// (Live and its parts), the menu's commands, decoded keys, and the tones and key actions.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/time.h"

namespace vorn::devcli {

// Colours the input box's frame and the attention band.
enum class Tone : std::uint8_t {
  ToneNone,       // following read-only, or nothing special
  ToneRunning,    // cyan: the agent is running or queued
  ToneAsk,        // yellow: an open question; a band that needs a person
  ToneAttention,  // magenta: disconnected, pausing, held
  ToneYours,      // green: the person has the working copy
  ToneOver,       // dim: the agent's session is over
};
using enum Tone;

// What a key means beyond editing the line; Terminal::Press returns it with a text.
enum class Action : std::uint8_t {
  ActionNone,
  ActionSubmit,     // the text goes to the line queue
  ActionInterrupt,  // Ctrl+C on an empty line
  ActionDetach,     // Ctrl+D on an empty line
  ActionPause,      // Esc on an empty line
  ActionTakeOver,   // Ctrl+T
  ActionStop,       // Ctrl+X
  ActionResume,     // Ctrl+R
  ActionVerbose,    // Ctrl+O
  ActionKeys,       // "?" on an empty line with no open question
  ActionFollow,     // Enter on a focused row; the text is its id
};
using enum Action;

// One decoded key: a character in Rune, or a special key in Name ("up", "enter", "paste",
// "ctrl-c", ...) with the pasted text in Text.
struct Key {
  char32_t Rune = 0;
  std::string Name;
  std::string Text;
  bool operator==(const Key&) const = default;
};

// One slash command of the menu: Name without the "/", Args the argument hint (empty for
// none), Help one line.
struct Command {
  std::string Name;
  std::string Args;
  std::string Help;
};

// A selectable row under the input box: one of the work's other sessions.
struct Row {
  std::int64_t ID = 0;
  std::string Text;
  bool operator==(const Row&) const = default;
};

// The attention band: Level as shown ("ACTION REQUIRED"), Reason one line, Commands the
// suggested commands joined by " · " (empty for none).
struct Band {
  devcli::Tone Tone = ToneNone;
  std::string Level;
  std::string Reason;
  std::string Commands;
  bool operator==(const Band&) const = default;
};

// The agent's open question as the live area shows it.
struct Question {
  std::int64_t ID = 0;  // the request's id; 0 when unknown
  std::string Text;
  std::vector<std::string> Options;
  bool FreeText = false;
  // After this the agent goes on without an answer; the zero time means none.
  base::Time Deadline;
  std::string Default;
  std::string Who;   // the asking agent's title
  std::string Work;  // one line on the work item
  std::vector<std::string> Refs;
  bool operator==(const Question&) const = default;
};

// Everything the live area shows; replaced whole on each update.
struct Live {
  std::vector<std::string> Queued;  // the person's messages not yet delivered, oldest first
  std::string Working;
  std::optional<devcli::Question> Question;
  devcli::Tone Tone = ToneNone;  // the input box's tone
  std::string Hint;              // dim text in the empty input box
  std::string Actions;           // the key-hint line under the box
  std::optional<devcli::Band> Band;
  std::string Status;
  std::vector<Row> Rows;
  bool operator==(const Live&) const = default;
};

// A copy with every text passed through Plain, so nothing in it can steer the console, and
// each tab but an option's and a queued line's (marked as they are drawn) shown as the
// typed line shows one (markTabs).
// Tones, FreeText, Deadline and row ids are copied unchanged.
Live safeLive(const Live& live);

}  // namespace vorn::devcli
