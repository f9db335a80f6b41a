#include "platform/signals.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vorn::platform
