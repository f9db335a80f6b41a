// `vorn assistant`: an org's assistant and the person's conversations with it and with
// other people: its Guides, conversations, writing, chatting, questions, modes of taking
// part, workshops, cards, members, invitations and the agent sessions it hands off.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/time.h"
#include "cli/frame.h"

namespace vorn::cli {

// One message of a conversation.
struct assistantMessage {
  std::int64_t ID = 0;
  std::int64_t Author = 0;
  std::optional<std::int64_t> Run;  // present when the assistant wrote it
  std::string Text;
  base::JsonAny Data;  // its "kind" "card" marks a published card
  base::Time CreatedAt;
  bool Addressed = false;
};
VORN_JSON(assistantMessage, (ID, "id"), (Author, "author"), (Run, "run"), (Text, "text"), (Data, "data"),
          (CreatedAt, "created_at"), (Addressed, "addressed"))

// A question the assistant asked in a conversation; "open" while unanswered.
struct assistantRequest {
  std::int64_t ID = 0;
  std::string Question;
  std::vector<std::string> Options;
  std::string State;
};
VORN_JSON(assistantRequest, (ID, "id"), (Question, "question"), (Options, "options"), (State, "state"))

struct assistantSession {
  std::int64_t ID = 0;
  std::string State;
  std::vector<assistantRequest> Requests;
};
VORN_JSON(assistantSession, (ID, "id"), (State, "state"), (Requests, "requests"))

// People by their id written in decimal, to the name to show.
using assistantPeople = std::map<std::string, std::string>;

// A conversation as the server returns it: messages in the order to show them, newest last.
struct assistantConversation {
  assistantSession Session;
  std::vector<assistantMessage> Messages;
  assistantPeople People;
};
VORN_JSON(assistantConversation, (Session, "session"), (Messages, "messages"), (People, "people"))

int assistantCommand(const Context& ctx, const Args& args, Reader& in, Writer& out, Writer& err,
                     const Env& env);

// "[HH:MM] AUTHOR[ (card)]: TEXT\n" in local time. The author is "assistant" for a message
// with a run, else the person's name from people, else "#" and the author's id.
void printAssistantMessage(Writer& w, const assistantPeople& people, const assistantMessage& m);

}  // namespace vorn::cli
