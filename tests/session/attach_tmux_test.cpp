// `vorn session attach` on a console: the real binary in a tmux pane against the fake REST
// server and the scripted session peer of this process.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "base/format.h"
#include "session/stream_peer.h"
#include "support/harness.h"
#include "support/tmux.h"

namespace vorn::session {
namespace {

using testing::countOf;
using testing::FakeServer;
using testing::serveSession;
using testing::StreamPeer;
using testing::TempDir;

using testing::sh;
using testing::shellQuote;
using testing::Tmux;

// The binary in a pane, with the terminal's settings saved before and compared after.
struct tmuxConsole {
  tmuxConsole(const FakeServer& srv, const std::string& extra = "") {
    std::string env =
        base::format("XDG_CONFIG_HOME=%s VORN_SERVER=%s VORN_TOKEN=test-token TERM=xterm-256color",
                     shellQuote(cfg.path()), srv.url());
    std::string before = files.file("before"), after = files.file("after"), pid = files.file("pid");
    pidFile = pid;
    std::string cmd = "stty -g > " + shellQuote(before) + "; env " + env + " " +
                      shellQuote(VORN_TEST_BINARY) + " session attach acme/42 " + extra +
                      " </dev/tty & echo $! > " + shellQuote(pid) + "; wait $!; stty -g > " +
                      shellQuote(after) + "; cmp -s " + shellQuote(before) + " " + shellQuote(after) +
                      " && echo RESTORED; sleep 60";
    tmux = std::make_unique<Tmux>(cmd, 100, 30);
  }
  // Types the text and an Enter after it.
  void line(const std::string& text) {
    tmux->text(text);
    tmux->keys("Enter");
  }
  TempDir cfg, files;
  std::string pidFile;
  std::unique_ptr<Tmux> tmux;
};

constexpr const char* kTmuxSession =
    R"({"id":42,"state":"running","runs":[{"id":5,"state":"running"}],"primary_run":5})";

// A session that is ready and may be guided, and waits.
const std::string kGuidable = base::format(
    R"([{"session":%s,"steps":[{"ready":{"last_seq":0,"person":7,"capabilities":["session.guide"]}}]}])",
    kTmuxSession);

// A guidable session served and attached in a pane, its status line up: the start the
// tests of keys and prompts share.
class GuidedTmux : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(con.tmux->waitFor("RUNNING · esc pause", &s)) << s << peer.log(); }
  static const FakeServer& served(FakeServer& srv, const StreamPeer& peer) {
    serveSession(srv, peer);
    return srv;
  }
  // Ctrl+X, up to the stop's confirm prompt: a new one, not one asked before it.
  void askToStop() {
    const std::string prompt = "its working copy is kept for you. [y/N]";
    const size_t asked = countOf(con.tmux->history(), prompt);
    con.tmux->keys("C-x");
    ASSERT_TRUE(
        con.tmux->historyUntil([&](const std::string& all) { return countOf(all, prompt) > asked; }, &s))
        << s;
  }

  StreamPeer peer{kGuidable};
  FakeServer srv;
  tmuxConsole con{served(srv, peer)};
  std::string s;
};

TEST(AttachTmux, TheLiveAreaCtrlCAndTheTerminalRestored) {
  StreamPeer peer(base::format(
      R"([{"session":%s,"steps":[{"ready":{"last_seq":2,"person":7,"capabilities":["session.guide"]}},)"
      R"({"replay":[1,2]},{"wait_op":"pause"},{"event":3,"kind":"run.pause_requested"}]}])",
      kTmuxSession));
  FakeServer srv;
  serveSession(srv, peer);
  tmuxConsole con(srv);
  std::string s;
  ASSERT_TRUE(con.tmux->waitFor("RUNNING · esc pause", &s)) << s << peer.log();
  // The area is drawn at ready; the replay may land after it.
  ASSERT_TRUE(con.tmux->waitFor("event 2", &s)) << s;
  EXPECT_NE(s.find("Guide the agent · / commands · ? keys"), std::string::npos) << s;
  // The working line's dot blinks once a second: the area is redrawn.
  ASSERT_TRUE(con.tmux->waitFor("● Working", &s)) << s;
  ASSERT_TRUE(con.tmux->waitFor("○ Working", &s)) << s;

  con.tmux->keys("C-c");
  ASSERT_TRUE(peer.waitLog(R"("op": "pause")")) << peer.log();
  ASSERT_TRUE(con.tmux->waitFor("Pause requested", &s)) << s;
  ASSERT_TRUE(con.tmux->waitFor("Pausing: the agent stops after its current step.", &s)) << s;
  con.tmux->keys("C-c");
  ASSERT_TRUE(con.tmux->waitFor("RESTORED", &s)) << s;
  EXPECT_NE(s.find("Detached."), std::string::npos) << s;
  EXPECT_EQ(s.find("╭"), std::string::npos) << "the live area is gone:\n" << s;
  EXPECT_EQ(testing::readFile(con.cfg.file("vorn/sessions/acme-42")), "3");
  EXPECT_TRUE(peer.waitLog("close 1000"));
}

