// The person's keys while a command waits for its result, on a console: the real binary in
// a tmux pane against the fake REST server and the scripted session peer of this process.
// The server holds its answer back (never, or until the test lets it go), so what the keys
// do is seen while the wait is still on; every bound here is well under the 30 s a wait
// may last, which is what a key held until the result would take.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "base/format.h"
#include "session/stream_peer.h"
#include "support/tmux.h"

namespace vorn::session {
namespace {

using namespace std::chrono_literals;

using testing::FakeServer;
using testing::serveSession;
using testing::StreamPeer;
using testing::TempDir;

using testing::shellQuote;
using testing::Tmux;

// Far less than the wait's own bound: a key that waited for the result would miss it.
constexpr auto kAtOnce = 8s;

// The binary in a pane, with the terminal's settings saved before and compared after.
struct Console {
  Console(const FakeServer& srv, const std::string& extra = "") {
    std::string env =
        base::format("XDG_CONFIG_HOME=%s VORN_SERVER=%s VORN_TOKEN=test-token TERM=xterm-256color",
                     shellQuote(cfg.path()), srv.url());
    std::string before = files.file("before"), after = files.file("after");
    std::string cmd = "stty -g > " + shellQuote(before) + "; env " + env + " " +
                      shellQuote(VORN_TEST_BINARY) + " session attach acme/42 " + extra +
                      " </dev/tty; stty -g > " + shellQuote(after) + "; cmp -s " + shellQuote(before) + " " +
                      shellQuote(after) + " && echo RESTORED; sleep 60";
    tmux = std::make_unique<Tmux>(cmd, 100, 30);
  }
  // Types the text and an Enter after it.
  void line(const std::string& text) {
    tmux->text(text);
    tmux->keys("Enter");
  }
  TempDir cfg, files;
  std::unique_ptr<Tmux> tmux;
};

// A running session that may be guided, whose server answers as replies says (the peer's
// script's replies, by op).
std::string guidable(const std::string& replies) {
  return base::format(
      R"([{"session":{"id":42,"state":"running","runs":[{"id":5,"state":"running"}],"primary_run":5},)"
      R"("replies":{%s},)"
      R"("steps":[{"ready":{"last_seq":0,"person":7,"capabilities":["session.guide"]}}]}])",
      replies);
}

// The commands the client sent, one line each, in order.
std::vector<std::string> commands(const std::string& log) {
  std::vector<std::string> out;
  for (size_t at = 0; at < log.size();) {
    size_t nl = log.find('\n', at);
    if (nl == std::string::npos) nl = log.size();
    std::string l = log.substr(at, nl - at);
    if (l.rfind("command ", 0) == 0) out.push_back(l);
    at = nl + 1;
  }
  return out;
}

// The session attached in a pane, its status line up.
class ConsoleTmux : public ::testing::Test {
 protected:
  explicit ConsoleTmux(const std::string& replies, const std::string& extra = "")
      : peer(guidable(replies)), con(served(srv, peer), extra) {}
  void SetUp() override { ASSERT_TRUE(con.tmux->waitFor(ready(), &s)) << s << peer.log(); }
  virtual std::string ready() const { return "RUNNING · esc pause"; }
  // Nothing waits: the status line is drawn last of what the ready brings, and no command
  // went out since.
  void idle() { ASSERT_EQ(commands(peer.log()), std::vector<std::string>{}) << peer.log(); }
  // Guidance the server does not answer (yet): the line typed is waiting for its result.
  void guideFirst() {
    con.line("first");
    ASSERT_TRUE(peer.waitLog(R"("body": "first")")) << peer.log();
  }
  static const FakeServer& served(FakeServer& srv, const StreamPeer& peer) {
    serveSession(srv, peer);
    return srv;
  }
  // Leaves with the key, the pane's terminal put back; the screen then in s.
  void leave(const std::string& key, std::chrono::milliseconds within = 15s) {
    con.tmux->keys(key);
    ASSERT_TRUE(con.tmux->waitFor("RESTORED", &s, within)) << s << peer.log();
    ASSERT_TRUE(peer.waitLog("close 1000")) << peer.log();
  }

