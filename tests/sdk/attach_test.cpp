/*
 * Runs sdk::Attach against a scripted WebSocket server in the same process. Server records what
 * the client sends and plays a script for each connection, Grants hands out numbered grants or
 * refusals, and the tests take messages with Next and compare them in order. Back-off and renewal
 * run on a fake clock: a test waits until the attachment's timers are parked, then advances the
 * clock, so waits are exact and take no real time. Server, clock and Grants are declared before
 * the attachment that uses them, so they outlive it.
 */
#include "sdk/attach.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/chan.h"
#include "base/clock.h"
#include "sdk/peer.h"
#include "support/wait.h"

namespace vorn::sdk {
namespace {

using namespace std::chrono_literals;
using testing::bounded;
using testing::Frame;
using testing::Peer;
using testing::PeerConn;
using testing::received;
using testing::waitUntil;

base::Context attachBg() { return base::Context::background(); }

// more goes in just before the closing brace, so a value for it has to begin with a comma.
std::string event(std::int64_t seq, const std::string& more = "") {
  return R"({"type":"event","seq":)" + std::to_string(seq) + R"(,"kind":"message")" + more + "}";
}
// Its last_seq of 0 doesn't move the client's position: an attachment resumed after 41 still
// reports 41 once it has taken this message.
const char* kReady = R"({"type":"ready","last_seq":0,"session":{"id":3,"state":"running"}})";

// A session server: every connection is upgraded, its auth message recorded, and then the
// script for that connection (numbered from 0) runs; the connection ends when it returns.
struct Server {
  using Script = std::function<void(int n, PeerConn&)>;
  explicit Server(Script s)
      : script(std::move(s)), peer([this](PeerConn& c) {
          // The number is taken before the request is read, so a connection that sends no request
          // uses one up too.
          int k = connections++;
          if (c.readRequest().empty()) return;
          c.accept();
          // Recorded before the script runs, so a test can read the auth message even of a
          // connection whose script returns at once.
          auths.offer(c.readText());
          script(k, c);
        }) {}
  // Reads the client's frames until it closes, passing on its text and close frames.
  void drain(PeerConn& c) {
    Frame f;
    while (c.readFrame(f)) {
      // The close frame is offered before the loop ends, so a test can check its payload; frames
      // of other kinds are read and passed over.
      if (f.opcode == opText || f.opcode == opClose) frames.offer(f);
      if (f.opcode == opClose) return;
    }
  }
  std::string nextAuth() { return received(auths, "the client's auth message"); }
  Frame nextFrame() { return received(frames, "the client's next frame"); }