// Two redraws of the live area made by keys: a letter typed into the box and taken out
// again; the screen then in screen.
void redrawn(tmuxConsole& con, std::string& screen) {
  con.tmux->text("x");
  ASSERT_TRUE(con.tmux->waitFor("│ x ", &screen)) << screen;
  con.tmux->keys("BSpace");
  ASSERT_TRUE(
      con.tmux->waitUntil([](const std::string& s) { return s.find("│ x ") == std::string::npos; }, &screen))
      << screen;
}

// A line break in a server text the live area shows on one line is a blank there: the
// area stays as tall as it counts, and its refreshes leave no copies of it behind.
TEST(AttachTmux, LineBreaksInServerTextsLeaveNoCopiesOfTheArea) {
  StreamPeer peer(
      R"([{"session":{"id":42,"state":"running","primary_run":5,"runs":[{"id":5,"state":"running",)"
      R"("runtime":{"worker":"mac\r\nmini","model":"m\nx"}}]},)"
      R"("steps":[{"ready":{"last_seq":0,"person":7,"capabilities":["session.guide"]}}]}])");
  FakeServer srv;
  serveSession(srv, peer);
  tmuxConsole con(srv);
  std::string s;
  // Three draws: the first, then two made by keys (a letter typed into the box and taken
  // out again), each erasing the one before it.
  ASSERT_TRUE(con.tmux->waitFor("● Working", &s)) << s << peer.log();
  ASSERT_NO_FATAL_FAILURE(redrawn(con, s));
  EXPECT_NE(s.find(" mac mini · m x"), std::string::npos) << s;
  EXPECT_EQ(countOf(s, "╭"), 1u) << s;
  EXPECT_EQ(countOf(s, "Working"), 1u) << s;
  con.tmux->keys("C-d");
  ASSERT_TRUE(con.tmux->waitFor("RESTORED", &s)) << s;
}

// A question taller than the console: the area is cut to the pane, so its refreshes push
// no copies of it up the screen, and a resize (narrower and shorter, then back) leaves no
// earlier copy on the screen either.
TEST(AttachTmux, ATallQuestionFitsThePaneThroughRefreshesAndResizes) {
  std::string text, options;
  for (int i = 1; i <= 60; i++) text += base::format("%sline %d of the question", i > 1 ? "\\n" : "", i);
  for (int i = 1; i <= 45; i++) options += base::format(R"(%s"choice %d")", i > 1 ? "," : "", i);
  StreamPeer peer(
      base::format(R"([{"session":{"id":42,"state":"waiting_for_human","runs":[{"id":5,"state":"running"}],)"
                   R"("primary_run":5,"requests":[{"id":3,"state":"open","question":"%s","options":[%s]}]},)"
                   R"("steps":[{"ready":{"last_seq":0,"person":7,"capabilities":["session.guide"]}}]}])",
                   text, options));
  FakeServer srv;
  serveSession(srv, peer);
  tmuxConsole con(srv);
  con.tmux->resize(100, 40);
  std::string s;
  auto one = [&](const std::string& screen) {
    return countOf(screen, "┌ The agent asks") == 1 && countOf(screen, "╭") == 1 &&
           countOf(screen, "└ ↑↓ choose") == 1;
  };
  ASSERT_TRUE(con.tmux->waitUntil(
      [&](const std::string& screen) {
        return one(screen) && screen.find("more options") != std::string::npos;
      },
      &s))
      << s << peer.log();
  EXPECT_TRUE(one(s)) << s;
  EXPECT_NE(s.find("line 1 of the question"), std::string::npos) << s;
  // The highlight goes down to the last option and the window with it.
  for (int i = 0; i < 44; i++) con.tmux->keys("Down");
  ASSERT_TRUE(con.tmux->waitFor("❯ 45. choice 45", &s)) << s;
  EXPECT_TRUE(one(s)) << s;
  // Two redraws made by keys: still one area, and none above it in the scrollback.
  ASSERT_NO_FATAL_FAILURE(redrawn(con, s));
  EXPECT_TRUE(one(s)) << s;
  EXPECT_EQ(countOf(con.tmux->history(), "┌ The agent asks"), 1u) << con.tmux->history();

  // The box's top at a width: one area of that width, and no copy of any other.
  auto drawnAt = [&](int cols) {
    std::string top = "╭";
    for (int i = 0; i < cols - 2; i++) top += "─";
    return [&one, top](const std::string& screen) {
      return one(screen) && screen.find(top + "╮") != std::string::npos;
    };
  };
  // Once the program's terminal has the new size, a key that only redraws, pressed every
  // 20 ms, brings the area back as soon as the program takes it, not at its next tick.
  con.tmux->resize(60, 25);
  ASSERT_TRUE(con.tmux->sized(60, 25));
  ASSERT_TRUE(con.tmux->pressUntil("C-l", drawnAt(60), &s)) << s;
  EXPECT_NE(s.find("❯ 45. choice 45"), std::string::npos) << s;
  con.tmux->resize(100, 40);
  ASSERT_TRUE(con.tmux->sized(100, 40));
  ASSERT_TRUE(con.tmux->pressUntil("C-l", drawnAt(100), &s)) << s;
  con.tmux->keys("C-d");
  ASSERT_TRUE(con.tmux->waitFor("RESTORED", &s)) << s;
}

