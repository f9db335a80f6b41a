// The console's state as the attach loop holds it, changed only by the loop: the open
// confirmation (its id, and the last few closes with when, how and at which question), the
// page whose next page waits, whether a command waits for its result, the connection, and
// the agent's open question with how many times each was opened. keys() gives the states
// the loop looks keys up in (attachLoop::keyStates, attachIO::publish); the line editor
// (devcli/terminal_press.cpp) and a command's wait (command_wait.cpp) make states of their
// own, and the loop's dispatch judges a typed line's "just answered" at the time it was read
// (justAnswered(at, question)). fakeLoop (tests/session/fake_loop.h) holds one too, changed
// as the loop changes it, so that steering's tests meet the loop's rules. Tested in
// tests/session/console_state_test.cpp, and through the loop in loop_order_test.cpp and
// key_rows_test.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "devcli/key_owner.h"
#include "sdk/records.h"
#include "session/transcript_out.h"

namespace vorn::session {

class consoleState {
 public:
  explicit consoleState(base::Clock& clock) : clock_(clock) {}

  // ---- the confirmation ----
  // Opens one; the id is what the console shows with it, and what a line typed at it
  // carries (typedLine::confirmation). openedBy: the order (typedLine::order, keyAct::order)
  // of what the person gave that opened it, 0 when unknown.
  std::uint64_t openConfirmation(std::uint64_t openedBy = 0) {
    confirmation_ = ++confirmations_;
    openedBy_ = openedBy;
    return confirmation_;
  }
  // Closes it: answered or interrupted starts the window in which a lone y or n was meant
  // for it (none for one that the input's or the loop's end closed).
  enum class closedBy { answered, interrupted, ended };
  // pressed: the order (typedLine::order) of the last line or key the console had numbered
  // as it closed, 0 when unknown.
  void closeConfirmation(closedBy how, std::uint64_t pressed = 0) {
    confirmation_ = 0;
    if (how == closedBy::ended) return;
    // A few are kept: a line typed on a terminal and taken later meets the one closed last
    // before it was typed.
    if (closes_.size() == 8) closes_.erase(closes_.begin());
    closes_.push_back({clock_.now(), how, question_, pressed, openedBy_});
  }
  // The open confirmation's id, 0 for none.
  std::uint64_t confirmation() const { return confirmation_; }
  // How the last confirmation closed, while that was less than devcli::kJustAnswered ago and
  // no other question was put since: a lone y or n typed meanwhile was meant for it. For a
  // line typed on a terminal: as it was when it was typed (at) at the question it showed.
  // A close after the line was pressed (order, when known) is not one before it, though the
  // clock read the same; but a line pressed after what opened the confirmation and before it
  // closed, by its order or by the clock, was typed at it (ahead of its drawing, in the same
  // burst), whenever it is taken.
  std::optional<closedBy> justAnswered(std::optional<base::SteadyTime> at = std::nullopt,
                                       std::optional<std::int64_t> question = std::nullopt,
                                       std::uint64_t order = 0) const {
    const base::SteadyTime when = at.value_or(clock_.now());
    const std::int64_t asked = question.value_or(question_);
    for (auto it = closes_.rbegin(); it != closes_.rend(); ++it) {
      if (order != 0 && it->openedBy != 0 && it->openedBy < order &&
          (order <= it->pressed || (at && *at <= it->at)))
        return it->how;
      if (it->at > when || (order != 0 && it->pressed >= order)) continue;
      if (when - it->at >= devcli::kJustAnswered) return std::nullopt;
      if (asked != 0 && asked != it->question) return std::nullopt;
      return it->how;
    }
    return std::nullopt;
  }

  // ---- the page ----
  // The paged text whose next page waits.
  session::pager& page() { return pager_; }
  bool paging() const { return pager_.paging(); }

  // ---- the command that waits (a count; one sent during its wait goes out on its own,
  // uncounted: attachLoop::sendLater) ----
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
  // The open question (none: no question open), as the loop's session record has it. The
  // same request asking something else (its words, options or free text) is another asking
  // of it.
  void questionOpen(const sdk::HumanRequest* q) {
    const std::int64_t id = q ? q->ID : 0;
    if (id != 0 && (id != question_ || q->Question != asks_.Question || q->Options != asks_.Options ||
                    q->AllowFreeText != asks_.AllowFreeText)) {
      ++asked_[id];
      asks_.Question = q->Question;
      asks_.Options = q->Options;
      asks_.AllowFreeText = q->AllowFreeText;
    }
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
  std::uint64_t openedBy_ = 0;
  struct closeRecord {
    base::SteadyTime at;
    closedBy how = closedBy::answered;
    std::int64_t question = 0;   // open as it closed
    std::uint64_t pressed = 0;   // numbered by the console as it closed
    std::uint64_t openedBy = 0;  // what opened it, by its order
  };
  std::vector<closeRecord> closes_;
  session::pager pager_;
  size_t waiting_ = 0;
  link link_ = link::up;
  std::int64_t question_ = 0;
  struct {
    std::string Question;
    std::vector<std::string> Options;
    bool AllowFreeText = false;
  } asks_;  // what the open question asks, as it was opened
  std::map<std::int64_t, std::uint64_t> asked_;
};

}  // namespace vorn::session
