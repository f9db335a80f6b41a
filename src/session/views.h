// The views an attached session prints into its scrolling output besides the transcript:
// the header at the first ready (plain, or the work item's head when its state is known),
// the status block, run lines and the list of runs, the agent's open question on a plain
// console, the notice after a takeover, and the recap of what happened while the person
// was away. The attach loop and the one-shot view decide when each is printed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/io.h"
#include "sdk/attach_grant.h"
#include "sdk/records.h"
#include "workstate/state.h"
#include "workstate/workstate.h"

namespace vorn::session {

// "HUMAN" while the run is held for a takeover, "agent" otherwise (also without a run).
std::string writerWord(const sdk::Run* run);

// Prints the views on out; write errors are ignored. header and workHead print nothing
// when the ready message carries no session; status, agents and questions nothing
// without a session.
struct renderer {
  base::Writer* out = nullptr;
  int width = 0;  // the live console's width; 0 leaves question texts unwrapped
  // The request of the question questions printed last (0 for none): what the loop puts
  // off printing is not printed again once a view printed it.
  mutable std::int64_t printedQuestion = 0;
  // Told of each question questions prints, by its request.
  std::function<void(std::int64_t)> printed = nullptr;

  // The plain header of the first ready, when no work state is known.
  void header(const sdk::attachGrant* grant, const sdk::AttachMessage& ready,
              std::string_view workTitle) const;
  // The work item's head at the first ready. live: the session was not over at that
  // ready; rich: the live console is in use. changes and context are the role view's two
  // extra texts.
  void workHead(const sdk::AttachMessage& ready, const workstate::State& state, bool live, bool rich,
                const workstate::styleFn& style, std::string_view changes, std::string_view context) const;
  // The attention band as two rows; nothing when rich (the live area draws it) or when
  // the state gives no band.
  void plainBand(const workstate::State& state, bool rich) const;
  // The session's state, its run lines and its open question.
  void status(const sdk::Session* s, const workstate::State* state, std::string_view role) const;
  // One run line.
  void run(const sdk::Run& r) const;
  // The runs, the chosen one (or, with chosen 0, the primary one) marked "* ".
  void agents(const sdk::Session* s, std::int64_t chosen) const;
  // The session's first open question with its options and how to answer it.
  void questions(const sdk::Session* s, const workstate::State* state, std::string_view role) const;
  // What a takeover (or the pause before it) gives the person.
  void takeover(const sdk::Run& r) const;

 private:
  void print(std::string_view text) const;
};

// What happened in the events passed over.
struct recap {
  std::int64_t events = 0;
  std::int64_t toolCalls = 0;
  std::int64_t guidance = 0;
  std::int64_t answered = 0;
  std::int64_t questions = 0;
  std::int64_t held = 0;
  std::vector<std::string> published;  // "@POSITION" per published candidate revision
  std::string runEnd;                  // the last "failed", "cancelled" or "completed"

  // Counts one event message.
  void add(const sdk::AttachMessage& event);
  // "While you were away: … · /history shows them", without a line end.
  std::string String() const;
};

}  // namespace vorn::session
