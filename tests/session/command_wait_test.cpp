// A command's wait on its own, in process: a scripted stream of batches, a sender the test
// scripts, the person's lines and key actions, on the fake clock. Every channel is filled
// before the wait runs, or by the sender the wait starts itself: no other thread.
#include "session/command_wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/format.h"
#include "sdk/attach.h"

namespace vorn::session {
namespace {

using namespace std::chrono_literals;

sdk::AttachMessage event(std::int64_t n) {
  sdk::AttachMessage m;
  m.Type = "event";
  m.Seq = n;
  m.Queued = n;
  return m;
}

// What the wait asked of its host, in order: "m N" for a message's step, "now TEXT" for a
// line or key that acted at once.
class host final : public waitHost {
 public:
  explicit host(base::FakeClock& clock) : clock(clock) {}
  std::optional<loopEnd> handle(const sdk::AttachMessage& m) override {
    log.push_back(base::format("m %d", m.Seq));
    if (onMessage) onMessage(m);
    clock.advance(handling);
    return std::nullopt;
  }
  std::optional<loopEnd> atOnce(const heldInput& in) override {
    log.push_back("now " + (in.line ? in.line->text : std::to_string(static_cast<int>(in.act.act))));
    return std::nullopt;
  }
  void release() override {}

  base::FakeClock& clock;
  std::chrono::nanoseconds handling{0};  // what each message's step takes
  std::function<void(const sdk::AttachMessage&)> onMessage;
  std::vector<std::string> log;
};

struct fixture {
  base::FakeClock clock;
  base::Context ctx = base::withClock(base::Context::background(), clock);
  host h{clock};
  commandWait wait{h, clock};
  base::Chan<messageBatch> msgs{64};
  base::Chan<devcli::typedLine> lines{16};
  base::Chan<devcli::keyAct> acts{16};
  fixture() { wait.setSources({&msgs, &lines, &acts}); }

  // Messages from..to as batches of size n.
  void stream(std::int64_t from, std::int64_t to, size_t n = 16) {
    messageBatch b;
    for (std::int64_t i = from; i <= to; ++i) {
      b.push_back(event(i));
      if (b.size() == n) (void)msgs.offer(std::exchange(b, {}));
    }
    if (!b.empty()) (void)msgs.offer(std::move(b));
  }
  std::vector<std::string> handled(std::int64_t from, std::int64_t to) const {
    std::vector<std::string> v;
    for (std::int64_t i = from; i <= to; ++i) v.push_back(base::format("m %d", i));
    return v;
  }
};

// A sender that is the attachment too: it queues the messages up to the result's place,
// tells the place, queues the rest and gives the result, as the attachment's reader does.
commandSender answers(fixture& f, std::int64_t place, std::int64_t sent, size_t batch) {
  return
      [&f, place, sent, batch](const base::Context&, sdk::commandPlace* at) -> base::Result<base::JsonRaw> {
        f.stream(1, place, batch);
        at->result.store(place);
        f.stream(place + 1, sent, batch);
        return base::JsonRaw("{}");
      };
}

// Every message before the result is handled before the wait gives the result, and none
// after it, however the batches fall: the rest stays for the loop.
TEST(CommandWait, TakesTheResultAtItsPlaceInTheStream) {
  struct tc {
    std::int64_t place, sent;
    size_t batch;
  };
  for (tc c : {tc{40, 45, 16}, tc{40, 40, 40}, tc{1, 45, 256}, tc{0, 10, 4}, tc{17, 17, 1}}) {
    SCOPED_TRACE(base::format("place %d of %d in batches of %d", c.place, c.sent, c.batch));
    fixture f;
    auto r = f.wait.run(f.ctx, answers(f, c.place, c.sent, c.batch));
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(f.h.log, f.handled(1, c.place));
    EXPECT_FALSE(f.wait.active());
    // The loop goes on from the message after the result.
    std::int64_t next = c.place + 1;
    auto& inbox = f.wait.inbox();
    for (;;) {
      if (inbox.empty()) {
        messageBatch b;
        if (f.msgs.tryRecv(b) != base::Chan<messageBatch>::Poll::Value) break;
        inbox.take(std::move(b));
        continue;
      }
      EXPECT_EQ(inbox.pop().Seq, next++);
    }
    EXPECT_EQ(next, c.sent + 1);
  }
}

// The session's end is never handled inside the wait, nor anything after it: the result
// is taken once it is in, though its place is past the end.
TEST(CommandWait, StopsAtTheSessionsEnd) {
  fixture f;
  messageBatch b{event(1), event(2)};
  sdk::AttachMessage ended;
  ended.Type = "ended";
  ended.Queued = 3;
  b.push_back(ended);
  b.push_back(event(4));
  (void)f.msgs.offer(std::move(b));
  auto r = f.wait.run(f.ctx, [](const base::Context&, sdk::commandPlace* at) -> base::Result<base::JsonRaw> {
    at->result.store(4);
    return base::JsonRaw("{}");
  });
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(f.h.log, f.handled(1, 2));
  EXPECT_EQ(f.wait.inbox().next().Type, "ended");
}

// ctx, ended also after 10 s of real time: the fake clock moves only when the test moves
// it, so a wait on ctx alone that the code never ends would hang the test.
class inRealTime {
 public:
  explicit inRealTime(const base::Context& ctx) : clocked_(base::withClock(ctx, base::systemClock())) {
    std::tie(ctx_, cancel_) = base::withTimeout(clocked_, 10s);
  }
  ~inRealTime() { cancel_(); }
  inRealTime(const inRealTime&) = delete;
  inRealTime& operator=(const inRealTime&) = delete;
  const base::Context& ctx() const { return ctx_; }

