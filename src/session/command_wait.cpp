#include "session/command_wait.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "base/select.h"
#include "sdk/attach.h"

namespace vorn::session {

const sdk::AttachMessage& messageInbox::pop() {
  if (at_ == current_.size()) {
    messageBatch b = std::move(more_.front());
    more_.pop_front();
    becomeCurrent(std::move(b));
  }
  const sdk::AttachMessage& m = current_[at_++];
  if (m.Queued > handled_) handled_ = m.Queued;
  return m;
}

void messageInbox::take(messageBatch batch) {
  if (!empty()) {
    more_.push_back(std::move(batch));
    return;
  }
  becomeCurrent(std::move(batch));
}

void messageInbox::becomeCurrent(messageBatch batch) {
  // Only the first batch taken in a turn can hold the step's message: a step inside a
  // wait takes nothing from the stream.
  if (std::exchange(keepCurrent_, false) && kept_.empty()) {
    kept_ = std::move(current_);
  } else {
    giveBack(std::move(current_));
  }
  current_ = std::move(batch);
  at_ = 0;
}

void messageInbox::settle() {
  giveBack(std::move(kept_));
  kept_ = {};
  keepCurrent_ = false;
}

void messageInbox::giveBack(messageBatch batch) {
  if (batch.capacity() == 0) return;
  batch.clear();
  if (recycle) recycle(std::move(batch));
}

devcli::keyKind actKind(devcli::Action act) {
  switch (act) {
    case devcli::ActionPause:
      return devcli::keyKind::esc;
    case devcli::ActionKeys:
      return devcli::keyKind::questionMark;
    case devcli::ActionTakeOver:
    case devcli::ActionStop:
    case devcli::ActionResume:
    case devcli::ActionVerbose:
      return devcli::keyKind::actionKey;
    case devcli::ActionFollow:
      return devcli::keyKind::rowEnter;
    default:
      return devcli::keyKind::text;
  }
}

devcli::keyKind inputKind(const heldInput& in) {
  switch (in.what) {
    case heldInput::other::interrupt:
      return devcli::keyKind::ctrlC;
    case heldInput::other::end:
      return devcli::keyKind::ctrlD;
    case heldInput::other::none:
      break;
  }
  if (in.line) return in.line->picked ? *in.line->picked : devcli::lineKind(in.line->text);
  return actKind(in.act.act);
}

bool waitHost::take(heldInput& in, std::optional<loopEnd>& end) {
  if (devcli::keyDoesIn({devcli::keyState::command}, inputKind(in)) != devcli::keyDoes::atOnce) return false;
  end = atOnce(in);
  return true;
}

commandWait::due commandWait::takeDue() {
  due d{refreshDue_, questionsDue_};
  refreshDue_ = questionsDue_ = false;
  return d;
}

std::optional<heldInput> commandWait::takeHeld() {
  if (held_.empty()) return std::nullopt;
  heldInput in = std::move(held_.front());
  held_.pop_front();
  return in;
}

std::optional<heldInput> commandWait::takeHeldAfter(std::uint64_t order) {
  for (auto it = held_.begin(); it != held_.end(); ++it) {
    // The end of the input comes after every line.
    if (it->what != heldInput::other::end && it->order() <= order) continue;
    heldInput in = std::move(*it);
    held_.erase(it);
    return in;
  }
  return std::nullopt;
}

void commandWait::hold(heldInput in) {
  if (std::optional<loopEnd> end; host_.take(in, end)) {
    if (end) end_ = end;
    return;
  }
  held_.push_back(std::move(in));
}

base::Result<base::JsonRaw> commandWait::run(const base::Context& ctx, const commandSender& send) {
  struct reply_t {
    base::Result<base::JsonRaw> r = base::Error("the command's wait ended");
  };
  base::Chan<reply_t> done(1);
  // Set by the attachment's reader as the result comes, before it queues what follows: a
  // message past it is never handled here, though the result is still on its way over.
  sdk::commandPlace place;
  // Once the command went out, the send ends only after the wait has said whether it ended
  // at its bound or cut short: the attachment, woken by that end, then keeps an answer still
  // to come as a late reply. An interrupt that ended the send itself would leave it no say.
  // Before it went out, the end of ctx ends the send at once.
  auto [sendCtx, stopSend] = base::withCancel(base::withClock(base::Context::background(), ctx.clock()));
  const auto unsent = ctx.onDone([&place, stop = stopSend] {
    if (place.sent.load() < 0) stop();
  });
  std::thread sender([&, sendCtx = sendCtx] {
    reply_t r;
    r.r = send(sendCtx, &place);
    done.offer(std::move(r));
  });
  struct joined {
    std::thread& t;
    std::function<void()> stop;
    ~joined() {
      stop();
      if (t.joinable()) t.join();
    }
  } join{sender, stopSend};

  active_ = true;
  inbox_.keepCurrent();
  std::optional<reply_t> reply;
  auto poll = [&] {
    if (reply_t r; !reply && done.tryRecv(r) == base::Chan<reply_t>::Poll::Value) reply = std::move(r);
  };
  // The result's place reached: every message before it handled.
  auto placed = [&] {
    const std::int64_t at = place.result.load();
    return reply && (at < 0 || inbox_.handled() >= at);
  };
  auto past = [&](const sdk::AttachMessage& m) {
    const std::int64_t at = place.result.load();
    return at >= 0 && m.Queued > at;
  };
  const base::SteadyTime sent = clock_.now();
  std::chrono::nanoseconds handling{0};
  bool outOfTime = false;
  // The session's end, or the stream's, with no result in: none can come that the wait
  // could take, so it waits no longer.
  auto cutOff = [&] {
    if (reply || place.result.load() >= 0) return false;
    return streamEnded_ ? inbox_.empty() : !inbox_.empty() && inbox_.next().Type == sdk::kEndedMessage;
  };
  bool cut = false;
  if (std::any_of(held_.begin(), held_.end(), [](const heldInput& in) { return in.behindInterrupt; })) {
    std::deque<heldInput> was = std::exchange(held_, {});
    for (heldInput& in : was) {
      if (!in.behindInterrupt) {
        held_.push_back(std::move(in));
        continue;
      }
      in.behindInterrupt = false;
      hold(std::move(in));
    }
  }
  for (;;) {
    poll();
    while (!end_ && !inbox_.empty() && inbox_.next().Type != sdk::kEndedMessage && !past(inbox_.next()) &&
           !placed()) {
      // Only the backlog that had come before the command went out is not counted: what
      // keeps coming after it cannot hold the wait open.
      const std::int64_t sentAt = place.sent.load();
      const bool backlog = sentAt < 0 || inbox_.next().Queued <= sentAt;
      const base::SteadyTime t0 = clock_.now();
      if (auto end = host_.handle(inbox_.pop())) end_ = end;
      if (backlog) handling += clock_.now() - t0;
      poll();
    }
    // The session's end, or the stream's, comes after the result whatever its place.
    if (end_ || (reply && (placed() || !inbox_.empty() || streamEnded_))) break;
    if ((cut = cutOff())) break;
    host_.release();
    base::Select sel;
    if (!reply) {
      sel.recv(done, [&](std::optional<reply_t> r) {
        if (r) reply = std::move(*r);
      });
    }
    if (src_.msgs && inbox_.empty() && !streamEnded_) {
      sel.recv(*src_.msgs, [&](std::optional<messageBatch> b) {
        if (!b) {
          streamEnded_ = true;
          return;
        }
        inbox_.take(std::move(*b));
      });
    }
    // What waits beyond kHeldMost stays with the console, which then reads no further.
    const bool room = held_.size() < kHeldMost;
    if (src_.lines && !inputEnded_ && room) {
      sel.recv(*src_.lines, [&](std::optional<devcli::typedLine> l) {
        if (!l) {
          inputEnded_ = true;
          return;
        }
        hold({std::move(*l), {}});
      });
    }
    if (src_.acts && room) {
      sel.recv(*src_.acts, [&](std::optional<devcli::keyAct> k) {
        if (k) hold({std::nullopt, std::move(*k)});
      });
    }
    if (src_.later) {
      sel.recv(*src_.later, [&](std::optional<laterReply> r) {
        if (r) host_.later(std::move(*r));
      });
    }
    if (src_.ticks) sel.recv(*src_.ticks, [&](std::optional<base::SteadyTime>) { host_.tick(); });
    // Messages that already came wait for no clock: once the result is in, the bound only
    // keeps a stream that stopped short of its place from holding the loop.
    sel.at(sent + kServerWait + handling, [&] { outOfTime = true; });
    if (sel.wait(ctx) || outOfTime) break;
  }
  active_ = false;
  ctx.removeOnDone(unsent);
  // Before the send is cut short: an answer still to come is then queued as a late reply,
  // for a wait the person cut short as for one out of time.
  if (outOfTime || ctx.done()) place.bound.store(true);
  stopSend();
  if (sender.joinable()) sender.join();
  poll();
  if (cut && (!reply || (!reply->r.ok() && reply->r.error().is<base::Cancelled>()))) {
    commandCutOff why{place.sent.load() >= 0, streamEnded_};
    return base::Error::with(
        why, why.streamEnded ? "the stream ended before the result" : "the session ended before the result");
  }
  if (!reply) reply.emplace();
  if (outOfTime && !reply->r.ok() && reply->r.error().is<sdk::Unanswered>())
    return base::Error::with(commandStalled{}, "no answer came in time");
  if (end_ && !reply->r.ok()) return base::Error::with(base::Cancelled{}, "the loop ended");
  return std::move(reply->r);
}

}  // namespace vorn::session
