#include "devcli/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include "base/clock.h"
#include "base/sanitize.h"
#include "platform/signals.h"
#include "support/harness.h"
#include "support/pty.h"
#include "support/wait.h"

namespace vorn::devcli {

using base::SafeWriter;
namespace {

using namespace std::chrono_literals;
using testing::Pty;

termios modeOf(int fd) {
  termios t{};
  tcgetattr(fd, &t);
  return t;
}

bool sameMode(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
         a.c_cflag == b.c_cflag && std::equal(a.c_cc, a.c_cc + NCCS, b.c_cc);
}

// What readKeys handed on, in order, as "line:TEXT", "interrupt", "act:N:TEXT" and "closed".
class Sink {
 public:
  // Lines are taken at once; or, held, not until the lines queue closes (for 5 s at most).
  explicit Sink(bool takeLines = true) : takeLines_(takeLines) {}
  keyQueues queues() {
    keyQueues q;
    q.line = [this](typedLine l) {
      if (!takeLines_) {
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait_for(lock, 5s, [&] { return closed_; });
        return false;
      }
      return put("line:" + l.text);
    };
    q.interrupt = [this] { put("interrupt"); };
    q.action = [this](keyAct a) {
      return put("act:" + std::to_string(static_cast<int>(a.act)) + ":" + a.line);
    };
    q.closeLines = [this] {
      put("closed");
      std::lock_guard<std::mutex> lock(mu_);
      closed_ = true;
      cv_.notify_all();
    };
    return q;
  }
  // The next event, or "" when none comes within the time.
  std::string next(std::chrono::milliseconds within = 3000ms) {
    std::unique_lock<std::mutex> lock(mu_);
    if (!cv_.wait_for(lock, within, [&] { return !events_.empty(); })) return "";
    std::string e = events_.front();
    events_.pop_front();
    return e;
  }