TEST(AttachTmux, SigtermRestoresTheTerminal) {
  StreamPeer peer(base::format(R"([{"session":%s,"steps":[{"ready":{"last_seq":0}}]}])", kTmuxSession));
  FakeServer srv;
  serveSession(srv, peer);
  tmuxConsole con(srv);
  std::string s;
  ASSERT_TRUE(con.tmux->waitFor("RUNNING · / commands · ? keys · ^d leave", &s)) << s;
  EXPECT_NE(s.find("Following, read-only"), std::string::npos) << s;
  std::string pid = testing::readFile(con.pidFile);
  ASSERT_FALSE(pid.empty());
  sh("kill -TERM " + pid);
  ASSERT_TRUE(con.tmux->waitFor("RESTORED", &s)) << s;
}

TEST_F(GuidedTmux, KeysHelpAKeyAndAConfirm) {
  con.tmux->text("?");
  ASSERT_TRUE(con.tmux->waitFor("^d        leave it running", &s)) << s;
  EXPECT_NE(s.find("Keys"), std::string::npos) << s;

  con.tmux->keys("C-o");
  ASSERT_TRUE(con.tmux->waitFor("Vorn> Every tool call is shown; ^o again groups them.", &s)) << s;

  ASSERT_NO_FATAL_FAILURE(askToStop());
  // An Enter on the empty line is the prompt's no: what is typed next is guidance again.
  con.tmux->keys("Enter");
  con.line("/guide after");
  ASSERT_TRUE(peer.waitLog(R"("body": "after")")) << peer.log() << con.tmux->history();
  con.tmux->keys("C-x");
  ASSERT_TRUE(
      con.tmux->waitUntil([](const std::string& screen) { return countOf(screen, "[y/N]") >= 2; }, &s))
      << s;
  ASSERT_EQ(countOf(s, "[y/N]"), 2u) << s;
  con.line("y");
  ASSERT_TRUE(peer.waitLog(R"("op": "emergency_stop")")) << peer.log();
  con.tmux->keys("C-d");
  ASSERT_TRUE(con.tmux->waitFor("RESTORED", &s)) << s;
  std::string log = peer.log();
  EXPECT_EQ(log.find(R"("op": "emergency_stop")"), log.rfind(R"("op": "emergency_stop")")) << log;
}

// A guidable session whose agent asks a question of two options, and a grant for work
// item 3 (APP-3), whose changes are a file of 100 added lines.
constexpr const char* kAsking =
    R"({"id":42,"state":"running","runs":[{"id":5,"state":"running"}],"primary_run":5,)"
    R"("requests":[{"id":9,"state":"open","question":"Which colour?","options":["red","blue"]}]})";

void serveAskingWork(FakeServer& srv, const StreamPeer& peer) {
  srv.on("GET", "/api/v1/user/work-sessions").json(200, "[]");
  srv.on("POST", "/api/v1/orgs/acme/work-sessions/42/attach")
      .json(200,
            base::format(R"({"grant":"g","session":42,"person":7,"capabilities":["session.guide"],)"
                         R"("expires_at":"2099-01-01T00:00:00Z","url":"%s","org":"acme","repository":"app",)"
                         R"("work":3,"key":"APP-3"})",
                         peer.url()));
  std::string patch;
  for (int i = 1; i <= 100; ++i) patch += base::format("+line %d\\n", i);
  srv.on("GET", "/api/v1/repos/acme/app/work/3/compare")
      .json(200, base::format(R"({"from":1,"to":2,"files":[{"filename":"a.c","status":"added",)"
                              R"("additions":100,"deletions":0,"patch":"%s"}]})",
                              patch));
}