  StreamPeer peer;
  FakeServer srv;
  Console con;
  std::string s;
};

class WaitTmux : public ConsoleTmux {
 protected:
  explicit WaitTmux(const std::string& replies = R"("guide":"never")", const std::string& extra = "")
      : ConsoleTmux(replies, extra) {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ConsoleTmux::SetUp());
    ASSERT_NO_FATAL_FAILURE(guideFirst());
  }
};

// The pause too is answered only once the test lets it go.
class PauseTmux : public WaitTmux {
 protected:
  PauseTmux()
      : WaitTmux(R"("guide":"never","pause":{"before":[{"wait_go":"pause"}],"result":{},"aside":true})") {}
};

// Ctrl+C cuts the wait short and pauses at once, saying so while the pause waits; the line
// typed ahead of it is dropped, saying so, and Ctrl+D after it leaves without sending
// anything more.
TEST_F(PauseTmux, CtrlCActsAtOnceAndDropsTheLineTypedAhead) {
  con.line("second");
  con.tmux->keys("C-c");
  ASSERT_TRUE(peer.waitLog(R"("op": "pause")", kAtOnce)) << peer.log();
  ASSERT_TRUE(con.tmux->waitFor("Pause requested… (^x stops it at once; Ctrl+C again detaches)", &s, kAtOnce))
      << s;
  EXPECT_EQ(peer.log().find("answered pause"), std::string::npos) << peer.log();
  peer.go("pause");
  ASSERT_TRUE(con.tmux->waitFor(R"(vorn: "second" was not sent: it was typed before Ctrl+C)", &s)) << s;
  const auto sent = commands(peer.log());
  ASSERT_NO_FATAL_FAILURE(leave("C-d"));
  EXPECT_NE(s.find("Detached."), std::string::npos) << s;
  EXPECT_EQ(commands(peer.log()), sent) << peer.log();
  EXPECT_EQ(peer.log().find(R"("body": "second")"), std::string::npos) << peer.log();
}

// Ctrl+X and /stop act while the guidance waits: the confirmation shows at once and its
// yes sends the stop, the guidance still unanswered.
TEST_F(WaitTmux, AStopActsWhileACommandWaits) {
  struct stopCase {
    const char* name;
    std::function<void(Console&)> press;
  };
  const stopCase cases[] = {
      {"ctrl+x", [](Console& c) { c.tmux->keys("C-x"); }},
      {"/stop", [](Console& c) { c.line("/stop"); }},
  };
  size_t stops = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.press(con);
    ASSERT_TRUE(con.tmux->waitUntil(
        [&](const std::string& screen) {
          size_t n = 0;
          for (size_t at = 0; (at = screen.find("Stop the agent now?", at)) != std::string::npos; ++at) ++n;
          return n > stops;
        },
        &s, kAtOnce))
        << s;
    EXPECT_NE(s.find("its working copy is kept for you. [y/N]"), std::string::npos) << s;
    con.line("y");
    ASSERT_TRUE(peer.waitLogCount(R"("op": "emergency_stop")", ++stops, kAtOnce)) << peer.log();
  }
  const std::string log = peer.log();
  EXPECT_EQ(log.find("answered"), std::string::npos) << log;
  EXPECT_EQ(log.find(R"("body": "first")"), log.rfind(R"("body": "first")")) << log;
  ASSERT_NO_FATAL_FAILURE(leave("C-d"));
}

// What is done while the guidance waits that asks for a status refresh once it has its
// result: the key, and what it shows.
struct putOff {
  const char* name;
  const char* key;
  const char* shown;
};

void PrintTo(const putOff& p, std::ostream* os) { *os << p.name; }

// Nor does the server answer a status.
class UnansweredTmux : public WaitTmux, public ::testing::WithParamInterface<putOff> {
 protected:
  UnansweredTmux() : WaitTmux(R"("guide":"never","status":"never")") {}
};

// Ctrl+D leaves at once and sends nothing more, though the refresh put off is still due: a
// refresh sent after it would hold the leaving up until the server answered.
TEST_P(UnansweredTmux, CtrlDLeavesAtOnceThoughARefreshWasPutOff) {
  con.tmux->keys(GetParam().key);
  ASSERT_TRUE(con.tmux->waitFor(GetParam().shown, &s, kAtOnce)) << s << peer.log();
  const auto sent = commands(peer.log());
  ASSERT_NO_FATAL_FAILURE(leave("C-d", kAtOnce));
  EXPECT_NE(s.find("Detached."), std::string::npos) << s;
  EXPECT_EQ(commands(peer.log()), sent) << peer.log();
}

