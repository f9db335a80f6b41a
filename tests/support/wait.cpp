/*
 * Puts a time limit on polling a condition, on calls that take a context and on joining a thread.
 * Past the limit a poll fails the current test, while a thread still running aborts the whole
 * process.
 */
#include "support/wait.h"

#include <cstdio>
#include <cstdlib>

namespace vorn::testing {

bool waitUntil(const std::function<bool()>& ok, const std::string& what, std::chrono::milliseconds within) {
  auto deadline = std::chrono::steady_clock::now() + within;
  while (!ok()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ADD_FAILURE() << "waited " << within.count() << " ms for " << what;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

base::Context bounded(std::chrono::milliseconds within) {
  return base::withTimeout(base::Context::background(), within).first;
}

void boundedThread::join(std::chrono::milliseconds within) {
  if (!thread_.joinable()) return;
  std::unique_lock<std::mutex> lock(end_->mu);
  // The predicate is tested before the first sleep, so a thread that finished and notified earlier
  // is seen at once.
  if (!end_->cv.wait_for(lock, within, [&] { return end_->done; })) {
    std::fprintf(stderr, "%s did not end within %lld ms; the test process ends here\n", what_.c_str(),
                 static_cast<long long>(within.count()));
    std::fflush(stdout);
    std::fflush(stderr);
    std::abort();
  }
  lock.unlock();
  thread_.join();
}

}  // namespace vorn::testing
