#include "platform/signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace vorn::platform {
namespace {

using namespace std::chrono_literals;

// What a SIGTERM does while a file is being made under a hold: its cleanups wait for the
// hold, and then run with the file's own among them.
TEST(terminationHold, TheCleanupsWaitForTheFileAndItsCleanup) {
  std::atomic<int> removed{0};
  std::atomic<bool> ran{false};
  std::unique_ptr<onTermination> cleanup;
  std::thread signal;
  {
    terminationHold hold;
    signal = std::thread([&] {
      runTerminationCleanups();
      ran = true;
    });
    std::this_thread::sleep_for(50ms);  // the file is being made
    EXPECT_FALSE(ran);
    cleanup = std::make_unique<onTermination>(hold, [&] { removed++; });
  }
  signal.join();
  EXPECT_EQ(removed, 1);
  cleanup.reset();
  runTerminationCleanups();
  EXPECT_EQ(removed, 1) << "removed with its owner";
}

// What the child below checks, ending with 0 when it holds.
[[noreturn]] void resizeReachesTheLastListener() {
  (void)startSignalThread();
  std::atomic<int> first{0}, last{0};
  auto within = [](const std::atomic<int>& n, int want) {
    for (int i = 0; i < 3000 && n.load() != want; i++) std::this_thread::sleep_for(1ms);
    return n.load() == want;
  };
  bool ok = true;
  {
    onResize a([&] { first++; });
    {
      onResize b([&] { last++; });
      ok = ok && kill(getpid(), SIGWINCH) == 0 && within(last, 1) && first.load() == 0;
    }
    ok = ok && kill(getpid(), SIGWINCH) == 0 && within(first, 1);
  }
  _exit(ok && last.load() == 1 ? 0 : 1);
}

// A resize of the console (SIGWINCH) reaches the listener made last, on the signal thread,
// for as long as it lives. In a process of its own: the signal thread stays for the
// process's life, with its signals taken from every later test.
TEST(onResize, ASignalOfAResizeReachesTheListener) {
  EXPECT_EXIT(resizeReachesTheLastListener(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vorn::platform