 private:
  bool put(std::string e) {
    std::lock_guard<std::mutex> lock(mu_);
    events_.push_back(std::move(e));
    cv_.notify_all();
    return true;
  }
  const bool takeLines_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> events_;
  bool closed_ = false;
};

base::Env term(const std::string& noColor = "") {
  return testing::envOf({{"TERM", "xterm-256color"}, {"NO_COLOR", noColor}});
}

TEST(OpenRich, RefusesWhenTheConsoleCannotBeUsed) {
  Pty pty;
  termios before = modeOf(pty.slave());
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  testing::TempDir dir;
  int file = open(dir.write("in", "x").c_str(), O_RDONLY);
  base::FdReader console(pty.slave()), fromPipe(p[0]), fromFile(file);
  base::StringReader fromMemory("x");
  base::FdWriter toConsole(pty.slave()), toPipe(p[1]);
  base::StringWriter toMemory;
  struct Case {
    const char* name;
    base::Reader& in;
    base::Writer& out;
    bool plain;
    base::Env env;
  } cases[] = {
      {"plain", console, toConsole, true, term()},
      {"input in memory", fromMemory, toConsole, false, term()},
      {"output in memory", console, toMemory, false, term()},
      {"dumb terminal", console, toConsole, false, testing::envOf({{"TERM", "dumb"}})},
      {"input from a file", fromFile, toConsole, false, term()},
      {"input from a pipe", fromPipe, toConsole, false, term()},
      {"output to a pipe", console, toPipe, false, term()},
  };
  for (auto& c : cases) {
    EXPECT_EQ(openRich(c.in, c.out, c.plain, c.env, base::systemClock()), nullptr) << c.name;
    EXPECT_TRUE(sameMode(modeOf(pty.slave()), before)) << c.name;
  }
  close(p[0]);
  close(p[1]);
  close(file);
}

TEST(OpenRich, SetsUpAndRestoresTheConsole) {
  struct Case {
    int cols;
    std::string noColor;
    int width;
    bool color;
  } cases[] = {{100, "", 100, true}, {100, "1", 100, false}, {10, "", 80, true}};
  for (const auto& c : cases) {
    Pty pty(c.cols, 30);
    pty.drain();
    termios before = modeOf(pty.slave());
    base::FdReader in(pty.slave());
    base::FdWriter console(pty.slave());
    SafeWriter out(console);  // the command's sanitised output: looked through
    auto rt = openRich(in, out, false, term(c.noColor), base::systemClock());
    ASSERT_NE(rt, nullptr);
    EXPECT_EQ(rt->Width(), c.width);
    EXPECT_EQ(rt->color, c.color);
    EXPECT_EQ(rt->height(), 30);
    EXPECT_EQ(modeOf(pty.slave()).c_lflag & (ICANON | ECHO | ISIG), 0u);
    rt->SetLive(Live{});
    rt->restore();
    EXPECT_TRUE(sameMode(modeOf(pty.slave()), before));
    rt->restore();  // once only
    pty.shows("\x1b[?2004l", 3s);
    std::string o = pty.output();
    size_t on = o.find("\x1b[?2004h"), box = o.find("╭"), erased = o.rfind("\x1b[1A\x1b[K"),
           off = o.find("\x1b[?2004l");
    ASSERT_NE(off, std::string::npos);
    EXPECT_LT(on, box);
    EXPECT_LT(box, erased);
    EXPECT_LT(erased, off);
  }
}

// SIGTERM or SIGHUP ends the process without the restore: its cleanup erases the live area
// too, and the restore after it (none, as the process ends) would erase nothing again.
TEST(OpenRich, TheEndAtASignalErasesTheArea) {
  Pty pty(100, 30);
  pty.drain();
  base::FdReader in(pty.slave());
  base::FdWriter console(pty.slave());
  auto rt = openRich(in, console, false, term(""), base::systemClock());
  ASSERT_NE(rt, nullptr);
  rt->SetLive(Live{});
  ASSERT_TRUE(pty.shows("╭", 3s)) << pty.output();
  platform::runTerminationCleanups();
  ASSERT_TRUE(pty.shows("\x1b[1A\x1b[K", 3s)) << pty.output();
  const size_t erased = pty.output().size();
  rt->restore();
  pty.shows("\x1b[?2004l", 3s);
  EXPECT_EQ(pty.output().find("\x1b[1A\x1b[K", erased), std::string::npos) << pty.output();
}

TEST(OpenRich, WatchesTheWidth) {
  Pty pty(100, 30);
  pty.drain();
  base::FdReader in(pty.slave());
  base::FdWriter out(pty.slave());
  base::FakeClock clock;
  auto rt = openRich(in, out, false, term(), clock);
  ASSERT_NE(rt, nullptr);
  auto [ctx, cancel] = base::withTimeout(base::Context::background(), 10s);
  // One look at the width: the watch waits out its second, looks, and waits again.
  auto look = [&, &ctx = ctx] {
    ASSERT_FALSE(clock.waitForTimers(1, ctx));
    clock.advance(1s);
    ASSERT_FALSE(clock.waitForTimers(1, ctx));
  };
  pty.resize(120, 30);
  EXPECT_EQ(rt->Width(), 100) << "not before the second has passed";
  look();
  EXPECT_EQ(rt->Width(), 120);
  pty.resize(15, 30);  // too narrow: the last width stays
  look();
  EXPECT_EQ(rt->Width(), 120);
  rt->restore();
  EXPECT_EQ(clock.pending(), 0u) << "the watch has stopped";
  pty.resize(90, 30);
  clock.advance(1s);
  EXPECT_EQ(rt->Width(), 120);
}

// A resize the console tells of draws the area again at once, and once more when the size
// has held; the second's look goes on as before.
TEST(WatchResize, AToldResizeRedrawsAtOnceAndOnceTheSizeHeld) {
  base::FakeClock clock;
  auto [done, stop] = base::withCancel(base::withClock(base::Context::background(), clock));
  base::Chan<bool> told(1);
  std::atomic<int> looks{0}, redraws{0};
  std::thread watch = watchResize(
      done, [&] { looks++; }, 1s, told, [&] { redraws++; }, 250ms);
  auto [ctx, cancel] = base::withTimeout(base::Context::background(), 10s);
  ASSERT_FALSE(clock.waitForTimers(1, ctx));
  ASSERT_TRUE(told.offer(true));
  ASSERT_TRUE(testing::waitUntil([&] { return redraws.load() == 1; }, "the redraw at once"));
  ASSERT_FALSE(clock.waitForTimers(1, ctx));
  clock.advance(250ms);
  ASSERT_TRUE(testing::waitUntil([&] { return redraws.load() == 2; }, "the redraw once the size held"));
  ASSERT_FALSE(clock.waitForTimers(1, ctx));
  clock.advance(1s);
  ASSERT_TRUE(testing::waitUntil([&] { return looks.load() == 1; }, "the second's look"));
  EXPECT_EQ(redraws.load(), 2);
  stop();
  watch.join();
}

struct Reading {
  Pty pty{100, 30};
  base::FdReader in{pty.slave()};
  base::FdWriter out{pty.slave()};
  std::unique_ptr<richTerminal> rt;
  Sink sink;
  std::thread reader;
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;  // the reader ended
  explicit Reading(bool takeLines = true) : sink(takeLines) {
    pty.drain();
    rt = openRich(in, out, false, term(), base::systemClock());
    if (rt) {
      reader = std::thread([this] {
        rt->readKeys(in, sink.queues());
        std::lock_guard<std::mutex> lock(mu);
        done = true;
        cv.notify_all();
      });
    }
  }
  ~Reading() {
    if (rt) rt->restore();
    if (reader.joinable()) reader.join();
  }
  bool endsWithin(std::chrono::milliseconds within) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, within, [&] { return done; });
  }
  // Joins the reader, which is to end by itself: one that does not fails the test, and the
  // console's restore ends it.
  void joinReader() {
    if (!endsWithin(5s)) {
      ADD_FAILURE() << "the key reader did not end by itself";
      rt->restore();
      if (!endsWithin(5s)) std::abort();  // nothing can be let go while it runs
    }
    reader.join();
  }
};

