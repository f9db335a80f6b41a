#include "platform/signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "support/wait.h"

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

// A resize of the console (SIGWINCH) reaches the listener made last, on the signal thread,
// for as long as it lives.
TEST(onResize, ASignalOfAResizeReachesTheListener) {
  (void)startSignalThread();
  std::atomic<int> first{0}, last{0};
  {
    onResize a([&] { first++; });
    {
      onResize b([&] { last++; });
      ASSERT_EQ(kill(getpid(), SIGWINCH), 0);
      ASSERT_TRUE(testing::waitUntil([&] { return last.load() == 1; }, "the last listener"));
      EXPECT_EQ(first.load(), 0);
    }
    ASSERT_EQ(kill(getpid(), SIGWINCH), 0);
    ASSERT_TRUE(testing::waitUntil([&] { return first.load() == 1; }, "the one left"));
  }
  EXPECT_EQ(last.load(), 1);
}

}  // namespace
}  // namespace vorn::platform
