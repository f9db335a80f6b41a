#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "support/harness.h"
#include "support/wait.h"

namespace vorn::platform {
namespace {

using namespace std::chrono_literals;

TEST(Child, CapturesOutputAndExitCode) {
  ChildSpec spec;
  spec.argv = {"sh", "-c", "echo out; echo err >&2; exit 3"};
  spec.out = ChildStream::capture();
  spec.err = ChildStream::capture();
  auto r = runChild(base::Context::background(), spec);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->exitCode, 3);
  EXPECT_EQ(r->out, "out\n");
  EXPECT_EQ(r->err, "err\n");
}

TEST(Child, ArgumentsAreNeverShellText) {
  ChildSpec spec;
  spec.argv = {"printf", "%s|", "a b", "$(echo x)", ";rm"};
  spec.out = ChildStream::capture();
  auto r = runChild(base::Context::background(), spec);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->out, "a b|$(echo x)|;rm|");
}

TEST(Child, PassesToWritersAndDescriptors) {
  vorn::testing::TempDir dir;
  base::StringWriter mem;
  int fd = ::open(dir.file("log").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  base::FdWriter file(fd);
  ChildSpec spec;
  spec.argv = {"sh", "-c", "pwd; echo e >&2"};
  spec.dir = dir.path();
  spec.out = ChildStream::pass(mem);
  spec.err = ChildStream::pass(file);
  auto r = runChild(base::Context::background(), spec);
  ::close(fd);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->exitCode, 0);
  char real[4096];
  ASSERT_TRUE(realpath(dir.path().c_str(), real));
  EXPECT_EQ(mem.str(), std::string(real) + "\n");
  EXPECT_EQ(vorn::testing::readFile(dir.file("log")), "e\n");
}

// An added variable replaces the inherited one of its name (the C library reads a name's
// first entry, so a second would be lost), the last of two added ones wins, and the rest is
// inherited as it was. The child's environment is read as the system handed it over.
TEST(Child, AddedVariablesReplaceInheritedOnes) {
  vorn::testing::ScopedEnv replaced("VORN_CHILD_A", "inherited"), kept("VORN_CHILD_B", "inherited");
  ChildSpec spec;
  spec.argv = {"cat", "/proc/self/environ"};
  spec.env = {"VORN_CHILD_A=first", "VORN_CHILD_C=new", "VORN_CHILD_A=added"};
  spec.out = ChildStream::capture();
  auto r = runChild(base::Context::background(), spec);
  ASSERT_TRUE(r.ok()) << r.error().text();
  std::vector<std::string> ours;
  std::stringstream entries(r->out);
  for (std::string e; std::getline(entries, e, '\0');)
    if (e.rfind("VORN_CHILD_", 0) == 0) ours.push_back(e);
  std::sort(ours.begin(), ours.end());
  EXPECT_EQ(ours,
            (std::vector<std::string>{"VORN_CHILD_A=added", "VORN_CHILD_B=inherited", "VORN_CHILD_C=new"}));
}

TEST(Child, MissingProgramIsAnError) {
  ChildSpec spec;
  spec.argv = {"vorn-no-such-program"};
  auto r = runChild(base::Context::background(), spec);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "exec: \"vorn-no-such-program\": executable file not found in $PATH");
}

TEST(Child, KilledWhenTheContextEnds) {
  auto [ctx, cancel] = base::withCancel(base::Context::background());
  std::thread t([c = cancel] {
    std::this_thread::sleep_for(50ms);
    c();
  });
  ChildSpec spec;
  spec.argv = {"sleep", "30"};
  spec.out = ChildStream::capture();
  auto start = std::chrono::steady_clock::now();
  auto r = runChild(ctx, spec);
  t.join();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().is<base::Cancelled>());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

