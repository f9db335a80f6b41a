// A command's wait in the attach loop. The command goes out from a task of the wait's own
// while the loop goes on handling the session's messages, in order, from the same inbox as
// the loop: the attachment queues every message that came before a result ahead of it, so
// a loop that waited without reading would never see a result behind a burst.
//
// - The result's place: the attachment tells after which message the result came (its
//   Queued number); the wait handles every message up to there before it takes the
//   result, and none after it, which the loop handles on its next turns.
// - The session's end is never handled inside a wait: it stays first in the inbox, the
//   wait takes nothing after it and takes the result as soon as it is in; with no result
//   in, the wait ends there (commandCutOff), and so it does when the stream ends.
// - What the messages handled meanwhile would do that waits on the server again is put
//   off: one status refresh for all of them once the result is in (a status command's
//   own result too, which may predate them), and the open questions printed after it.
//   Without the live console a question asked meanwhile is printed when it comes, from a
//   refresh of its own sent at once (attachLoop::askedDuringWait).
// - The bound: the wait ends kServerWait after the command went out, not counting the
//   time spent handling messages meanwhile; or earlier, when its context ends (an
//   interrupt, the end of input).
// - The person's keys: every line and key action read meanwhile goes to the loop's
//   dispatch (waitHost::take), which acts on what the key table says acts at once while a
//   command waits (the action keys, Esc, a person's /stop; a script's /stop takes its turn)
//   and gives back the rest, held here in the order pressed, as the loop stamped it, for the
//   loop to handle after the result.
// - A command sent during the wait (by what acts at once) goes out at once and waits on a
//   task of its own (attachLoop::sendLater), so no command's wait nests in another; its
//   outcome comes back as a laterReply, shown as it comes. An interrupt cuts those too
//   (attachLoop::cutLaters). Every command, whichever task sends it, goes out after the one
//   sent before it has (attachLoop::sendTurn): the server gets them in the order given.
// - The live area's clock ticks on meanwhile (waitHost::tick), as it does at the loop.
// - What was typed before an interrupt is not handled after it, a line saying so; an
//   interrupt pressed just before a wait began ends that wait at once (attachIO::cutShort).
//   Lines still held at a detach, at the connection's or the session's end are said not
//   sent (attachLoop::unsent), those still on their way from the reader too; the commands
//   sent meanwhile that are still unanswered at the session's or the connection's end are
//   each said to maybe have been sent (attachLoop::laterCutOff).
//
// Tested in process on the fake clock with a scripted stream
// (tests/session/command_wait_test.cpp), and with the whole loop on the harness
// (tests/session/loop_order_test.cpp, loop_faults_test.cpp, interleavings_test.cpp).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/chan.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "devcli/console.h"
#include "devcli/key_owner.h"
#include "sdk/attach_grant.h"
#include "sdk/records.h"
#include "session/loop_control.h"

namespace vorn::session {

// Every wait of the loop on the server ends after this, or earlier at an interrupt.
inline constexpr std::chrono::seconds kServerWait{30};

// The most lines and key actions a wait holds for after its result.
inline constexpr size_t kHeldMost = 64;

using messageBatch = std::vector<sdk::AttachMessage>;

// The messages handed over by the pump and not handled yet, in order. A step's message
// lives in the batch it came in, so the batch of the step that began a wait is kept until
// the loop's next turn (settle) while the wait takes further batches.
class messageInbox {
 public:
  bool empty() const { return at_ == current_.size() && more_.empty(); }
  // The first message not handled; there must be one.
  const sdk::AttachMessage& next() const { return at_ < current_.size() ? current_[at_] : more_.front()[0]; }
  // Takes the first message; it stays valid until the loop's turn ends.
  const sdk::AttachMessage& pop();
  // Whether a message of that type waits.
  bool holds(std::string_view type) const {
    for (size_t i = at_; i < current_.size(); i++)
      if (current_[i].Type == type) return true;
    for (const auto& b : more_)
      for (const auto& m : b)
        if (m.Type == type) return true;
    return false;
  }
  // Queued number of the last message taken.
  std::int64_t handled() const { return handled_; }
  // A batch from the pump becomes the inbox, or, while the inbox still holds messages (a
  // confirmation waits and looks ahead for the session's end), waits behind them.
  void take(messageBatch batch);
  // The batch now current is kept when the next one is taken: a step reads its message.
  void keepCurrent() { keepCurrent_ = true; }
  // The loop's turn is over: the batch kept goes back.
  void settle();
  // Where handled batches go back, emptied (to the pump, which reuses their room).
  std::function<void(messageBatch)> recycle;

