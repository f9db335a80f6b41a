// The event adapter: turns the messages of an attached session's stream into transcript
// items (what the agent said, what a person said, the agent's tool calls and the system's
// one-line notices), each with the text class the printer colours and shapes it by.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/time.h"
#include "sdk/records.h"

namespace vorn::devcli {

// What a tool call works on, as a text.
using ToolKind = std::string_view;
namespace kind {
inline constexpr ToolKind read = "read";
inline constexpr ToolKind search = "search";
inline constexpr ToolKind modify = "modify";
inline constexpr ToolKind run = "run";
inline constexpr ToolKind test = "test";
inline constexpr ToolKind build = "build";
inline constexpr ToolKind fetch = "fetch";
inline constexpr ToolKind vorn = "vorn";  // the platform's own agent tools
inline constexpr ToolKind other = "other";
}  // namespace kind

// One tool call of the agent.
struct Tool {
  std::string ID;
  std::string Name;
  ToolKind Kind = kind::other;  // always one of the constants above
  std::string Target;           // what it works on
  bool Done = false;
  bool Failed = false;
  std::optional<int> ExitCode;
  std::chrono::milliseconds Duration{0};
  std::string Output;  // the first line of a failed call's output
};

// One transcript entry.
struct Item {
  std::int64_t Seq = 0;
  base::Time At;
  std::int64_t Run = 0;  // 0 when none
  std::string Class;     // a text class (cls::agent, cls::person, ...)
  std::string Who;       // the person who acted
  std::string Via;       // " (from the web)" and the like, or empty
  std::string Text;
  std::int64_t Guidance = 0;         // the guidance the item is about, 0 when none
  bool Asked = false;                // the person's guidance was a question
  bool Chat = false;                 // part of a chat with the agent
  std::optional<devcli::Tool> Tool;  // only for tool items
};

// The preface the attach loop puts in front of a question typed as guidance, which the
// adapter takes off again.
inline constexpr std::string_view kQuestionPreface =
    "A question from the person (answer it in your next message, briefly, then go on with "
    "your work; it changes nothing you were asked to do): ";

struct EventKind;

// One adapter per attached session, used from one task. Runtime and the open calls
// carry over from event to event.
class Adapter {
 public:
  static constexpr size_t maxCalls = 256;

  std::int64_t Me = 0;                                        // the attached person
  std::map<std::int64_t, std::string> People;                 // person id to name
  std::string Workspace;                                      // cut from the start of file targets
  std::optional<std::map<std::string, std::string>> Runtime;  // "worker" and "model"

  // The items of one message: none, one or two. Only "event" messages give items.
  std::vector<Item> Adapt(const sdk::AttachMessage* message);
  std::vector<Item> Adapt(const sdk::AttachMessage& message) { return Adapt(&message); }
  // The same for a message whose kind's row the caller looked up already (eventKind).
  std::vector<Item> Adapt(const sdk::AttachMessage& message, const EventKind* kind);

  size_t openCalls() const { return calls_.size(); }

 private:
  std::unordered_map<std::string, devcli::Tool> calls_;
};

// What an event's kind does in the attach loop besides its transcript lines: flags.
enum Effect : unsigned {
  EffectNone = 0,
  EffectPublished = 1u << 0,     // the candidate label and the published revisions
  EffectChat = 1u << 1,          // chat since: now, for a live event
  EffectChatAnswered = 1u << 2,  // chat since: zero
  EffectWorks = 1u << 3,         // working since: now, when it is zero
  EffectLeased = 1u << 4,        // working since: now
  EffectStops = 1u << 5,         // working since: zero
  EffectStatus = 1u << 6,        // the status refresh, and for a live event its bell
  EffectAsks = 1u << 7,          // a live one prints the open question on a plain console
};

// What the recap of the events a person missed counts an event as.
enum class Recap : std::uint8_t {
  None,
  ToolCall,
  Guidance,  // only an intervention of the kind "guide"
  Answered,
  Question,
  Held,
  Published,
  RunEnd,  // the kind's word after "run." is how the run ended
};

// An event on its way to items: the adapter's memory, the event's data and the item the
// row's Items fills.
struct eventFill;

// One row per event kind: everything the client does with a kind is here, so a new kind
// is one row (in adapt.cpp). Kinds without a row give no items and do nothing else.
struct EventKind {
  std::string_view Name;
  std::vector<Item> (*Items)(eventFill&) = nullptr;  // its transcript items
  unsigned Effects = EffectNone;                     // Effect flags
  devcli::Recap Recap = Recap::None;
  // With EffectStatus, a live one rings the live console's bell with "Vorn: ", the
  // work's key, a blank and these words; empty for none.
  std::string_view Bell = {};
};

// The row of an event kind, null for a kind the client does not know.
const EventKind* eventKind(std::string_view kind);

// The kind of a shell command: test, build or run.
ToolKind commandKind(std::string_view command);

}  // namespace vorn::devcli
