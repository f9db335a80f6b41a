// The attach loop end to end: `session attach` in process against the fake REST server and
// the scripted session peer (attached.h), with standard input as a pipe.
#include "session/attach_loop.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <limits>
#include <thread>

#include "base/clock.h"
#include "base/format.h"
#include "base/sanitize.h"
#include "base/text.h"
#include "platform/signals.h"
#include "session/attached.h"
#include "session/session_command.h"
#include "session/stream.h"
#include "session/stream_peer.h"
#include "session/views.h"
#include "workstate/state.h"

namespace vorn::session {
namespace {

// Interrupts reach the process as they do in vorn: through the signal thread, which must
// start before any other thread. SIGINT is put at its default first: the thread leaves one
// ignored alone, and a test run from a shell's background job has it ignored.
class SignalThread : public ::testing::Environment {
 public:
  void SetUp() override {
    std::signal(SIGINT, SIG_DFL);
    (void)platform::startSignalThread();
  }
};
const auto* const kSignals = ::testing::AddGlobalTestEnvironment(new SignalThread);

using namespace std::chrono_literals;
using testing::Attached;
using testing::waitFor;

constexpr const char* kSession =
    R"({"id":42,"state":"running","runs":[{"id":5,"state":"running"}],"primary_run":5})";

std::string readyThenReplay(std::int64_t last) {
  return base::format(R"([{"session":%s,"steps":[{"ready":{"last_seq":%d,"person":7,)"
                      R"("capabilities":["session.guide"]}},{"replay":[1,%d]}]}])",
                      kSession, last, last);
}

TEST(AttachLoop, ReplayStartsFromTheMarker) {
  struct Case {
    const char* name;
    const char* marker;  // nullptr: no marker file
    std::int64_t last;
    std::int64_t firstShown;
    bool note;
    int recapped;  // events summed up in the recap line; 0 for no recap
  };
  const Case cases[] = {
      {"no marker", nullptr, 100, 71, true, 0},        {"marker near the end", "95\n", 100, 96, false, 0},
      {"marker 8 behind", "92", 100, 93, false, 0},    {"marker 9 behind", "91", 100, 95, false, 3},
      {"marker far behind", "50", 100, 95, false, 44}, {"marker above last_seq", "500", 100, 71, true, 0},
      {"marker of letters", "abc", 20, 1, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Attached at(readyThenReplay(c.last));
    if (c.marker) at.cfg.write("vorn/sessions/acme-42", c.marker);
    at.start();
    ASSERT_TRUE(waitFor(at.out, base::format("event %d\n", c.last))) << at.out.str() << at.err.str();
    at.in.end();
    EXPECT_EQ(at.finish(), 0);
    std::string o = at.out.str();
    EXPECT_NE(o.find(base::format("event %d\n", c.firstShown)), std::string::npos) << o;
    EXPECT_EQ(o.find(base::format("event %d\n", c.firstShown - 1)), std::string::npos) << o;
    EXPECT_EQ(o.find("(the last 30 events; --all shows the whole session)") != std::string::npos, c.note)
        << o;
    if (c.recapped) {
      std::string recap =
          base::format("\nWhile you were away: %d events · /history shows them\nAgent\n  event %d\n",
                       c.recapped, c.firstShown);
      EXPECT_NE(o.find(recap), std::string::npos) << o;
    } else {
      EXPECT_EQ(o.find("While you were away"), std::string::npos) << o;
    }
    EXPECT_TRUE(base::hasSuffix(o, "Detached.\n")) << o;
    EXPECT_EQ(testing::readFile(at.markerFile()), std::to_string(c.last));
    if (std::string(c.name) == "marker above last_seq") {
      // Asked once after the marker, then afresh from the start.
      EXPECT_NE(at.peer.log().find(R"("after": 500)"), std::string::npos) << at.peer.log();
      EXPECT_NE(at.peer.log().find(R"("after": 0)"), std::string::npos) << at.peer.log();
    }
  }
}

// The server's number can be anything: none gives a start past it or an overflow.
TEST(AttachLoop, TheReplayStartOfAnyLastSeq) {
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::int64_t marker, last, start;
    bool recap;
  };
  const Case cases[] = {
      {0, kMin, 0, false},
      {0, -1, 0, false},
      {1, kMin, 1, false},
      {0, kMax, kMax - 30, false},
      {kMax - 5, kMax, kMax - 5, false},
      {1, kMax, kMax - 6, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(base::format("marker %d, last_seq %d", c.marker, c.last));
    auto r = replayFrom(c.marker, c.last, false);
    EXPECT_EQ(r.start, c.start);
    EXPECT_EQ(r.recap, c.recap);
  }
}

// A stream that skips the replay start still gets its recap, before the first event after it.
TEST(AttachLoop, TheRecapComesBeforeTheFirstEventShown) {
  std::string script = base::format(
      R"([{"session":%s,"steps":[{"ready":{"last_seq":100,"capabilities":["session.guide"]}},)"
      R"({"events":[51,60],"kind":"agent.tool_use","data":{"id":"t%%d","name":"Read","input":{}}},)"
      R"({"event":61,"kind":"candidate.published","data":{"candidate":3,"position":2}},)"
      R"({"events":[62,90]},{"events":[96,100]}]}])",
      kSession);
  Attached at(script);
  at.cfg.write("vorn/sessions/acme-42", "50");
  at.start();
  ASSERT_TRUE(waitFor(at.out, "event 100\n")) << at.out.str() << at.peer.log();
  at.in.end();
  EXPECT_EQ(at.finish(), 0);
  std::string o = at.out.str();
  EXPECT_NE(o.find("While you were away: 40 events · 10 tool calls · published @2 · /history shows them\n"
                   "Agent\n  event 96\n"),
            std::string::npos)
      << o;
  EXPECT_EQ(o.find("event 90\n"), std::string::npos) << o;
}

// The header of the first ready: the plain one, with the work item's title when its state
// cannot be had, or the work item's head from its state.
TEST(AttachLoop, TheHeaderOfTheFirstReady) {
  const std::string rows = "Agent     run 5\nSession   running\nWriter    agent\n\n";
  std::string dashes33;
  for (int i = 0; i < 33; ++i) dashes33 += "─";
  {
    SCOPED_TRACE("no work item");
    Attached at(readyThenReplay(2));
    at.start();
    ASSERT_TRUE(waitFor(at.out, "event 2\n")) << at.out.str();
    at.in.end();
    EXPECT_EQ(at.finish(), 0);
    EXPECT_EQ(at.out.str(),
              "Vorn · session 42\n" + dashes33 + "\n" + rows + "Agent\n  event 1\n  event 2\nDetached.\n");
  }
  {
    SCOPED_TRACE("a work item without its state");
    Attached at(readyThenReplay(0));
    at.forWork(12, "APP-12");
    at.srv.on("GET", "/api/v1/repos/acme/app/work/12").json(200, R"({"title":"Add retries"})");
    at.start();
    ASSERT_TRUE(at.peer.waitLog("auth"));
    ASSERT_TRUE(waitFor(at.out, "Writer")) << at.out.str();
    at.in.end();
    EXPECT_EQ(at.finish(), 0);
    std::string title = "Vorn · APP-12 · acme/app · session 42";
    std::string rule;
    for (int i = 0; i < 37 + 16; ++i) rule += "─";
    EXPECT_EQ(at.out.str(), title + "\n" + rule + "\nWork      Add retries\n" + rows + "Detached.\n");
  }
  {
    SCOPED_TRACE("a work item with its state");
    const std::string state = R"({"work":{"id":12,"key":"APP-12","title":"Add retries"},)"
                              R"("attention":{"level":"ACTION_REQUIRED","reason":"the agent asks"},)"
                              R"("stages":[{"name":"implement","state":"current"}],)"
                              R"("sessions":[{"id":42,"role":"implementer","state":"running"}]})";
    Attached at(readyThenReplay(0));
    at.forWork(12);
    at.srv.on("GET", "/api/v1/repos/acme/app/work/12/state").json(200, state);
    at.start();
    ASSERT_TRUE(at.peer.waitLog("auth"));
    ASSERT_TRUE(waitFor(at.out, "Attention")) << at.out.str();
    at.in.end();
    EXPECT_EQ(at.finish(), 0);
    workstate::State st;
    ASSERT_TRUE(base::jsonDecode(state, st).ok());
    sdk::AttachMessage ready;
    ASSERT_TRUE(
        base::jsonDecode(
            base::format(R"({"type":"ready","capabilities":["session.guide"],"session":%s})", kSession),
            ready)
            .ok());
    base::StringWriter want;
    renderer{&want, 0}.workHead(ready, st, true, false, {}, "", "");
    ASSERT_NE(want.str().find("APP-12 · Add retries\n"), std::string::npos) << want.str();
    ASSERT_NE(want.str().find("Attention  ACTION REQUIRED · the agent asks\n"), std::string::npos)
        << want.str();
    EXPECT_EQ(at.out.str(), want.str() + "Detached.\n");
  }
}

// A followed session's output that fails ends the following, however long the session
// goes on: quietly when the reader went away, with the error otherwise.
TEST(AttachLoop, AFailedWriteEndsTheFollowing) {
  struct failing : base::Writer {
    explicit failing(base::Error e) : e(std::move(e)) {}
    base::Error write(std::string_view) override { return e; }
    base::Error e;
  };
  struct {
    base::Error e;
    int code;
    std::string err;
  } cases[] = {
      {base::Error::with(base::closedPipe{}, "write /dev/stdout: broken pipe"), 0, ""},
      {base::Error("write /dev/stdout: no space left on device"), 1,
       "vorn: write /dev/stdout: no space left on device\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.e.text());
    failing out(c.e);
    Attached at(readyThenReplay(2));
    at.plainOut = &out;
    at.start();
    // The input stays open and the session runs on: only the failed write ends it.
    ASSERT_TRUE(at.ended()) << "still following";
    EXPECT_EQ(at.finish(), c.code);
    EXPECT_EQ(at.err.str(), c.err);
  }
}

// Without the live console the agent's open question is printed: at the first ready, and
// when a live event says the agent waits, the one the status refresh gives.
TEST(AttachLoop, TheOpenQuestionOnAPlainConsole) {
  std::string script =
      R"([{"session":{"id":42,"state":"waiting_for_human","runs":[{"id":5,"state":"waiting_for_human"}],)"
      R"("requests":[{"id":2,"state":"open","question":"Which file?","options":["a.c","b.c"]}]},)"
      R"("steps":[{"ready":{"last_seq":0,"capabilities":["session.guide"],"session":{"id":42,"state":"running",)"
      R"("runs":[{"id":5,"state":"running"}],"requests":[{"id":1,"state":"open","question":"Start where?"}]}}},)"
      R"({"event":1,"kind":"run.waiting_for_human","data":{}}]}])";
  Attached at(script);
  at.start();
  ASSERT_TRUE(waitFor(at.out, "Type a letter or an option.\n")) << at.out.str() << at.peer.log();
  at.in.end();
  EXPECT_EQ(at.finish(), 0);
  std::string o = at.out.str();
  size_t first = o.find("Writer    agent\n\n\nThe agent asks:\n  Start where?\n  Type your answer.\n");
  size_t second =
      o.find("\nThe agent asks:\n  Which file?\n    A  a.c\n    B  b.c\n  Type a letter or an option.\n");
  EXPECT_NE(first, std::string::npos) << o;
  EXPECT_NE(second, std::string::npos) << o;
  EXPECT_LT(first, second) << o;
  EXPECT_NE(at.peer.log().find(R"("op": "status")"), std::string::npos) << at.peer.log();
}

// A server text that leaves a sequence open hides nothing after it in plain output: the
// later texts, the failure notice and the last line all print.
TEST(AttachLoop, ASequenceLeftOpenHidesNothingAfterIt) {
  std::string script = base::format(
      R"([{"session":%s,"steps":[{"ready":{"last_seq":0,"person":7,"capabilities":["session.guide"]}},)"
      R"({"event":1,"kind":"agent.text","data":{"text":"See \u001b]8;;http://x"}},)"
      R"({"event":2,"kind":"agent.text","data":{"text":"Then this."}},)"
      R"({"event":3,"kind":"run.failed","data":{"error":"it broke"}}]}])",
      kSession);
  Attached at(script);
  at.sanitised = true;
  at.start();
  ASSERT_TRUE(waitFor(at.out, "  ! The agent failed: it broke\n")) << at.out.str() << at.peer.log();
  at.in.end();
  EXPECT_EQ(at.finish(), 0);
  std::string o = at.out.str();
  EXPECT_NE(o.find("Agent\n  See \n  Then this.\n\nVorn\n  ! The agent failed: it broke\n"),
            std::string::npos)
      << o;
  EXPECT_TRUE(base::hasSuffix(o, "\nDetached.\n")) << o;
}

TEST(AttachLoop, TheMarkerIsPrivateAndAllIgnoresIt) {
  Attached at(readyThenReplay(40));
  at.args.push_back("--all");
  at.cfg.write("vorn/sessions/acme-42", "38");
  at.start();
  ASSERT_TRUE(waitFor(at.out, "event 40\n")) << at.out.str();
  at.in.end();
  EXPECT_EQ(at.finish(), 0);
  EXPECT_NE(at.out.str().find("event 1\n"), std::string::npos);
  EXPECT_NE(at.peer.log().find(R"("after": 0)"), std::string::npos) << at.peer.log();
  struct stat st;
  ASSERT_EQ(stat(at.markerFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(at.cfg.file("vorn/sessions").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(testing::readFile(at.markerFile()), "40");
}

TEST(AttachLoop, AFailedAttachWritesNoMarker) {
  Attached at(R"([{"steps":[]}])");
  at.srv.clear();
  at.srv.on("GET", "/api/v1/user/work-sessions").json(200, "[]");
  at.srv.on("POST", "/api/v1/orgs/acme/work-sessions/42/attach")
      .json(403, R"({"error":{"code":"forbidden","message":"no access"}})");
  at.in.end();
  at.start();
  EXPECT_EQ(at.finish(), 1);
  EXPECT_EQ(at.err.str(), "vorn: no access (HTTP 403)\n");
  EXPECT_EQ(testing::readFile(at.markerFile()), "");
}

// On the fake clock a plain attachment at rest waits on two timers, the grant's renewal and
// the loop's ticker. After a drop the reconnection's back-off is a third, and the
// disconnection notice's a fourth until it has fired.
constexpr size_t kTimersAtRest = 2;

// Moves the clock by d once the attachment waits out a back-off after a drop.
void passBackoff(base::FakeClock& clock, std::chrono::nanoseconds d, bool noticeDue = true) {
  auto [guard, stop] = base::withTimeout(base::Context::background(), 15s);
  ASSERT_FALSE(clock.waitForTimers(kTimersAtRest + 1 + (noticeDue ? 1 : 0), guard));
  clock.advance(d);
  stop();
}

TEST(AttachLoop, AShortDropShowsNothingALongOneWarns) {
  // The drop lasts the first back-off alone, or three (1 s, 2 s and 4 s: two refusals).
  for (double pause : {1.0, 7.0}) {
    SCOPED_TRACE(pause);
    std::string script = base::format(
        R"([{"session":%s,"steps":[{"ready":{"last_seq":1}},{"replay":[1,1]},{"fin":true}]},)"
        R"(%s{"session":%s,"steps":[{"ready":{"last_seq":1}},{"event":2,"data":{"text":"event 2"}}]}])",
        kSession, pause > 3 ? R"({"refuse":0},{"refuse":0},)" : "", kSession);
    base::FakeClock clock;
    Attached at(script);
    at.clock = &clock;
    at.start();
    passBackoff(clock, 1s);
    if (pause > 3) {
      passBackoff(clock, 2s);  // the notice's 3 s are up before the second attempt
      ASSERT_TRUE(waitFor(at.out, "Disconnected: reconnecting…")) << at.out.str() << at.peer.log();
      passBackoff(clock, 4s, false);
    }
    ASSERT_TRUE(waitFor(at.out, "event 2\n", 15s)) << at.out.str() << at.peer.log();
    at.in.end();
    EXPECT_EQ(at.finish(), 0);
    std::string o = at.out.str();
    bool warned = o.find("Disconnected: reconnecting… The agent goes on meanwhile.") != std::string::npos;
    bool back = o.find("Reconnected: going on from the last event you saw.") != std::string::npos;
    EXPECT_EQ(warned, pause > 3) << o;
    EXPECT_EQ(back, pause > 3) << o;
    if (warned) {
      EXPECT_LT(o.find("Reconnected"), o.find("event 2\n")) << o;
    }
    // The header is printed once: the reconnection's ready does not set the loop up again.
    EXPECT_EQ(o.find("Vorn · session 42\n"), o.rfind("Vorn · session 42\n")) << o;
    EXPECT_EQ(o.find("event 1\n"), o.rfind("event 1\n")) << o;
  }
}

TEST(AttachLoop, AClose4401IsTheFinalError) {
  std::string script = base::format(
      R"([{"session":%s,"steps":[{"ready":{"last_seq":0}},{"close":4401,"reason":"grant expired"}]}])",
      kSession);
  Attached at(script);
  at.start();
  EXPECT_EQ(at.finish(), 1);
  EXPECT_NE(at.err.str().find("vorn: session: "), std::string::npos) << at.err.str();
  EXPECT_NE(at.peer.log().find("auth"), std::string::npos);
}

TEST(AttachLoop, TwoInterruptsWithinTwoSecondsDetachAfterOnePause) {
  std::string script = base::format(R"([{"session":%s,"steps":[{"ready":{"last_seq":0}}]}])", kSession);
  base::FakeClock clock;  // still: the second interrupt is always within the two seconds
  Attached at(script);
  at.clock = &clock;
  at.start();
  ASSERT_TRUE(at.peer.waitLog("auth"));
  // The attach console took the interrupts over: deliver them as the signal thread does,
  // once the header shows that the loop has the session.
  ASSERT_TRUE(waitFor(at.out, "Vorn · session 42\n")) << at.out.str();
  kill(getpid(), SIGINT);
  ASSERT_TRUE(at.peer.waitLog(R"("op": "pause")")) << at.peer.log();
  kill(getpid(), SIGINT);
  EXPECT_EQ(at.finish(), 0);
  std::string o = at.out.str();
  EXPECT_NE(o.find("\nPause requested… (^x stops it at once; Ctrl+C again detaches)\n"), std::string::npos)
      << o;
  EXPECT_TRUE(base::hasSuffix(o, "\nDetached.\n")) << o;
  std::string log = at.peer.log();
  EXPECT_EQ(log.find(R"("op": "pause")"), log.rfind(R"("op": "pause")")) << log;
}

TEST(AttachLoop, NoThreadOutlivesTheCommand) {
  std::string script =
      base::format(R"([{"session":%s,"steps":[{"ready":{"last_seq":3}},{"replay":[1,3]},{"fin":true}]},)"
                   R"({"session":%s,"steps":[{"ready":{"last_seq":3}}]}])",
                   kSession, kSession);
  auto once = [&] {
    base::FakeClock clock;
    Attached at(script);
    at.clock = &clock;
    at.start();
    ASSERT_TRUE(waitFor(at.out, "event 3\n")) << at.out.str();
    passBackoff(clock, 1s);
    ASSERT_TRUE(at.peer.waitLog(R"("after": 3)"));  // reconnected
    at.in.end();
    EXPECT_EQ(at.finish(), 0);
  };
  once();  // the process's own threads (the clock's, the HTTP library's) start here
  int before = testing::threadCount();
  once();
  EXPECT_EQ(testing::threadCountBackTo(before), before);
}

// The typed-line seam: a steering that sends every line as guidance.
class Guide : public steering {
 public:
  std::optional<loopEnd> line(loopControl& loop, const std::string& l) override {
    sdk::Command cmd;
    cmd.Op = "guide";
    cmd.Body = l;
    if (auto r = loop.command(cmd); !r.ok()) loop.commandError(r.error());
    return std::nullopt;
  }
  std::optional<loopEnd> key(loopControl&, const devcli::keyAct&) override { return std::nullopt; }
};

TEST(AttachLoop, TypedGuidanceAndItsDelivery) {
  std::string script = base::format(
      R"([{"session":%s,"steps":[{"ready":{"last_seq":0,"person":7,"capabilities":["session.guide"]}},)"
      R"({"wait_op":"guide"},{"event":1,"kind":"run.intervention","data":{"kind":"guide","body":"look at b.c",)"
      R"("by":7,"guidance":9}},{"event":2,"kind":"run.guidance_delivered","data":{"guidance":9}}]}])",
      kSession);
  Guide guide;
  Attached at(script);
  ASSERT_NO_FATAL_FAILURE(at.startSteered(guide));
  at.in.type("  look at b.c  \n");
  ASSERT_TRUE(waitFor(at.out, "✓ delivered")) << at.out.str() << at.peer.log();
  at.in.end();
  EXPECT_EQ(at.finish(), 0);
  EXPECT_NE(at.peer.log().find(R"("body": "look at b.c")"), std::string::npos) << at.peer.log();
  std::string o = at.out.str();
  EXPECT_LT(o.find("look at b.c"), o.find("✓ delivered")) << o;
}

TEST(AttachLoop, ALongLineIsRefusedAndReadingGoesOn) {
  std::string script = base::format(R"([{"session":%s,"steps":[{"ready":{"last_seq":0}}]}])", kSession);
  Guide guide;
  Attached at(script);
  ASSERT_NO_FATAL_FAILURE(at.startSteered(guide));
  at.in.type(std::string(70000, 'x') + "\nshort\n");
  ASSERT_TRUE(at.peer.waitLog(R"("body": "short")")) << at.peer.log();
  at.in.end();
  EXPECT_EQ(at.finish(), 0);
  EXPECT_EQ(at.err.str(), "vorn: line too long; it was not sent\n");
  EXPECT_EQ(at.peer.log().find("xxxx"), std::string::npos);
}

TEST(AttachLoop, ACommandTheServerNeverAnswersIsCutShortByAnInterrupt) {
  std::string script = base::format(
      R"([{"session":%s,"replies":{"guide":"never","pause":"never"},"steps":[{"ready":{"last_seq":0}}]}])",
      kSession);
  base::FakeClock clock;  // still: only the interrupts can end the waits
  Guide guide;
  Attached at(script);
  at.clock = &clock;
  ASSERT_NO_FATAL_FAILURE(at.startSteered(guide));
  at.in.type("hello\n");
  ASSERT_TRUE(at.peer.waitLog(R"("op": "guide")"));
  auto t0 = std::chrono::steady_clock::now();
  kill(getpid(), SIGINT);  // cuts the guide short, then asks for a pause (which hangs too)
  ASSERT_TRUE(at.peer.waitLog(R"("op": "pause")")) << at.peer.log();
  kill(getpid(), SIGINT);  // cuts the pause short, and detaches: within two seconds
  EXPECT_EQ(at.finish(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  EXPECT_TRUE(base::hasSuffix(at.out.str(), "\nDetached.\n")) << at.out.str();
}

// A steering that sends every line as guidance and says when its result came.
class Timed : public steering {
 public:
  std::optional<loopEnd> line(loopControl& loop, const std::string& l) override {
    sdk::Command cmd;
    cmd.Op = "guide";
    cmd.Body = l;
    auto r = loop.command(cmd);
    if (r.ok()) {
      loop.line("Vorn> answered " + l);
    } else {
      loop.commandError(r.error());
    }
    loop.liveRefresh();
    return std::nullopt;
  }
  std::optional<loopEnd> key(loopControl&, const devcli::keyAct&) override { return std::nullopt; }
};

// The events in front of a command's result go on to the screen while it waits, and the
// result is taken when it comes, however many came first: on a clock that stands still
// nothing but the result can end the wait. An event that asks for a status refresh
// meanwhile gets it after the result.
TEST(AttachLoop, ACommandsResultBehindABurstOfEvents) {
  constexpr int kBurst = 10000;
  std::string script = base::format(
      R"([{"session":%s,"replies":{"guide":{"before":[{"events":[1,4999]},)"
      R"({"event":5000,"kind":"run.held","data":{"hold":"pause"}},{"events":[5001,%d]}],"result":{}}},)"
      R"("steps":[{"ready":{"last_seq":0}}]}])",
      kSession, kBurst);
  base::FakeClock clock;
  Timed timed;
  Attached at(script);
  at.clock = &clock;
  ASSERT_NO_FATAL_FAILURE(at.startSteered(timed));
  at.in.type("go\n");
  ASSERT_TRUE(at.peer.waitLog("answered guide", 20s)) << at.peer.log();
  ASSERT_TRUE(waitFor(at.out, "Vorn> answered go\n", 20s)) << at.out.str().substr(0, 2000) << at.err.str();
  ASSERT_TRUE(waitFor(at.out, base::format("  event %d\n", kBurst))) << at.err.str();
  at.in.end();
  EXPECT_EQ(at.finish(), 0);
  std::string o = at.out.str();
  size_t from = 0;
  for (int n = 1; n <= kBurst; ++n) {
    std::string want = n == 5000 ? "Paused.\n" : base::format("  event %d\n", n);
    size_t at = o.find(want, from);
    ASSERT_NE(at, std::string::npos) << "event " << n << " missing, or out of order";
    from = at + want.size();
  }
  EXPECT_EQ(o.find("sent:"), std::string::npos) << "no warning";
  EXPECT_EQ(at.err.str(), "");
  // The refresh the held run asked for went out once the result was in.
  std::string log = at.peer.log();
  EXPECT_NE(log.find(R"("op": "status")", log.find("answered guide")), std::string::npos) << log;
}

// The bound of a command's wait is 30 s from the moment it went out: the events that come
// meanwhile are shown, and hold it open no longer. A result at 29 s is taken; none ends the
// wait at 30 s with the warning that it may have reached the session, though an event came
// 10 s before.
TEST(AttachLoop, ACommandWaitsThirtySecondsWhileTheSessionSpeaks) {
  for (bool answered : {true, false}) {
    SCOPED_TRACE(answered ? "answered at 29 s" : "silent");
    // Each step comes once the clock has moved on: the test says when.
    std::string reply = base::format(R"({"before":[{"wait_go":"1"},{"event":1,"data":{"text":"one"}},)"
                                     R"({"wait_go":"%s"}],"result":{}})",
                                     answered ? "2" : "never");
    std::string script =
        base::format(R"([{"session":%s,"replies":{"guide":%s},"steps":[{"ready":{}}]}])", kSession, reply);
    base::FakeClock clock;
    Timed timed;
    Attached at(script);
    at.clock = &clock;
    ASSERT_NO_FATAL_FAILURE(at.startSteered(timed));
    ASSERT_TRUE(waitFor(at.out, "Vorn · session 42\n")) << at.out.str();
    at.in.type("go\n");
    ASSERT_TRUE(at.peer.waitLog(R"("op": "guide")")) << at.peer.log();
    // The wait's bound is a timer beside those at rest.
    auto [guard, stop] = base::withTimeout(base::Context::background(), 15s);
    ASSERT_FALSE(clock.waitForTimers(kTimersAtRest + 1, guard));
    clock.advance(20s);
    at.peer.go("1");
    ASSERT_TRUE(waitFor(at.out, "  one\n")) << at.out.str();
    ASSERT_FALSE(clock.waitForTimers(kTimersAtRest + 1, guard));
    stop();
    if (answered) {
      clock.advance(9s);
      at.peer.go("2");
      ASSERT_TRUE(waitFor(at.out, "Vorn> answered go\n")) << at.out.str() << at.peer.log();
    } else {
      clock.advance(10s);
      ASSERT_TRUE(waitFor(at.out, "Maybe sent")) << at.out.str();
    }
    at.in.end();
    EXPECT_EQ(at.finish(), 0);
    std::string o = at.out.str();
    EXPECT_EQ(o.find("Not sent"), std::string::npos) << o;
    EXPECT_EQ(o.find("Vorn didn't answer") == std::string::npos, answered) << o;
    if (!answered) {
      EXPECT_NE(o.find("  ! Maybe sent: Vorn didn't answer within 30 s after it went out. Look at the "
                       "transcript before you send it again.\n"),
                std::string::npos)
          << o;
    }
    EXPECT_EQ(at.err.str(), "");
  }
}

// A command's result has its place in the stream: the events the server sent before it
// are all shown before it is taken, those after it after, run after run; and nothing the
// server sends after the session's end is handled (the end's own status refresh takes
// none of it), nor counted in the resume marker.
TEST(AttachLoop, AResultAndTheSessionsEndAtTheirPlaceInTheStream) {
  for (int run = 0; run < 5; ++run) {
    SCOPED_TRACE(run);
    std::string script =
        base::format(R"([{"session":%s,"replies":{"guide":{"before":[{"events":[1,40]}],"result":{}}},)"
                     R"("steps":[{"ready":{"last_seq":0}},{"wait_op":"guide"},{"events":[41,80]},)"
                     R"({"event":81,"kind":"run.completed"},{"ended":"completed"},{"events":[82,120]}]}])",
                     kSession);
    Timed timed;
    Attached at(script);
    ASSERT_NO_FATAL_FAILURE(at.startSteered(timed));
    ASSERT_TRUE(waitFor(at.out, "Vorn · session 42\n")) << at.out.str();
    at.in.type("go\n");
    EXPECT_EQ(at.finish(), 0);
    std::string o = at.out.str();
    size_t answered = o.find("Vorn> answered go\n");
    ASSERT_NE(answered, std::string::npos) << o;
    EXPECT_LT(o.find("  event 40\n"), answered) << o;
    EXPECT_GT(o.find("  event 41\n"), answered) << o;
    EXPECT_NE(o.find("  event 80\n"), std::string::npos) << o;
    EXPECT_NE(o.find("The agent finished."), std::string::npos) << o;
    EXPECT_EQ(o.find("  event 82\n"), std::string::npos) << o;
    EXPECT_EQ(testing::readFile(at.markerFile()), "81");
  }
}

// An event that asks for a status refresh while one waits gets a refresh of its own after
// it: here the agent asks a question while the held run's refresh waits, and the reply
// predates the question; the question is printed from the refresh after it.
TEST(AttachLoop, AnEventDuringAStatusRefreshGetsARefreshOfItsOwn) {
  const char* asked =
      R"({"id":42,"state":"waiting_for_human","runs":[{"id":5,"state":"waiting_for_human"}],)"
      R"("requests":[{"id":2,"state":"open","question":"Which file?","options":["a.c","b.c"]}]})";
  std::string script = base::format(
      R"([{"session":%s,"replies":{"status":[{"before":[{"event":2,"kind":"run.waiting_for_human"}],)"
      R"("result":%s},%s]},"steps":[{"ready":{"last_seq":0}},{"event":1,"kind":"run.held","data":{}}]}])",
      kSession, kSession, asked);
  Attached at(script);
  at.start();
  ASSERT_TRUE(waitFor(at.out, "Type a letter or an option.\n")) << at.out.str() << at.peer.log();
  at.in.end();
  EXPECT_EQ(at.finish(), 0);
  EXPECT_NE(at.out.str().find("The agent asks:\n  Which file?\n"), std::string::npos) << at.out.str();
  std::string log = at.peer.log();
  size_t first = log.find(R"("op": "status")");
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_NE(log.find(R"("op": "status")", first + 1), std::string::npos) << log;
}

// The session's end that comes while a command waits for a result that has not come shows
// when it comes, not at the wait's bound: the command may have reached the session.
TEST(AttachLoop, TheSessionsEndWhileACommandWaitsEndsTheWait) {
  std::string script =
      base::format(R"([{"session":%s,"replies":{"guide":{"before":[{"event":1,"kind":"run.completed"},)"
                   R"({"send":{"type":"ended","state":"completed"}},{"wait_go":"result"}],"result":{},)"
                   R"("aside":true}},"steps":[{"ready":{"last_seq":0}}]}])",
                   kSession);
  Timed timed;
  Attached at(script);
  ASSERT_NO_FATAL_FAILURE(at.startSteered(timed));
  at.in.type("go\n");
  ASSERT_TRUE(at.ended()) << at.out.str();
  EXPECT_EQ(at.finish(), 0);
  std::string o = at.out.str();
  size_t done = o.find("The agent finished.");
  size_t maybe = o.find(
      "Maybe sent: the session ended before Vorn answered. Look at the transcript before you send it "
      "again.");
  ASSERT_NE(done, std::string::npos) << o;
  ASSERT_NE(maybe, std::string::npos) << o;
  EXPECT_LT(done, maybe) << o;
  EXPECT_NE(o.find("Session completed"), std::string::npos) << o;
  EXPECT_EQ(o.find("Detached."), std::string::npos) << o;
  at.peer.go("result");
}

// --plain with a terminal as input: lines typed with Ctrl+D in one burst are each sent, or
// said not sent when the person left before the loop took them; none is dropped unsaid.
TEST(AttachLoop, APlainConsolesLinesBeforeCtrlDAreSentOrSaidNotSent) {
  for (const std::string burst : {"a\n\x04", "a\nb\n\x04"}) {
    SCOPED_TRACE(burst);
    testing::Pty pty(100, 30);
    testing::Console console(pty);
    Attached at("[" + testing::oneConnection(kSession) + "]");
    at.args.push_back("--plain");
    console.serve(at);
    at.start();
    ASSERT_TRUE(pty.shows("Writer")) << pty.output();
    pty.type(burst);
    EXPECT_EQ(at.finish(), 0);
    // The pseudo-terminal may still hold the last lines written: read up to the end's.
    EXPECT_TRUE(pty.shows("Detached.")) << pty.output();
    const std::string o = pty.output(), log = at.peer.log();
    for (const std::string l : {"a", "b"}) {
      if (burst.find(l + "\n") == std::string::npos) continue;
      const bool sent = log.find(R"("body": ")" + l + R"(")") != std::string::npos;
      const bool said = o.find(R"(")" + l + R"(" was not sent: you detached first)") != std::string::npos;
      EXPECT_NE(sent, said) << l << "\n" << o << log;
    }
  }
}

TEST(AttachLoop, TheSessionsEndSumsItUp) {
  std::string script = base::format(R"([{"session":%s,"steps":[{"ready":{"last_seq":1}},{"replay":[1,1]},)"
                                    R"({"event":2,"kind":"run.completed"},{"ended":"completed"}]}])",
                                    kSession);
  Attached at(script);
  at.start();
  EXPECT_EQ(at.finish(), 0);
  std::string o = at.out.str();
  EXPECT_NE(o.find("The agent finished."), std::string::npos) << o;
  EXPECT_EQ(o.find("Detached."), std::string::npos) << o;
  EXPECT_NE(at.peer.log().find(R"("op": "status")"), std::string::npos) << at.peer.log();
  EXPECT_TRUE(at.peer.waitLog("close 1000"));
  EXPECT_EQ(testing::readFile(at.markerFile()), "2");
}

// A steering that follows the session named by a typed "follow N", as /agent N does.
class Follow : public steering {
 public:
  std::optional<loopEnd> line(loopControl&, const std::string& l) override {
    if (l.rfind("follow ", 0) == 0) return loopEnd{0, std::stoll(l.substr(7))};
    return std::nullopt;
  }
  std::optional<loopEnd> key(loopControl&, const devcli::keyAct&) override { return std::nullopt; }
};

TEST(SessionCommand, HandsOverToAnotherSessionOfTheWork) {
  Follow follow;
  Attached at(
      R"([{"session":{"id":1,"state":"running"},"steps":[{"ready":{"last_seq":3}},{"replay":[1,3]}]}])");
  at.srv.clear();
  at.srv.on("GET", "/api/v1/user/work-sessions").json(200, "[]");
  for (int n : {42, 43, 44}) {
    at.srv.on("POST", base::format("/api/v1/orgs/acme/work-sessions/%d/attach", n))
        .json(200, base::format(R"({"grant":"g%d","session":%d,"url":"%s","org":"acme",)"
                                R"("expires_at":"2099-01-01T00:00:00Z"})",
                                n, n, at.peer.url()));
  }
  at.start(&follow);
  ASSERT_TRUE(waitFor(at.out, "event 3\n"));
  at.in.type("follow 43\n");
  ASSERT_TRUE(waitFor(at.out, "\nFollowing session 43.\n"));
  ASSERT_TRUE(at.peer.waitLog("\"grant\": \"g43\""));
  auto eventsSeen = [&](size_t n) {
    return at.out.until(
        [n](const std::string& o) {
          size_t count = 0;
          for (size_t from = 0; (from = o.find("event 3\n", from)) != std::string::npos; ++from) ++count;
          return count >= n;
        },
        10s);
  };
  ASSERT_TRUE(eventsSeen(2)) << at.out.str();
  at.in.type("follow 44\n");
  ASSERT_TRUE(waitFor(at.out, "\nFollowing session 44.\n"));
  ASSERT_TRUE(eventsSeen(3)) << at.out.str();
  at.in.end();
  EXPECT_EQ(at.finish(), 0);
  // Each session keeps its own marker.
  for (int n : {42, 43, 44})
    EXPECT_EQ(testing::readFile(at.cfg.file(base::format("vorn/sessions/acme-%d", n))), "3");
  EXPECT_TRUE(base::hasSuffix(at.out.str(), "Detached.\n")) << at.out.str();
}

}  // namespace
}  // namespace vorn::session