INSTANTIATE_TEST_SUITE_P(Keys, UnansweredTmux,
                         ::testing::Values(putOff{"CtrlO", "C-o", "Every tool call is shown"},
                                           putOff{"AtTheStopsConfirmation", "C-x", "Stop the agent now?"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The server answers the guidance once the test lets it go, reading the client's commands
// meanwhile: a line sent before the result would be logged before it.
class HeldTmux : public WaitTmux {
 protected:
  HeldTmux() : WaitTmux(R"("guide":{"before":[{"wait_go":"first"}],"result":{},"aside":true})") {}
};

// Lines typed while a command waits, guidance and a slash command alike, go out after its
// result, in the order typed.
TEST_F(HeldTmux, LinesTypedWhileACommandWaitsGoAfterItsResultInOrder) {
  con.line("second");
  con.line("/guide third");
  // Ctrl+O acts while the command waits, and the key reader hands over in the order
  // pressed: once it shows, both lines are held by the wait.
  con.tmux->keys("C-o");
  ASSERT_TRUE(con.tmux->waitFor("Every tool call is shown", &s, kAtOnce)) << s << peer.log();
  EXPECT_EQ(commands(peer.log()).size(), 1u) << peer.log();
  peer.go("first");
  ASSERT_TRUE(peer.waitLog(R"("body": "third")")) << peer.log();
  const std::string log = peer.log();
  const size_t answered = log.find("answered guide"), second = log.find(R"("body": "second")"),
               third = log.find(R"("body": "third")");
  ASSERT_NE(answered, std::string::npos) << log;
  ASSERT_NE(second, std::string::npos) << log;
  EXPECT_LT(answered, second) << log;
  EXPECT_LT(second, third) << log;
  ASSERT_NO_FATAL_FAILURE(leave("C-d"));
}

// --plain on a terminal: the lines are the terminal's own, and its Ctrl+D ends input.
class PlainWaitTmux : public WaitTmux {
 protected:
  PlainWaitTmux() : WaitTmux(R"("guide":"never")", "--plain") {}
  std::string ready() const override { return "Writer    agent"; }
};

// Ctrl+D while the guidance waits ends the session at once, and the line typed before it
// is not sent after it.
TEST_F(PlainWaitTmux, CtrlDLeavesAtOnceAndSendsNothingTypedBeforeIt) {
  con.line("second");
  ASSERT_NO_FATAL_FAILURE(leave("C-d", kAtOnce));
  EXPECT_NE(s.find("Detached."), std::string::npos) << s;
  EXPECT_EQ(peer.log().find(R"("body": "second")"), std::string::npos) << peer.log();
}

// Keys pressed in one burst, as a hurried person does: read at once, before the loop has
// taken the first of them.
struct burst {
  const char* name;
  bool waiting;  // guidance waits for its result when the keys come
};

void PrintTo(const burst& b, std::ostream* os) { *os << b.name; }

// The server answers neither guidance nor a pause.
class BurstTmux : public ConsoleTmux, public ::testing::WithParamInterface<burst> {
 protected:
  BurstTmux() : ConsoleTmux(R"("guide":"never","pause":"never")") {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ConsoleTmux::SetUp());
    if (GetParam().waiting) {
      ASSERT_NO_FATAL_FAILURE(guideFirst());
    } else {
      ASSERT_NO_FATAL_FAILURE(idle());
    }
  }
};

// Ctrl+C twice before the first was acted on detaches at once, the pause sent once: the
// second is not held until the pause has its answer.
TEST_P(BurstTmux, CtrlCTwiceAtOnceDetaches) {
  con.tmux->text("\x03\x03");
  ASSERT_TRUE(con.tmux->waitFor("RESTORED", &s, kAtOnce)) << s << peer.log();
  EXPECT_NE(s.find("Detached."), std::string::npos) << s;
  ASSERT_TRUE(peer.waitLog("close 1000")) << peer.log();
  const std::string log = peer.log();
  EXPECT_EQ(log.find(R"("op": "pause")"), log.rfind(R"("op": "pause")")) << log;
}

INSTANTIATE_TEST_SUITE_P(Keys, BurstTmux,
                         ::testing::Values(burst{"Idle", false}, burst{"WhileACommandWaits", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A line and Ctrl+C in one burst, nothing waiting, the guidance never answered.
struct lineBurst {
  const char* name;
  const char* keys;
  bool lineFirst;  // the line was typed before the Ctrl+C
};

void PrintTo(const lineBurst& b, std::ostream* os) { *os << b.name; }

class LineBurstTmux : public ConsoleTmux, public ::testing::WithParamInterface<lineBurst> {
 protected:
  LineBurstTmux() : ConsoleTmux(R"("guide":"never")") {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ConsoleTmux::SetUp());
    ASSERT_NO_FATAL_FAILURE(idle());
  }
};

// The pause goes out at once whichever of the two the loop takes first, and the order
// typed holds: a line typed before the Ctrl+C is sent before the pause (taken before the
// Ctrl+C was read) or not at all, saying so; one typed after it goes after the pause.
TEST_P(LineBurstTmux, ALineAndCtrlCInOneBurstKeepTheirOrder) {
  con.tmux->text(GetParam().keys);
  ASSERT_TRUE(peer.waitLog(R"("op": "pause")", kAtOnce)) << peer.log();
  const std::string guided = R"("body": "x")";
  if (GetParam().lineFirst) {
    ASSERT_TRUE(con.tmux->waitUntil(
        [&](const std::string& screen) {
          return screen.find(R"("x" was not sent: it was typed before Ctrl+C)") != std::string::npos ||
                 peer.log().find(guided) != std::string::npos;
        },
        &s, kAtOnce))
        << s << peer.log();
  } else {
    ASSERT_TRUE(peer.waitLog(guided, kAtOnce)) << peer.log();
  }
  const std::string log = peer.log();
  const size_t pause = log.find(R"("op": "pause")"), line = log.find(guided);
  if (line != std::string::npos) {
    EXPECT_EQ(line < pause, GetParam().lineFirst) << log;
  }
  ASSERT_NO_FATAL_FAILURE(leave("C-d"));
}

INSTANTIATE_TEST_SUITE_P(Keys, LineBurstTmux,
                         ::testing::Values(lineBurst{"LineThenCtrlC", "x\r\x03", true},
                                           lineBurst{"CtrlCThenLine", "\x03x\r", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorn::session