 private:
  base::Context clocked_;
  base::Context ctx_ = base::Context::background();
  std::function<void()> cancel_;
};

// Blocks until ctx ends, as a command the server never answers does.
base::Result<base::JsonRaw> unanswered(const base::Context& ctx) {
  base::Chan<int> never;
  inRealTime bounded(ctx);
  (void)never.recv(bounded.ctx());
  EXPECT_TRUE(ctx.done()) << "the command's wait never ended";
  return base::Error::tag(sdk::Unanswered{}, ctx.err());
}

// The wait ends 30 s after the command went out, its bound's timer gone with it: with no
// result by then it says the command stalled; a result at 29 s is taken; the time the
// message steps took meanwhile (50 s here) does not count for what had come before the
// command went out, and does for what keeps coming after it.
TEST(CommandWait, EndsThirtySecondsAfterTheCommandWentOut) {
  struct tc {
    const char* name;
    std::chrono::seconds moved;  // by the sender, once the bound is armed
    bool answers;
    std::int64_t messages;  // each taking 5 s to handle, before the sender answers
    bool after;             // they came after the command went out
  };
  for (tc c : {tc{"silent", 30s, false, 0, false}, tc{"answered at 29 s", 29s, true, 0, false},
               tc{"50 s of handling what had come", 0s, true, 10, false},
               tc{"50 s of handling what came after", 0s, true, 10, true}}) {
    SCOPED_TRACE(c.name);
    fixture f;
    if (!c.after) f.stream(1, c.messages);
    f.h.handling = 5s;
    base::Chan<int> handledAll(1);
    f.h.onMessage = [&](const sdk::AttachMessage& m) {
      if (m.Seq == c.messages) (void)handledAll.offer(1);
    };
    auto r = f.wait.run(f.ctx,
                        [&](const base::Context& ctx, sdk::commandPlace* at) -> base::Result<base::JsonRaw> {
                          at->sent.store(c.after ? 0 : c.messages);
                          if (c.after) f.stream(1, c.messages);
                          // The bound is armed once the wait has handled what came and waits.
                          inRealTime bounded(ctx);
                          if (c.messages > 0 && !handledAll.recv(bounded.ctx()).ok()) return unanswered(ctx);
                          if (f.clock.waitForTimers(1, bounded.ctx())) return unanswered(ctx);
                          f.clock.advance(c.moved);
                          if (!c.answers) return unanswered(ctx);
                          at->result.store(c.messages);
                          return base::JsonRaw("{}");
                        });
    const bool ok = c.answers && !c.after;
    EXPECT_EQ(r.ok(), ok) << (r.ok() ? "" : r.error().text());
    if (!ok) {
      EXPECT_TRUE(r.error().is<commandStalled>()) << r.error().text();
    }
    EXPECT_EQ(f.h.log, f.handled(1, c.messages));
    EXPECT_EQ(f.clock.pending(), 0u);
  }
}

// An interrupt ends the wait at once: the command's error is the context's, no stall.
TEST(CommandWait, EndsWithItsContext) {
  fixture f;
  auto [ctx, cancel] = base::withCancel(f.ctx);
  auto r = f.wait.run(ctx, [&, cancel = cancel](const base::Context& sctx, sdk::commandPlace*) {
    cancel();
    return unanswered(sctx);
  });
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().is<base::Cancelled>()) << r.error().text();
  EXPECT_FALSE(r.error().is<commandStalled>());
  EXPECT_FALSE(f.wait.active());
}

// What the person gives meanwhile: /stop, Ctrl+X and Esc (its pause) act at once, while the
// command still waits; every other line and key is held, in order, for after the result.
TEST(CommandWait, KeysThatActAtOnceAndKeysHeldForTheResult) {
  fixture f;
  for (const char* l : {"hello", "/stop", "again"}) (void)f.lines.offer(devcli::typedLine{l, {}, {}});
  (void)f.acts.offer(devcli::keyAct{devcli::ActionStop, "", 0});
  (void)f.acts.offer(devcli::keyAct{devcli::ActionPause, "", 0});
  base::Chan<int> actedAtOnce(4);
  struct counting final : waitHost {
    host& inner;
    base::Chan<int>& acted;
    counting(host& h, base::Chan<int>& a) : inner(h), acted(a) {}
    std::optional<loopEnd> handle(const sdk::AttachMessage& m) override { return inner.handle(m); }
    std::optional<loopEnd> atOnce(const heldInput& in) override {
      (void)inner.atOnce(in);
      (void)acted.offer(1);
      return std::nullopt;
    }
    void release() override {}
  } counted(f.h, actedAtOnce);
  commandWait wait(counted, f.clock);
  wait.setSources({&f.msgs, &f.lines, &f.acts});
  auto r = wait.run(f.ctx, [&](const base::Context& ctx, sdk::commandPlace*) -> base::Result<base::JsonRaw> {
    inRealTime bounded(ctx);
    for (int i = 0; i < 3; ++i)
      if (!actedAtOnce.recv(bounded.ctx()).ok()) return unanswered(ctx);
    return base::JsonRaw("{}");
  });
  ASSERT_TRUE(r.ok()) << r.error().text();
  auto acted = f.h.log;
  std::sort(acted.begin(), acted.end());
  auto now = [](devcli::Action a) { return "now " + std::to_string(static_cast<int>(a)); };
  std::vector<std::string> atOnce{"now /stop", now(devcli::ActionPause), now(devcli::ActionStop)};
  std::sort(atOnce.begin(), atOnce.end());
  EXPECT_EQ(acted, atOnce);
  // Held, then what the wait had not taken yet: in the order given.
  std::vector<std::string> lines, acts;
  while (auto in = wait.takeHeld()) {
    if (in->line) {
      lines.push_back(in->line->text);
    } else {
      acts.push_back(std::to_string(static_cast<int>(in->act.act)));
    }
  }
  devcli::typedLine l;
  while (f.lines.tryRecv(l) == base::Chan<devcli::typedLine>::Poll::Value) lines.push_back(l.text);
  devcli::keyAct k;
  while (f.acts.tryRecv(k) == base::Chan<devcli::keyAct>::Poll::Value)
    acts.push_back(std::to_string(static_cast<int>(k.act)));
  EXPECT_EQ(lines, (std::vector<std::string>{"hello", "again"}));
  EXPECT_EQ(acts, std::vector<std::string>{});
}

// A stream that ends (the pump's batches closed) while the command has no result ends the
// wait there: no result can come that it would take, and the command may have gone out.
TEST(CommandWait, EndsWhenTheStreamEnds) {
  fixture f;
  f.stream(1, 3);
  f.msgs.close();
  // Bounded on the real clock: a wait that misses the end would otherwise never end.
  auto [guard, stop] = base::withTimeout(base::Context::background(), std::chrono::seconds(10));
  auto [ctx, cancel] = base::withCancel(f.ctx);
  const auto id = guard.onDone(cancel);
  auto r = f.wait.run(ctx, [&](const base::Context& sctx, sdk::commandPlace* at) {
    at->sent.store(0);
    return unanswered(sctx);
  });
  guard.removeOnDone(id);
  stop();
  ASSERT_FALSE(r.ok());
  const auto* cut = r.error().as<commandCutOff>();
  ASSERT_NE(cut, nullptr) << r.error().text();
  EXPECT_TRUE(cut->streamEnded);
  EXPECT_TRUE(cut->sent);
  EXPECT_EQ(f.h.log, f.handled(1, 3));
}

}  // namespace
}  // namespace vorn::session
