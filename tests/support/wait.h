// Bounded waits for the tests: where what a test waits for never comes, the test fails,
// saying what it waited for, and never hangs.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "base/chan.h"
#include "base/context.h"

namespace vorn::testing {

// How long a test waits for what takes milliseconds when nothing is wrong.
inline constexpr std::chrono::seconds kWaitLimit{30};

// Polls ok until it holds, and says whether it did; where it has not held within the
// limit, the current test has failed with "waited N ms for WHAT".
bool waitUntil(const std::function<bool()>& ok, const std::string& what,
               std::chrono::milliseconds within = kWaitLimit);

// A context that ends at the limit, on the system clock, for a call that waits as long as
// its context lasts (a channel's receive, an attachment's next message): the call ends
// with the context's error where what it waits for never comes.
base::Context bounded(std::chrono::milliseconds within = kWaitLimit);

// The next value a channel gives within the limit; where none comes, the current test has
// failed with "waited N ms for WHAT" and T's empty value is returned.
template <class T>
T received(const base::Chan<T>& ch, const std::string& what) {
  base::Result<std::optional<T>> got = ch.recv(bounded());
  if (!got.ok() || !*got) {
    ADD_FAILURE() << "waited " << std::chrono::milliseconds(kWaitLimit).count() << " ms for " << what << ": "
                  << (got.ok() ? "the channel closed" : got.error().text());
    return T{};
  }
  return std::move(**got);
}

// A thread whose end is waited for within the limit. One that has not ended by then still
// uses what the test made, so it can be neither left running nor waited for further: the
// process ends, saying which thread it was.
class boundedThread {
 public:
  boundedThread() = default;
  template <class F>
  boundedThread(std::string what, F f) : what_(std::move(what)), end_(std::make_shared<end>()) {
    thread_ = std::thread([f = std::move(f), e = end_]() mutable {
      f();
      std::lock_guard<std::mutex> lock(e->mu);
      e->done = true;
      e->cv.notify_all();
    });
  }
  boundedThread(boundedThread&&) = default;
  boundedThread& operator=(boundedThread&& o) {
    join();
    what_ = std::move(o.what_);
    end_ = std::move(o.end_);
    thread_ = std::move(o.thread_);
    return *this;
  }
  ~boundedThread() { join(); }

  // Waits for the thread's end; nothing for a thread already joined or never started.
  void join(std::chrono::milliseconds within = kWaitLimit);

 private:
  struct end {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  };
  std::string what_;
  std::shared_ptr<end> end_;
  std::thread thread_;
};

}  // namespace vorn::testing