TEST(ReadKeys, TurnsKeysIntoLinesInterruptsAndActions) {
  Reading r;
  ASSERT_NE(r.rt, nullptr);
  r.pty.type("hi\r");
  EXPECT_EQ(r.sink.next(), "line:hi");
  // Esc alone becomes "esc" (a pause on the empty line) only after 50 ms.
  auto start = std::chrono::steady_clock::now();
  r.pty.type("\x1b");
  EXPECT_EQ(r.sink.next(), "act:4:");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
  // The bytes of an arrow are the arrow: "up" brings "hi" back from the history.
  r.pty.type("\x1b[A");
  r.pty.type("\r");
  EXPECT_EQ(r.sink.next(), "line:hi");
  // A paste in several reads is one paste key.
  r.pty.type("\x1b[200~one\r");
  std::this_thread::sleep_for(20ms);
  r.pty.type("two\x1b[201~\r");
  EXPECT_EQ(r.sink.next(), "line:one\ntwo");
  r.pty.type("\x03");
  EXPECT_EQ(r.sink.next(), "interrupt");
  r.pty.type("\x14");
  EXPECT_EQ(r.sink.next(), "act:5:");
  r.pty.type("\x04x");
  EXPECT_EQ(r.sink.next(), "closed");
  r.joinReader();
  EXPECT_EQ(r.sink.next(50ms), "");  // nothing after the detach
}

// A line the loop has not taken (it waits on the server meanwhile) holds back neither
// Ctrl+C nor Ctrl+D.
TEST(ReadKeys, ALineNotTakenYetHoldsBackNoInterrupt) {
  Reading r(/*takeLines=*/false);
  ASSERT_NE(r.rt, nullptr);
  r.pty.type("one\r");
  r.pty.type("two\r");
  r.pty.type("\x03");
  EXPECT_EQ(r.sink.next(1s), "interrupt");
  r.pty.type("\x04");
  EXPECT_EQ(r.sink.next(1s), "closed");
  r.joinReader();
}

TEST(ReadKeys, EndsWhenTheConsoleIsRestoredOrGone) {
  {
    Reading r;
    ASSERT_NE(r.rt, nullptr);
    std::this_thread::sleep_for(20ms);
    r.rt->restore();
    EXPECT_EQ(r.sink.next(), "closed");
  }
  {
    Reading r;
    ASSERT_NE(r.rt, nullptr);
    r.pty.closeMaster();
    EXPECT_EQ(r.sink.next(), "closed");
  }
}

// Lines and key actions reach the loop in the order they were pressed, even in one read.
TEST(ReadKeys, HandsLinesAndActionsOverInTheOrderPressed) {
  Reading r;
  ASSERT_NE(r.rt, nullptr);
  for (int i = 0; i < 20; i++) {
    r.pty.type("one\r\x14two\r\x0f");  // a line, Ctrl+T, a line, Ctrl+O
    for (const char* want : {"line:one", "act:5:", "line:two", "act:8:"}) ASSERT_EQ(r.sink.next(), want) << i;
  }
}

}  // namespace
}  // namespace vorn::devcli