std::string askingScript() {
  return base::format(
      R"([{"session":%s,"steps":[{"ready":{"last_seq":0,"person":7,"capabilities":["session.guide"]}}]}])",
      kAsking);
}

// The work's session, its agent asking which colour, on the console.
class AskingTmux : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(con.tmux->waitFor("Which colour?", &s)) << s << peer.log(); }
  static const FakeServer& served(FakeServer& srv, const StreamPeer& peer) {
    serveAskingWork(srv, peer);
    return srv;
  }

  StreamPeer peer{askingScript()};
  FakeServer srv;
  tmuxConsole con{served(srv, peer)};
  std::string s;
};

// While a page waits, Enter shows the next one and answers nothing; once the pages are
// stopped, Enter picks the highlighted option again.
TEST_F(AskingTmux, EnterOnAWaitingPageIsNoAnswer) {
  con.line("/diff");
  ASSERT_TRUE(con.tmux->waitFor("── 77 more lines: Enter shows the next page, q stops ──", &s)) << s;
  con.tmux->keys("Enter");
  ASSERT_TRUE(con.tmux->waitFor("── 53 more lines: Enter shows the next page, q stops ──", &s)) << s;
  EXPECT_NE(s.find("+line 47"), std::string::npos) << s;
  // The "q" sent: the box is empty again once the console has taken its Enter.
  con.tmux->text("q");
  ASSERT_TRUE(con.tmux->waitFor("│ q ", &s)) << s;
  con.tmux->keys("Enter");
  ASSERT_TRUE(con.tmux->waitUntil(
      [](const std::string& screen) { return screen.find("│ q ") == std::string::npos; }, &s))
      << s;
  // The person's pause: an Enter within two seconds after the "q"'s, pressed on as the pages
  // went by, picks none.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  con.tmux->keys("Enter");
  ASSERT_TRUE(peer.waitLog(R"("op": "answer")")) << peer.log();
  con.tmux->keys("C-d");
  ASSERT_TRUE(con.tmux->waitFor("RESTORED", &s)) << s;
  std::string log = peer.log();
  EXPECT_EQ(log.find(R"("op": "answer")"), log.rfind(R"("op": "answer")")) << log;
  EXPECT_NE(log.find(R"("answer": "red")"), std::string::npos) << log;
}

// An interrupt that ends a decision's request ends only it: the agent is not paused.
TEST(AttachTmux, AnInterruptedDecisionPausesNothing) {
  StreamPeer peer(kGuidable);
  FakeServer srv;
  serveAskingWork(srv, peer);
  srv.on("POST", "/api/v1/repos/acme/app/work/3/pull").hang();
  tmuxConsole con(srv);
  std::string s;
  ASSERT_TRUE(con.tmux->waitFor("RUNNING · esc pause", &s)) << s << peer.log();
  con.line("/pr");
  ASSERT_TRUE(con.tmux->waitFor("Its reviewers and checks go on there. [y/N]", &s)) << s;
  con.line("y");
  auto posted = [&] {
    for (const auto& r : srv.requests())
      if (r.method == "POST" && r.path == "/api/v1/repos/acme/app/work/3/pull") return true;
    return false;
  };
  // Each request the server gets wakes the wait; counted before the requests are looked at.
  for (size_t n = srv.count(); !posted() && srv.waitForRequests(n + 1, std::chrono::seconds(10));)
    n = srv.count();
  ASSERT_TRUE(posted());
  con.tmux->keys("C-c");
  ASSERT_TRUE(con.tmux->waitFor("vorn: interrupted: Vorn may have recorded it already", &s)) << s;
  con.line("/guide after");
  ASSERT_TRUE(peer.waitLog(R"("body": "after")")) << peer.log();
  con.tmux->keys("C-d");
  ASSERT_TRUE(con.tmux->waitFor("RESTORED", &s)) << s;
  EXPECT_EQ(s.find("Pause requested"), std::string::npos) << s;
  std::string log = peer.log();
  EXPECT_EQ(log.find(R"("op": "pause")"), std::string::npos) << log;
  srv.release();
}

}  // namespace
}  // namespace vorn::session