// A process the child leaves running with its output holds nothing up: once the child has
// ended, by itself or with the context, what it wrote is all that is taken.
TEST(Child, AProcessItLeavesBehindHoldsNothing) {
  struct Case {
    std::string name;
    std::string script;  // leaves a sleep holding the output, its number in $LEFT
    bool copied;         // into a writer, else captured
    bool cancelled;      // the context ends while the child runs
  } cases[] = {
      {"captured", "echo said; sleep 60 & echo $! > \"$LEFT\"; exit 3", false, false},
      {"copied", "echo said; sleep 60 & echo $! > \"$LEFT\"; exit 3", true, false},
      {"cancelled", "echo said; sleep 60 & echo $! > \"$LEFT\"; exec sleep 60", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vorn::testing::TempDir dir;
    std::string left = dir.file("left.pid");
    auto leftPid = [&] {
      std::string s = vorn::testing::readFile(left);
      return !s.empty() && s.back() == '\n' ? static_cast<pid_t>(std::stol(s)) : 0;
    };
    auto [ctx, cancel] = base::withCancel(base::Context::background());
    base::StringWriter copy;
    ChildSpec spec;
    spec.argv = {"sh", "-c", c.script};
    spec.env = {"LEFT=" + left};
    spec.out = c.copied ? ChildStream::pass(copy) : ChildStream::capture();
    base::Result<ChildResult> r = base::Error("not run");
    {
      vorn::testing::boundedThread run("runChild", [&, ctx = ctx] { r = runChild(ctx, spec); });
      if (c.cancelled) {
        EXPECT_TRUE(vorn::testing::waitUntil([&] { return leftPid() != 0; }, "the child to start its sleep"));
        cancel();
      }
    }
    if (c.cancelled) {
      ASSERT_FALSE(r.ok());
      EXPECT_TRUE(r.error().is<base::Cancelled>()) << r.error().text();
    } else {
      ASSERT_TRUE(r.ok()) << r.error().text();
      EXPECT_EQ(r->exitCode, 3);
      EXPECT_EQ(c.copied ? copy.str() : r->out, "said\n");
    }
    if (pid_t p = leftPid()) ::kill(p, SIGKILL);
  }
}

// A child that only tells a fact is held to bounds: past the most it may write, on its
// output, its errors or both together, captured or copied, it is killed and its answer
// refused, of which a writer holds no more than the bound; past its time, on the
// context's clock, it is killed and refused too. Up to the bound its answer is taken
// whole.
TEST(Child, AnAnswerPastABoundIsRefused) {
  const std::string kib = "head -c 1024 /dev/zero | tr '\\0' a";
  const std::string mib = "head -c 1048576 /dev/zero | tr '\\0' a";
  struct Case {
    std::string name, script;
    bool copied;      // into a writer, else captured
    bool late;        // it never answers, and the clock passes its time
    std::string err;  // "": its answer is taken
  } cases[] = {
      {"at the bound", kib + "; " + kib + " >&2", false, false, ""},
      {"its output", mib, false, false, "its output passed the 2 KiB limit"},
      {"its errors", mib + " >&2", false, false, "its output passed the 2 KiB limit"},
      {"both together", kib + "; " + kib + " >&2; echo", false, false, "its output passed the 2 KiB limit"},
      {"copied", mib, true, false, "its output passed the 2 KiB limit"},
      {"its time", "exec sleep 60", false, true, "no answer within 5s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::FakeClock clock;
    base::StringWriter copy;
    ChildSpec spec;
    spec.argv = {"sh", "-c", c.script};
    spec.out = c.copied ? ChildStream::pass(copy) : ChildStream::capture();
    spec.err = c.copied ? ChildStream::pass(copy) : ChildStream::capture();
    spec.maxOutput = 2048;
    spec.maxTime = 5s;
    base::Result<ChildResult> r = base::Error("not run");
    {
      // A child its bounds never end is ended by the test's own limit.
      vorn::testing::boundedThread run(
          "runChild",
          [&, ctx = base::withClock(vorn::testing::bounded(), clock)] { r = runChild(ctx, spec); });
      if (c.late) {
        ASSERT_FALSE(clock.waitForTimers(1, vorn::testing::bounded())) << "no timer for the child's time";
        clock.advance(5s);
      }
    }
    if (c.err.empty()) {
      ASSERT_TRUE(r.ok()) << r.error().text();
      EXPECT_EQ(r->out.size() + r->err.size(), 2048u);
      continue;
    }
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), c.err);
    EXPECT_TRUE(r.error().is<childRefused>());
    EXPECT_LE(copy.str().size(), 2048u);
  }
}

// What the test below checks, in a process of its own, ending with 0 when it holds.
[[noreturn]] void childSignalsAreAsAShellHandsThemOn() {
  for (int sig = 1; sig < NSIG; sig++) std::signal(sig, SIG_DFL);
  for (int sig : {SIGINT, SIGQUIT, SIGPIPE}) std::signal(sig, SIG_IGN);
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
  ChildSpec spec;
  spec.argv = {"grep", "-E", "^Sig(Blk|Ign):", "/proc/self/status"};
  spec.out = ChildStream::capture();
  auto r = runChild(base::Context::background(), spec);
  std::string seen = r.ok() ? r->out : r.error().text();
  bool ok =
      vorn::testing::statusSignals(seen, "SigBlk") == 0 &&
      vorn::testing::statusSignals(seen, "SigIgn") == ((1ull << (SIGINT - 1)) | (1ull << (SIGQUIT - 1)));
  if (!ok) std::fprintf(stderr, "%s", seen.c_str());
  std::_Exit(ok ? 0 : 1);
}

// The child starts with the signals this process was given ignored (SIGINT and SIGQUIT,
// as a shell's background job has them) still ignored, and with none blocked and SIGPIPE
// at its default, whatever this process does with them.
TEST(Child, InheritsIgnoredSignalsAndNoMask) {
  EXPECT_EXIT(childSignalsAreAsAShellHandsThemOn(), ::testing::ExitedWithCode(0), "");
}

TEST(Child, ExecutablePathResolves) {
  auto p = executablePath();
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p->front(), '/');
  EXPECT_NE(p->find("platform_tests"), std::string::npos);
}

}  // namespace
}  // namespace vorn::platform
