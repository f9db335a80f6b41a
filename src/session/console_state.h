// The console's state: everything the key table's states are made of, held in one place and
// changed only by the attach loop (the confirmation and what it confirms, the page, the
// commands that wait, the connection, the person's leaving, the open question). The set of
// states a key is looked up in is made
// here, by keys(), and nowhere else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "devcli/key_owner.h"
#include "session/transcript_out.h"

namespace vorn::session {

class consoleState {
 public:
  explicit consoleState(base::Clock& clock) : clock_(clock) {}

  // ---- the confirmation ----
  // Opens one; the id is what the console shows with it, and what a line typed at it
  // carries (typedLine::confirmation).
  std::uint64_t openConfirmation() {
    confirmation_ = ++confirmations_;
    return confirmation_;
  }
  // Closes it: answered or interrupted starts the window in which a lone y or n was meant
  // for it (none for one that the input's or the loop's end closed).
  enum class closedBy { answered, interrupted, ended };
  void closeConfirmation(closedBy how) {
    confirmation_ = 0;
    if (how == closedBy::ended) return;
    closedAt_ = clock_.now();
    closedBy_ = how;
    questionAtClose_ = question_;
  }
  // The open confirmation's id, 0 for none.
  std::uint64_t confirmation() const { return confirmation_; }
  // How the last confirmation closed, while that was less than devcli::kJustAnswered ago and
  // no other question was put since: a lone y or n typed meanwhile was meant for it.
  std::optional<closedBy> justAnswered() const {
    if (!closedAt_ || clock_.now() - *closedAt_ >= devcli::kJustAnswered) return std::nullopt;
    if (question_ != 0 && question_ != questionAtClose_) return std::nullopt;
    return closedBy_;
  }

  // ---- the page ----
  // The paged text whose next page waits.
  session::pager& page() { return pager_; }
  bool paging() const { return pager_.paging(); }

  // ---- the commands that wait, a command sent during another's wait on top ----
  void commandWaits() { ++waiting_; }
  void commandDone() {
    if (waiting_ > 0) --waiting_;
  }
  size_t waiting() const { return waiting_; }

  // ---- the connection ----
  enum class link : std::uint8_t { up, reconnecting, closed };
  void setLink(link l) { link_ = l; }
  link connection() const { return link_; }

  // ---- the agent's question ----
  // The open question's request id (0 for none), as the loop's session record has it.
  void questionOpen(std::int64_t id) {
    if (id != 0 && id != question_) ++asked_[id];
    question_ = id;
  }
  std::int64_t question() const { return question_; }
  // How many times the request was opened as seen here: an answer given to it holds while
  // it stays open, and one asked again after it closed can be answered again.
  std::uint64_t timesAsked(std::int64_t request) const {
    auto it = asked_.find(request);
    return it == asked_.end() ? 0 : it->second;
  }

  // The states that hold now, for a lookup in the key table.
  devcli::keyStates keys() const {
    devcli::keyStates s;
    s.set(devcli::keyState::confirmation, confirmation_ != 0)
        .set(devcli::keyState::page, paging())
        .set(devcli::keyState::command, waiting_ > 0)
        .set(devcli::keyState::disconnected, link_ != link::up)
        .set(devcli::keyState::answered, justAnswered().has_value())
        .set(devcli::keyState::question, question_ != 0);
    return s;
  }

 private:
  base::Clock& clock_;
  std::uint64_t confirmations_ = 0;
  std::uint64_t confirmation_ = 0;
  std::optional<base::SteadyTime> closedAt_;
  closedBy closedBy_ = closedBy::answered;
  std::int64_t questionAtClose_ = 0;
  session::pager pager_;
  size_t waiting_ = 0;
  link link_ = link::up;
  std::int64_t question_ = 0;
  std::map<std::int64_t, std::uint64_t> asked_;
};

}  // namespace vorn::session