 private:
  void giveBack(messageBatch batch);
  void becomeCurrent(messageBatch batch);
  messageBatch current_;
  size_t at_ = 0;
  std::deque<messageBatch> more_;
  messageBatch kept_;
  bool keepCurrent_ = false;
  std::int64_t handled_ = 0;
};

// What the person gave: a line, a key action, an interrupt or the end of the input; held
// while a command waits, to be handled after its result.
struct heldInput {
  std::optional<devcli::typedLine> line;  // else act, unless what says otherwise
  devcli::keyAct act;
  enum class other : std::uint8_t { none, interrupt, end };
  other what = other::none;
  // Taken while an interrupt pressed before it was still to be taken: it waits for that one,
  // then is taken as what comes now (under a command's wait the interrupt's pause starts,
  // what acts at once acts there).
  bool behindInterrupt = false;
  std::uint64_t order() const { return line ? line->order : what == other::none ? act.order : 0; }
};

// The kind of key a key action comes from, for the key table.
devcli::keyKind actKind(devcli::Action act);
// The kind of key of what the person gave.
devcli::keyKind inputKind(const heldInput& in);

// The outcome of a command sent while another waits: it goes out at once and waits on its
// own, so that nothing waits behind it (nor it behind the other); the loop shows it as it
// comes, as its sender would have.
struct laterReply {
  std::string op;
  base::Result<base::JsonRaw> result = base::Error("no answer");
};

// The payload of such a command's own result: its outcome comes as a laterReply.
struct commandLater {};

// The payload of a command not sent because the person left (Ctrl+D) as it was to go.
struct personLeft {};

// What a wait asks of the loop.
class waitHost {
 public:
  virtual ~waitHost() = default;
  // A message's step, as the loop takes it; never the session's end. A result ends the
  // loop once the wait is over.
  virtual std::optional<loopEnd> handle(const sdk::AttachMessage& m) = 0;
  // A line or key action that acts at once while the command waits.
  virtual std::optional<loopEnd> atOnce(const heldInput& in) = 0;
  // A line or key action read while the command waits: true when it was handled (and end
  // set when that ended the loop), false when it is to be held for after the result (as
  // the loop stamped it: what showed when it was read). By
  // default what the key table's command rows say acts at once does, through atOnce.
  virtual bool take(heldInput& in, std::optional<loopEnd>& end);
  // What was printed so far goes out (between batches).
  virtual void release() = 0;
  // The outcome of a command sent during the wait, as it comes.
  virtual void later(laterReply /*r*/) {}
  // A second passed: the live area shows the time waited, as it does when nothing waits.
  virtual void tick() {}
};

// Sends the command under ctx, telling place where it went out and where its result came
// (sdk::commandPlace).
using commandSender =
    std::function<base::Result<base::JsonRaw>(const base::Context&, sdk::commandPlace* place)>;

// The payload of a command's wait that ran out of time after the command went out.
struct commandStalled {};

// The payload of a command's wait that the session's end, or the end of the stream, came
// to before its result: sent says whether the command went out.
struct commandCutOff {
  bool sent = false;
  bool streamEnded = false;  // else the session ended
};

class commandWait {
 public:
  // The sources: the pump's batches (none: nothing is taken from the stream), the console's
  // lines and key actions (none: the person's input is not read meanwhile).
  struct sources {
    base::Chan<messageBatch>* msgs = nullptr;
    base::Chan<devcli::typedLine>* lines = nullptr;
    base::Chan<devcli::keyAct>* acts = nullptr;
    base::Chan<laterReply>* later = nullptr;              // the outcomes of commands sent meanwhile
    const base::Chan<base::SteadyTime>* ticks = nullptr;  // the live area's clock
  };
  commandWait(waitHost& host, base::Clock& clock) : host_(host), clock_(clock) {}

  messageInbox& inbox() { return inbox_; }
  void setSources(sources s) { src_ = s; }

  // Sends with send and waits for its result as the header says. A wait that ran out of
  // time with the command unanswered fails with commandStalled.
  base::Result<base::JsonRaw> run(const base::Context& ctx, const commandSender& send);

  // A command waits.
  bool active() const { return active_; }
  // An event handled meanwhile asked for a status refresh, or (on a plain console) for the
  // open questions to be printed after it.
  void refreshDue() { refreshDue_ = true; }
  void questionsDue() { questionsDue_ = true; }
  // What is due, taken.
  struct due {
    bool refresh = false;
    bool questions = false;
  };
  bool anyDue() const { return refreshDue_ || questionsDue_; }
  // A refresh sent now, during the wait, stands for what is due so far: its result gives
  // the session as the messages handled until now left it, and the open questions.
  void dueSent() { refreshDue_ = questionsDue_ = false; }
  due takeDue();

  // The person's input held meanwhile, first pressed first; none when nothing is held.
  std::optional<heldInput> takeHeld();
  const heldInput* nextHeld() const { return held_.empty() ? nullptr : &held_.front(); }
  // The first held that was given after order (the end of the input too), none when none was.
  std::optional<heldInput> takeHeldAfter(std::uint64_t order);
  // What a step that acted at once or a message's step returned to end the loop.
  std::optional<loopEnd> takeEnd() { return std::exchange(end_, std::nullopt); }
  // Keeps what the person gave among what is held, as it is (nothing acts on it).
  void keep(heldInput in) { held_.push_back(std::move(in)); }

 private:
  void hold(heldInput in);
  waitHost& host_;
  base::Clock& clock_;
  sources src_;
  messageInbox inbox_;
  bool active_ = false;
  bool refreshDue_ = false;
  bool questionsDue_ = false;
  bool streamEnded_ = false;
  bool inputEnded_ = false;
  std::deque<heldInput> held_;
  std::optional<loopEnd> end_;
};

}  // namespace vorn::session
