// Records the session layer exchanges with the live console: what the live area shows
// (Live and its parts), the menu's commands, decoded keys, and the tones and key actions.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorn::devcli {

// Colours the input box's frame and the attention band. Any other value draws uncoloured.
using Tone = int;
inline constexpr Tone ToneNone = 0;       // following read-only, or nothing special
inline constexpr Tone ToneRunning = 1;    // cyan: the agent is running or queued
inline constexpr Tone ToneAsk = 2;        // yellow: an open question; a band that needs a person
inline constexpr Tone ToneAttention = 3;  // magenta: disconnected, pausing, held
inline constexpr Tone ToneYours = 4;      // green: the person has the working copy
inline constexpr Tone ToneOver = 5;       // dim: the agent's session is over

// What a key means beyond editing the line; Terminal::Press returns it with a text.
using Action = int;
inline constexpr Action ActionNone = 0;
inline constexpr Action ActionSubmit = 1;     // the text goes to the line queue
inline constexpr Action ActionInterrupt = 2;  // Ctrl+C on an empty line
inline constexpr Action ActionDetach = 3;     // Ctrl+D on an empty line
inline constexpr Action ActionPause = 4;      // Esc on an empty line
inline constexpr Action ActionTakeOver = 5;   // Ctrl+T
inline constexpr Action ActionStop = 6;       // Ctrl+X
inline constexpr Action ActionResume = 7;     // Ctrl+R
inline constexpr Action ActionVerbose = 8;    // Ctrl+O
inline constexpr Action ActionKeys = 9;       // "?" on an empty line with no open question
inline constexpr Action ActionFollow = 10;    // Enter on a focused row; the text is its id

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
};

// The attention band: Level as shown ("ACTION REQUIRED"), Reason one line, Commands the
// suggested commands joined by " · " (empty for none).
struct Band {
  devcli::Tone Tone = ToneNone;
  std::string Level;
  std::string Reason;
  std::string Commands;
};

// The agent's open question as the live area shows it.
struct Question {
  std::string Text;
  std::vector<std::string> Options;
  bool FreeText = false;
  // After this the agent goes on without an answer; the zero time means none.
  std::chrono::system_clock::time_point Deadline{};
  std::string Default;
  std::string Who;   // the asking agent's title
  std::string Work;  // one line on the work item
  std::vector<std::string> Refs;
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
};

// A copy with every text passed through Plain, so nothing in it can steer the console.
// Tones, FreeText, Deadline and row ids are copied unchanged.
Live safeLive(const Live& live);

}  // namespace vorn::devcli