  Script script;
  std::atomic<int> connections{0};
  base::Chan<std::string> auths{16};
  base::Chan<Frame> frames{64};
  // Declared last, so the script, the counter and the channels its handler uses are built before
  // it and destroyed after it.
  Peer peer;
};

// Grants for the server's URL, with a life of ttl on the given clock; fail() makes the
// next requests fail.
struct Grants {
  Grants(base::Clock& c, std::string u) : clock(c), url(std::move(u)) {}
  base::Result<SessionGrant> operator()(const base::Context&) {
    // Refused requests take a number too: after g1 and seven refusals the next grant is g9. Tests
    // also watch calls to learn that a request was made.
    int n = ++calls;
    // The status stays in force until a test sets failWith back to 0. The outer text is "refused",
    // with the status kept in the wrapped Error.
    if (auto f = failWith.load()) return base::Error::with(Error{f, "forbidden", "no"}, "refused");
    SessionGrant g;
    g.Grant = "g" + std::to_string(n);
    g.URL = url;
    // ttl is read anew for each request, so a change applies from the next grant on and leaves the
    // timer set for the current one as it was.
    g.ExpiresAt = expires ? *expires : base::timeOf(clock).add(ttl.load());
    return g;
  }
  base::Clock& clock;
  std::string url;
  std::atomic<std::chrono::seconds> ttl{std::chrono::seconds(3600)};
  std::optional<base::Time> expires;  // instead of the life, when set
  std::atomic<int> calls{0};
  std::atomic<int> failWith{0};
};

// The callback holds g by reference, so that the counters a test changes are the ones in use; g
// must outlive the attachment.
AttachOptions options(Grants& g) {
  AttachOptions o;
  o.Grant = [&g](const base::Context& ctx) { return g(ctx); };
  return o;
}

// The background context with the grants' clock, which the attachment then waits by.
base::Context on(base::Clock& clock) { return base::withClock(attachBg(), clock); }

// Takes a message off the queue, so each call moves the test on by one. A failure becomes "error:
// " and its text, which lets one string comparison cover both outcomes.
std::string nextType(Attachment& a) {
  auto m = a.Next(bounded());
  return m.ok() ? m->Type : "error: " + m.error().text();
}

TEST(Attach, AuthMessageAndReady) {
  struct Case {
    const char* name;
    std::int64_t after;
    bool stay;
    std::optional<std::vector<std::string>> features;
    // after is written even when it is 0, while stay and features appear only when they are set.
    const char* want;
  };
  for (auto& tc :
       {Case{"from the start", 0, false, std::nullopt, R"({"type":"auth","grant":"g1","after":0})"},
        Case{"resuming with a person present", 41, true, std::vector<std::string>{"x"},
             R"({"type":"auth","grant":"g1","after":41,"stay":true,"features":["x"]})"}}) {
    SCOPED_TRACE(tc.name);
    // The script refers to s while s is still being built, which works because no client connects
    // before Attach is called below.
    Server s([&](int, PeerConn& c) {
      c.writeFrame(opText, kReady);
      s.drain(c);
    });
    base::FakeClock clock;
    Grants g(clock, s.peer.url("/s"));
    auto o = options(g);
    o.After = tc.after;
    o.Stay = tc.stay;
    o.Features = tc.features;
    auto a = Attach(on(clock), o);
    ASSERT_TRUE(a.ok()) << a.error().text();
    EXPECT_EQ(s.nextAuth(), tc.want);
    auto ready = (*a)->Next(bounded());
    ASSERT_TRUE(ready.ok());
    EXPECT_EQ(ready->Type, "ready");
    EXPECT_EQ(ready->Session->ID, 3);
    // The position starts at After, and ready leaves it there: 41 in the second case, not the 0 in
    // the message.
    EXPECT_EQ((*a)->LastSeq(), tc.after);
    EXPECT_EQ((*a)->Close().text(), "");
  }
}

TEST(Attach, FailuresOfTheFirstConnection) {
  base::FakeClock clock;
  EXPECT_EQ(Attach(attachBg(), AttachOptions{}).error().text(), "AttachOptions.Grant is required");
  struct Case {
    const char* name;
    // Empty stands for a close frame in place of a first text message.
    std::string first;
    std::string want;
  };
  for (auto& tc : {Case{"an event first", event(1), "the session's first message wasn't ready: " + event(1)},
                   Case{"not JSON", "hello", "the session's first message wasn't ready: hello"},
                   Case{"closed", "", "closed: 4403 not yours"}}) {
    SCOPED_TRACE(tc.name);
    Server s([&](int, PeerConn& c) {
      if (tc.first.empty()) {
        // A close payload starts with its code as two bytes, high byte first: 0x11 0x33 is 17 *
        // 256 + 51 = 4403. The reason follows as text.
        c.writeFrame(opClose, std::string("\x11\x33", 2) + "not yours");
      } else {
        c.writeFrame(opText, tc.first);
      }
      s.drain(c);
    });
    Grants g(clock, s.peer.url());
    auto a = Attach(on(clock), options(g));
    ASSERT_FALSE(a.ok());
    EXPECT_EQ(a.error().text(), tc.want);
  }
  // The address is never dialled, since the refusal comes before there is a grant with a URL in
  // it.
  Grants refused(clock, "ws://127.0.0.1:1/");
  refused.failWith = 403;
  EXPECT_EQ(Attach(on(clock), options(refused)).error().text(), "refused");
}

TEST(Attach, PlainGrantURLsOnlyForLoopbackOrAPlainServer) {
  base::FakeClock clock;
  struct Case {
    const char* url;
    const char* server;
    bool refused;
  };
  // The first is refused because its server is https, the second because the plain server is
  // another host. The third has the server's host and passes though the ports differ; the last two
  // are loopback and pass whatever the server is.
  for (auto& tc :
       {Case{"ws://vorn.example/s", "https://vorn.example", true},
        Case{"ws://vorn.example:8080/s", "http://other.example", true},
        Case{"ws://192.0.2.1:9/s", "http://192.0.2.1:8080", false},
        Case{"ws://[::1]:1/s", "https://vorn.example", false}, Case{"ws://localhost:1/s", "", false}}) {
    SCOPED_TRACE(tc.url);
    Grants g(clock, tc.url);
    auto o = options(g);
    o.Server = tc.server;
    // The bound is the network's: a dial to an address that answers nothing ends with it.
    auto [ctx, cancel] = base::withTimeout(attachBg(), 50ms);
    auto a = Attach(base::withClock(ctx, clock), o);
    // Attach fails in every case, so the error's opening words tell a refusal from a dial that was
    // allowed and came to nothing.
    ASSERT_FALSE(a.ok());
    EXPECT_EQ(a.error().text().rfind("refusing to send the session's grant in clear text", 0) == 0,
              tc.refused)
        << a.error().text();
  }
}

TEST(Attach, EventsAndSequenceNumbers) {
  Server s([&](int, PeerConn& c) {
    c.writeFrame(opText, kReady);
    c.writeFrame(opText, event(5));
    // After ready, text that isn't JSON is passed over: the message taken after seq 5 is seq 3. As
    // a first message such text makes Attach fail.
    c.writeFrame(opText, "not json");
    c.writeFrame(opText, event(3));
    c.writeFrame(opText, R"({"type":"ended","state":"completed"})");
    s.drain(c);
  });
  base::FakeClock clock;
  Grants g(clock, s.peer.url());
  auto a = Attach(on(clock), options(g));
  ASSERT_TRUE(a.ok()) << a.error().text();
  EXPECT_EQ(nextType(**a), "ready");
  auto e = (*a)->Next(bounded());
  EXPECT_EQ(e->Seq, 5);
  EXPECT_EQ((*a)->LastSeq(), 5);
  e = (*a)->Next(bounded());
  EXPECT_EQ(e->Seq, 3);
  EXPECT_EQ((*a)->LastSeq(), 3) << "replaced, not the largest";
  auto ended = (*a)->Next(bounded());
  EXPECT_EQ(ended->Type, "ended");
  EXPECT_EQ(ended->State, "completed");
  // The ended message has no seq, so the position stays at that of the last event.
  EXPECT_EQ((*a)->LastReceived(), 3);
  base::Error closed = (*a)->Close();
  EXPECT_FALSE(closed) << closed.text();
  EXPECT_EQ(nextType(**a), "error: the attachment is closed");
}

TEST(Attach, LastSeqIsWhatTheConsumerTookNotWhatArrived) {
  Server s([&](int, PeerConn& c) {
    c.writeFrame(opText, kReady);
    for (int i = 1; i <= 10; ++i) c.writeFrame(opText, event(i));
    s.drain(c);
  });
  base::FakeClock clock;
  Grants g(clock, s.peer.url());
  auto a = Attach(on(clock), options(g));
  ASSERT_TRUE(a.ok());
  // Takes ready and event 1 and nothing more, so events 2 to 10 have arrived but are still queued
  // when LastSeq is read.
  nextType(**a);
  nextType(**a);
  ASSERT_TRUE(waitUntil([&] { return (*a)->LastReceived() >= 10; }, "the ten events to arrive"));
  EXPECT_EQ((*a)->LastSeq(), 1);
  (void)(*a)->Close();
}

// Messages that came in one read are queued together, but none waits for the rest of a
// message still on its way, and those before a reply are queued before its command hears
// of it.
TEST(Attach, NothingReadIsHeldBackForWhatHasNotComeYet) {
  // Holds back the rest of the third frame until the test has taken events 1 and 2.
  base::Chan<int> go(1);
  Server s([&](int, PeerConn& c) {
    c.writeFrame(opText, kReady);
    std::string third = PeerConn::frame(opText, event(3));
    // One write carries two whole frames and the first five bytes of a third, so a single read can
    // end in the middle of a message.
    c.writeRaw(PeerConn::frame(opText, event(1)) + PeerConn::frame(opText, event(2)) + third.substr(0, 5));
    (void)go.recv(bounded());
    c.writeRaw(third.substr(5));
    (void)c.readText();
    // More behind the reply, read with it: the reader has more to take before it would wait.
    std::string burst = PeerConn::frame(opText, event(4)) +
                        PeerConn::frame(opText, R"({"type":"result","id":"1","result":{}})");
    for (int i = 5; i < 25; i++) burst += PeerConn::frame(opText, event(i));
    c.writeRaw(burst);
    s.drain(c);
  });
  base::FakeClock clock;
  Grants g(clock, s.peer.url());
  auto a = Attach(on(clock), options(g));
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(nextType(**a), "ready");
  for (int seq : {1, 2}) {
    auto m = (*a)->Next(bounded());
    ASSERT_TRUE(m.ok()) << m.error().text();
    EXPECT_EQ(m->Seq, seq);
  }
  // Sent only once 1 and 2 are in hand. A reader that held them back for the third would have let
  // Next run into its bound above.
  ASSERT_FALSE(go.send(bounded(), 1));
  EXPECT_EQ((*a)->Next(bounded())->Seq, 3);

  sdk::Command status;
  status.Op = "status";
  commandPlace place;
  ASSERT_TRUE((*a)->Command(bounded(), status, &place).ok());
  // With its context already cancelled, Next can't wait for a message to arrive. Getting event 4
  // from it shows that the event was queued by the time Command returned.
  auto [now, end] = base::withCancel(base::Context::background());
  end();
  auto m = (*a)->Next(now);
  ASSERT_TRUE(m.ok()) << m.error().text();
  EXPECT_EQ(m->Seq, 4);
  // The place noted for the reply is that of event 4, the last message before it, though twenty
  // more events came in the same burst.
  EXPECT_EQ(place.result.load(), m->Queued);
  (void)(*a)->Close();
}

// Waits until the attachment's reconnection parks in its back-off (beside the renewal's
// wait) and lets the first step pass.
void passFirstBackoff(base::FakeClock& clock) {
  // Two timers are the renewal's and the back-off's; advancing with only one parked would leave
  // the back-off to start later and wait on. ASSERT needs a void function and leaves only this
  // helper when it fails, not the calling test.
  ASSERT_FALSE(clock.waitForTimers(2, bounded()));
  // Far short of the renewal, which with the default life of 3600 s is due after 1800 s, so only
  // the reconnection wakes.
  clock.advance(reconnectFirst);
}

TEST(Attach, ReconnectsAfterADropAndResumesAfterTheLastReceived) {
  Server s([&](int n, PeerConn& c) {
    c.writeFrame(opText, kReady);
    if (n == 0) {
      c.writeFrame(opText, event(7));
      c.writeFrame(opText, event(8));
      return;  // the connection drops
    }
    // The second connection ends with a close frame instead of a bare drop. Its payload is two
    // bytes of code, 0x03 0xe9 = 1001, and ten of text, hence the length of 12.
    if (n == 1) {
      c.writeFrame(opClose, std::string("\x03\xe9"
                                        "going away",
                                        12));  // 1001: try again
      s.drain(c);
      return;
    }
    c.writeFrame(opText, event(9));
    s.drain(c);
  });
  base::FakeClock clock;
  Grants g(clock, s.peer.url());
  auto a = Attach(on(clock), options(g));
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(s.nextAuth(), R"({"type":"auth","grant":"g1","after":0})");
  EXPECT_EQ(nextType(**a), "ready");
  EXPECT_EQ((*a)->Next(bounded())->Seq, 7);
  passFirstBackoff(clock);
  EXPECT_EQ(s.nextAuth(), R"({"type":"auth","grant":"g2","after":8})")
      << "resumes after the last received, though the consumer took only 7";
  EXPECT_EQ((*a)->LastSeq(), 7);
  // Messages queued before the drop are kept and come ahead of "disconnected", so the consumer
  // sees the events and the break in the order they happened.
  EXPECT_EQ((*a)->Next(bounded())->Seq, 8);
  EXPECT_EQ(nextType(**a), "disconnected");
  EXPECT_EQ(nextType(**a), "ready");
  EXPECT_EQ(nextType(**a), "reconnected");
  EXPECT_EQ(nextType(**a), "disconnected");
  // The connection that succeeded in between has put the back-off at its first step again; a
  // second step of 2 s would outlast this advance.
  passFirstBackoff(clock);
  // Still after 8: the second connection brought no event, and the last_seq of 0 in its ready
  // didn't lower the position.
  EXPECT_EQ(s.nextAuth(), R"({"type":"auth","grant":"g3","after":8})");
  EXPECT_EQ(nextType(**a), "ready");
  EXPECT_EQ(nextType(**a), "reconnected");
  EXPECT_EQ((*a)->Next(bounded())->Seq, 9);
  EXPECT_EQ((*a)->Close().text(), "");
}

TEST(Attach, BackOffDoublesWhileReconnectionsFail) {
  Server s([&](int n, PeerConn& c) {
    if (n == 0) {
      c.writeFrame(opText, kReady);
      return;
    }
    c.writeFrame(opText, kReady);
    s.drain(c);
  });
  base::FakeClock clock;
  Grants g(clock, s.peer.url());
  auto a = Attach(on(clock), options(g));
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(nextType(**a), "ready");
  EXPECT_EQ(nextType(**a), "disconnected");
  // Set while the reconnection is parked on the fake clock, so its first attempt already meets the
  // failure.
  g.failWith = 500;  // passing failures: retried
  std::vector<std::chrono::nanoseconds> waits;
  for (int i = 0; i < 7; ++i) {
    ASSERT_FALSE(clock.waitForTimers(2, bounded()));
    // Read before the clock moves, or the request could be counted already and the wait below
    // would see no change.
    int before = g.calls;
    auto start = clock.now();
    // The earliest timer is the reconnection's (the renewal waits half an hour).
    auto next = *clock.nextTimer();
    waits.push_back(next - start);
    clock.advance(next - start);
    ASSERT_TRUE(waitUntil([&] { return g.calls != before; }, "the reconnection's grant request"));
  }
  // Doubling goes 1, 2, 4, 8, 16; the next step would be 32 and is cut to 30, where it stays. The
  // seven waits add up to 91 s, well before the renewal at 1800 s, so the earliest timer is the
  // back-off's throughout.
  std::vector<std::chrono::nanoseconds> want = {1s, 2s, 4s, 8s, 16s, 30s, 30s};
  EXPECT_EQ(waits, want);
  g.failWith = 0;
  ASSERT_FALSE(clock.waitForTimers(2, bounded()));
  // The eighth wait is at the 30 s limit too; after it the grant is given and the connection comes
  // back.
  clock.advance(30s);
  EXPECT_EQ(nextType(**a), "ready");
  EXPECT_EQ(nextType(**a), "reconnected");
  (void)(*a)->Close();
}

TEST(Attach, FinalErrors) {
  struct Case {
    const char* name;
    std::string close;  // the first connection's close payload; "" drops it instead
    int refuse;         // the grant request's status while reconnecting
    // What Next gives, in order; an entry starting with "error: " is the failure that ends the
    // attachment.
    std::vector<std::string> want;
  };
  // 0x11 0x31 is 4401 and 0x03 0xe8 is 1000. The literal is split after \x31 because the "e" of
  // "expired" is a hex digit and would be read as part of the escape. A close without a reason
  // leaves the space after 1000 at the end of the text.
  for (auto& tc : {
           Case{"4401",
                std::string("\x11\x31"
                            "expired",
                            9),
                0,
                {"ready", "error: closed: 4401 expired"}},
           Case{"1000", std::string("\x03\xe8", 2), 0, {"ready", "error: closed: 1000 "}},
           Case{"refused while reconnecting", "", 403, {"ready", "disconnected", "error: refused"}},
       }) {
    SCOPED_TRACE(tc.name);
    Server s([&](int, PeerConn& c) {
      c.writeFrame(opText, kReady);
      if (!tc.close.empty()) {
        c.writeFrame(opClose, tc.close);
        s.drain(c);
      }
    });
    base::FakeClock clock;
    Grants g(clock, s.peer.url());
    auto a = Attach(on(clock), options(g));
    ASSERT_TRUE(a.ok());
    for (size_t i = 0; i < tc.want.size(); ++i) {
      // Also the cue to set the refusal: the reconnection is held by the fake clock until
      // passFirstBackoff, so the status is in place before it asks for a grant.
      if (tc.want[i] == "disconnected") {
        EXPECT_EQ(nextType(**a), "disconnected");
        g.failWith = tc.refuse;
        passFirstBackoff(clock);
        continue;
      }
      auto m = (*a)->Next(bounded());
      if (tc.want[i].rfind("error: ", 0) == 0) {
        ASSERT_FALSE(m.ok());
        EXPECT_EQ("error: " + m.error().text(), tc.want[i]);
      } else {
        EXPECT_EQ(m.ok() ? m->Type : m.error().text(), tc.want[i]);
      }
    }
    // The final error is given once; calls after it find the attachment closed.
    EXPECT_EQ(nextType(**a), "error: the attachment is closed");
    // In the refused case the grant request fails before a second connection is dialled, so the
    // count is 1 there as well.
    EXPECT_EQ(s.connections, 1) << "no reconnection after a final error";
    // The renewal ends on its own thread, a moment after the error is seen, so this polls in real
    // time for about a second at least before giving up.
    for (int i = 0; i < 1000 && clock.pending() > 0; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(clock.pending(), 0u) << "the renewal stops with the attachment's final error";
    sdk::Command status;
    status.Op = "status";
    auto c = (*a)->Command(bounded(), status);
    EXPECT_FALSE(c.ok());
    (void)(*a)->Close();
  }
}

TEST(Attach, CommandsAreAnsweredById) {
  Server s([&](int, PeerConn& c) {
    c.writeFrame(opText, kReady);
    // Both commands are read before either is answered, so the two are outstanding together. They
    // are offered to frames by hand, as drain isn't running yet.
    for (int i = 0; i < 2; ++i) s.frames.offer(Frame{true, opText, false, c.readText(), 0});
    // No command has the id 99; this reply must neither answer one nor reach the queue.
    c.writeFrame(opText, R"({"type":"result","id":"99","result":{}})");
    // Command 2 is answered before command 1, so matching replies by order of sending would swap
    // the two results.
    c.writeFrame(opText,
                 R"({"type":"error","id":"2","status":409,"code":"held","message":"the run is held"})");
    c.writeFrame(opText, R"({"type":"result","id":"1","result":{"id":3, "state":"running"}})");
    c.writeFrame(opText, event(1));
    s.drain(c);
  });
  base::FakeClock clock;
  Grants g(clock, s.peer.url());
  auto a = Attach(on(clock), options(g));
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(nextType(**a), "ready");
  sdk::Command status;
  status.Op = "status";
  base::Result<base::JsonRaw> r1 = base::Error("unset");
  // The first command needs a thread of its own: its reply comes only after the server has read
  // the second, so calling both in turn here would block.
  testing::boundedThread t("the status command", [&] { r1 = (*a)->Command(bounded(), status); });
  // Waiting for this frame before sending the next command settles that status gets id 1 and guide
  // id 2.
  std::string sent1 = s.nextFrame().payload;
  EXPECT_EQ(sent1, R"({"type":"command","id":"1","op":"status"})");
  sdk::Command guide;
  guide.Op = "guide";
  guide.Run = 4;
  guide.Body = "go on";
  auto r2 = (*a)->Command(bounded(), guide);
  // r1 is written by the thread, so it may be read only after the join.
  t.join();
  EXPECT_EQ(s.nextFrame().payload, R"({"type":"command","id":"2","op":"guide","run":4,"body":"go on"})");
  ASSERT_TRUE(r1.ok()) << r1.error().text();
  // The space after the comma is the server's own: the result is handed on as raw text, not parsed
  // and written again.
  EXPECT_EQ(r1->text(), R"({"id":3, "state":"running"})");
  ASSERT_FALSE(r2.ok());
  EXPECT_EQ(r2.error().text(), "vorn-core: HTTP 409: the run is held");
  EXPECT_EQ(r2.error().as<Error>()->Code, "held");
  EXPECT_EQ((*a)->Next(bounded())->Type, "event") << "replies are never queued";
  (void)(*a)->Close();
}

// A reply that comes after its command's wait ended at its bound is queued as a late
// reply, in its place; one after a wait cut short otherwise is dropped.
TEST(Attach, AReplyAfterTheBoundIsALateReply) {
  // Keeps the server from replying until the three waits are over; an earlier reply could still
  // answer its command.
  base::Chan<int> waitsOver(1);
  Server s([&](int, PeerConn& c) {
    c.writeFrame(opText, kReady);
    for (int i = 0; i < 3; ++i) (void)c.readText();
    (void)waitsOver.recv(bounded());
    c.writeFrame(opText,
                 R"({"type":"error","id":"1","status":409,"code":"conflict","message":"the run is over"})");
    c.writeFrame(opText, R"({"type":"result","id":"2","result":{}})");
    c.writeFrame(opText, R"({"type":"result","id":"3","result":{"id":3}})");
    c.writeFrame(opText, event(1));
    s.drain(c);
  });
  base::FakeClock clock;
  Grants g(clock, s.peer.url());
  auto a = Attach(on(clock), options(g));
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(nextType(**a), "ready");
  auto [ended, cancel] = base::withCancel(attachBg());
  cancel();
  // Each goes out, and its wait ends: at its bound, by an interrupt, at its deadline.
  const struct {
    const char* op;
    bool bound;
    base::Context ctx;
  } cmds[] = {{"guide", true, ended},
              {"pause", false, ended},
              {"take_over", false, base::withDeadline(attachBg(), base::SteadyTime()).first}};
  for (const auto& c : cmds) {
    sdk::Command cmd;
    cmd.Op = c.op;
    commandPlace place;
    place.bound = c.bound;
    auto r = (*a)->Command(c.ctx, cmd, &place);
    ASSERT_FALSE(r.ok()) << c.op;
    EXPECT_TRUE(r.error().is<Unanswered>()) << c.op;
  }
  waitsOver.offer(1);
  // Four messages were sent but three are queued: the late replies to commands 1 and 3, then the
  // event.
  auto m = (*a)->Next(bounded());
  ASSERT_TRUE(m.ok()) << m.error().text();
  EXPECT_EQ(m->Type, kLateReplyMessage);
  EXPECT_EQ(m->Op, "guide");
  EXPECT_EQ(m->Err.text(), "vorn-core: HTTP 409: the run is over");
  m = (*a)->Next(bounded());
  ASSERT_TRUE(m.ok()) << m.error().text();
  EXPECT_EQ(m->Type, kLateReplyMessage);
  EXPECT_EQ(m->Op, "take_over");
  // A late result leaves Err unset and carries its JSON in Result, where the late refusal above
  // had its text in Err.
  EXPECT_FALSE(m->Err);
  EXPECT_EQ(m->Result.text(), R"({"id":3})");
  EXPECT_EQ(nextType(**a), "event") << "the interrupted command's reply is dropped";
  (void)(*a)->Close();
}

TEST(Attach, CommandsNeverWaitOnALostConnection) {
  base::Chan<int> drop;
  Server s([&](int n, PeerConn& c) {
    c.writeFrame(opText, kReady);
    if (n == 0) {
      c.readText();  // the command, never answered
      return;
    }
    s.drain(c);
  });
  base::FakeClock clock;
  Grants g(clock, s.peer.url());
  auto a = Attach(on(clock), options(g));
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(nextType(**a), "ready");
  sdk::Command pause;
  pause.Op = "pause";
  auto r = (*a)->Command(bounded(), pause);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "the connection dropped: EOF");
  ASSERT_TRUE(r.error().is<ConnectionDropped>());
  // sent tells a caller whether the command may have taken effect: true here, false for the one
  // below that was tried without a connection.
  EXPECT_TRUE(r.error().as<ConnectionDropped>()->sent) << "it went out before the drop";
  EXPECT_TRUE(r.error().is<platform::NetEOF>());
  EXPECT_EQ(nextType(**a), "disconnected");
  r = (*a)->Command(bounded(), pause);
  EXPECT_EQ(r.error().text(), "the connection dropped: EOF") << "fails at once while reconnecting";
  ASSERT_TRUE(r.error().is<ConnectionDropped>());
  EXPECT_FALSE(r.error().as<ConnectionDropped>()->sent) << "it never went out";
  // Cancelled ahead of time, but the command is still written before its wait ends, so the error
  // is Unanswered and not a dropped connection.
  auto [ctx, cancel] = base::withCancel(attachBg());
  cancel();
  passFirstBackoff(clock);
  EXPECT_EQ(nextType(**a), "ready");
  EXPECT_EQ(nextType(**a), "reconnected");
  // Its wait ends with the context, after it went out: it reads as the context's end.
  auto cut = (*a)->Command(ctx, pause).error();
  EXPECT_TRUE(cut.is<base::Cancelled>());
  EXPECT_TRUE(cut.is<Unanswered>());
  EXPECT_FALSE(cut.is<ConnectionDropped>());
  EXPECT_EQ(cut.text(), ctx.err().text());
  EXPECT_EQ((*a)->Close().text(), "");
  // After Close the reason is the closing, no longer the dropped connection.
  EXPECT_EQ((*a)->Command(bounded(), pause).error().text(), "the attachment is closed");
}

TEST(Attach, CloseSendsOneCloseAndLeavesNoThread) {
  base::Context warm = base::withTimeout(attachBg(), 1h).first;  // the system clock's thread, once
  // Counted after the line above, so the system clock's lasting thread is part of the baseline and
  // not taken for a leftover.
  int before = testing::threadCount();
  {
    Server s([&](int, PeerConn& c) {
      c.writeFrame(opText, kReady);
      s.drain(c);
      // drain returns at the client's close; reading on from there would record anything sent
      // after it, such as a second close.
      Frame f;
      while (c.readFrame(f)) s.frames.offer(f);
    });
    base::FakeClock clock;
    Grants g(clock, s.peer.url());
    auto a = Attach(on(clock), options(g));
    ASSERT_TRUE(a.ok());
    EXPECT_EQ((*a)->Close().text(), "");
    EXPECT_EQ((*a)->Close().text(), "");
    // The payload is code 1000, 0x03 0xe8, and the eight letters of "detached", 10 bytes in all.
    // The literal is split because "d" is a hex digit and would extend the escape.
    Frame f = s.nextFrame();
    EXPECT_EQ(f.opcode, opClose);
    EXPECT_EQ(f.payload, std::string("\x03\xe8"
                                     "detached",
                                     10));
    EXPECT_EQ(nextType(**a), "ready") << "queued messages are still taken after Close";
    EXPECT_EQ(nextType(**a), "error: the attachment is closed");
    // Stopped before the count, so that no script is still offering frames when it is taken.
    s.peer.stop();
    EXPECT_EQ(s.frames.size(), 0u) << "the second Close sent nothing";
  }
  // The inner block has ended, so the server, the clock and the attachment are destroyed before
  // the threads are counted.
  EXPECT_EQ(testing::threadCountBackTo(before), before);
}

TEST(Attach, CloseWakesAReaderBlockedOnAFullQueueOrAReconnection) {
  base::Context warm = base::withTimeout(attachBg(), 1h).first;
  int before = testing::threadCount();
  for (bool flood : {true, false}) {
    SCOPED_TRACE(flood ? "full queue" : "reconnecting");
    Server s([&](int, PeerConn& c) {
      c.writeFrame(opText, kReady);
      // Returning drops the connection, which sends the client into its back-off.
      if (!flood) return;
      for (int i = 1; i <= 400; ++i) c.writeFrame(opText, event(i));
      s.drain(c);
    });
    base::FakeClock clock;
    Grants g(clock, s.peer.url());
    auto a = Attach(on(clock), options(g));
    ASSERT_TRUE(a.ok());
    if (flood) {
      // Nothing is taken in this test, so what arrives piles up: 400 events are sent, and with 256
      // received the close comes while the queue is under pressure.
      ASSERT_TRUE(waitUntil([&] { return (*a)->LastReceived() >= 256; }, "the queue to fill"));
    } else {
      // The second timer is the back-off's, so Close comes while the reconnection is parked, and
      // the fake clock never advances to wake it.
      ASSERT_FALSE(clock.waitForTimers(2, bounded()));
    }
    EXPECT_EQ((*a)->Close().text(), "");
    a->reset();
    s.peer.stop();
  }
  EXPECT_EQ(testing::threadCountBackTo(before), before);
}

// The waits before each renewal, as the renewal task parks in them.
std::vector<std::chrono::nanoseconds> renewalWaits(base::FakeClock& clock, Grants& g, int n) {
  std::vector<std::chrono::nanoseconds> waits;
  for (int i = 0; i < n; ++i) {
    if (clock.waitForTimers(1, bounded())) break;
    int before = g.calls;
    auto wait = *clock.nextTimer() - clock.now();
    waits.push_back(wait);
    clock.advance(wait);
    // Seeing the request first keeps the next round from reading calls too early.
    if (!waitUntil([&] { return g.calls != before; }, "the renewal's grant request")) break;
  }
  return waits;
}

TEST(Attach, RenewsItsGrant) {
  Server s([&](int, PeerConn& c) {
    c.writeFrame(opText, kReady);
    s.drain(c);
  });
  base::FakeClock clock;
  Grants g(clock, s.peer.url());
  g.ttl = 600s;
  auto a = Attach(on(clock), options(g));
  ASSERT_TRUE(a.ok());
  ASSERT_FALSE(clock.waitForTimers(1, bounded()));
  EXPECT_EQ(*clock.nextTimer() - clock.now(), 300s) << "half the grant's life";
  clock.advance(300s);
  // Having this frame in hand means g2 was made with a life of 600 s, so the ttl set next applies
  // from g3 on.
  EXPECT_EQ(s.nextFrame().payload, R"({"type":"renew","grant":"g2"})");

  // Expired: the first retry comes after a second, then the waits double up to a minute.
  g.ttl = 0s;
  ASSERT_FALSE(clock.waitForTimers(1, bounded()));
  // The timer was set for g2, still at half of 600 s; only the grant fetched now comes back
  // expired.
  clock.advance(300s);
  EXPECT_EQ(s.nextFrame().payload, R"({"type":"renew","grant":"g3"})");
  g.failWith = 500;
  // After 32 s doubling would give 64, which is cut to 60. The first wait follows from g3 being
  // expired, the later ones from the refused requests.
  std::vector<std::chrono::nanoseconds> want = {1s, 2s, 4s, 8s, 16s, 32s, 60s};
  EXPECT_EQ(renewalWaits(clock, g, 7), want);
  (void)(*a)->Close();
}

TEST(Attach, AGrantTheServerKeepsSendingExpiredIsRenewedLessAndLessOften) {
  Server s([&](int, PeerConn& c) {
    c.writeFrame(opText, kReady);
    s.drain(c);
  });
  base::FakeClock clock;
  Grants g(clock, s.peer.url());
  g.ttl = 0s;
  auto a = Attach(on(clock), options(g));
  ASSERT_TRUE(a.ok());
  // These requests succeed, unlike the refused ones in RenewsItsGrant, yet the waits grow the same
  // way: getting a grant that is already expired doesn't restart the doubling.
  std::vector<std::chrono::nanoseconds> want = {1s, 2s, 4s, 8s, 16s, 32s, 60s, 60s};
  EXPECT_EQ(renewalWaits(clock, g, 8), want);
  // Each renewal was sent though its grant had expired. Reading up to g9 also makes sure that g9
  // was made before ttl changes, so the longer life starts with g10.
  for (int n = 2; n <= 9; ++n)
    EXPECT_EQ(s.nextFrame().payload, R"({"type":"renew","grant":"g)" + std::to_string(n) + R"("})");
  // A grant with life left again: renewed at half of it, and an expiry after that starts over.
  g.ttl = 600s;
  // The wait is still 60 s, as its timer was set for the expired g9 before the longer life
  // applied.
  EXPECT_EQ(renewalWaits(clock, g, 1), std::vector<std::chrono::nanoseconds>{60s});
  EXPECT_EQ(s.nextFrame().payload, R"({"type":"renew","grant":"g10"})");
  g.ttl = 0s;
  // 300 s is half of g10's life. g11 is expired again, and its wait is 1 s rather than 60, since
  // the good grant ended the earlier run.
  want = {300s, 1s, 2s};
  EXPECT_EQ(renewalWaits(clock, g, 3), want);
  (void)(*a)->Close();
}

TEST(Attach, AGrantCenturiesAwayIsNotRenewed) {
  Server s([&](int, PeerConn& c) {
    c.writeFrame(opText, kReady);
    s.drain(c);
  });
  base::FakeClock clock;
  Grants g(clock, s.peer.url());
  // A signed 64-bit count of nanoseconds covers about 292 years, far less than the time to this
  // date, so the wait must be limited rather than wrap round to a short or negative one.
  g.expires = *base::Time::parse("9999-12-31T23:59:59Z");
  auto a = Attach(on(clock), options(g));
  ASSERT_TRUE(a.ok());
  ASSERT_FALSE(clock.waitForTimers(1, bounded()));
  EXPECT_GT(*clock.nextTimer() - clock.now(), std::chrono::hours(24 * 365 * 100));
  // Long enough to show a renewal that took the grant for expired: its retries would come after 1,
  // 2 and 4 s, all within 7 s.
  clock.advance(8s);
  EXPECT_EQ(g.calls, 1) << "only the first connection's";
  // The one timer left is the renewal's, still parked.
  EXPECT_EQ(clock.pending(), 1u);
  EXPECT_EQ(nextType(**a), "ready");
  EXPECT_EQ((*a)->Close().text(), "");
  // Nothing but the close came after the auth message.
  EXPECT_EQ(s.nextFrame().opcode, opClose);
}

}  // namespace
}  // namespace vorn::sdk
