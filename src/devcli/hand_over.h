// The lines and key actions a console reader hands the attach loop: queued as they are
// pressed and handed over one at a time, in that order, by a task of their own, so that
// the reader goes on reading keys (an interrupt, the end of input) while the loop is busy.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "devcli/console.h"

namespace vorn::devcli {

// The lines and key actions for the loop, handed over one at a time, in the order they
// were pressed, by a task of its own.
class lineHandOver {
 public:
  // A line, or else a key action.
  struct handed {
    std::optional<typedLine> line;
    keyAct act;
  };
  // line and action take what is handed over; false: nobody will take more. They must
  // outlive the hand-over.
  lineHandOver(std::function<bool(typedLine)>& line, std::function<bool(keyAct)>& action)
      : line_(line), action_(action), task_([this] { run(); }) {}
  ~lineHandOver() { stop(); }

  // Queues a line or an action; waits only while kMost wait already. False once the loop
  // takes no more.
  bool give(handed h) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return refused_ || waiting_.size() < kMost; });
    if (refused_) return false;
    waiting_.push_back(std::move(h));
    cv_.notify_all();
    return true;
  }
  // Waits until everything queued was taken, or the loop takes no more.
  void drain() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return refused_ || (waiting_.empty() && !giving_); });
  }
  // Ends the task; what was not taken yet is dropped. The lines queue must be closed
  // first, which ends a hand-over under way.
  void stop() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopped_ = true;
      cv_.notify_all();
    }
    if (task_.joinable()) task_.join();
  }

 private:
  static constexpr size_t kMost = 64;
  void run() {
    for (;;) {
      handed h;
      {
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait(lock, [&] { return stopped_ || !waiting_.empty(); });
        if (stopped_) return;
        h = std::move(waiting_.front());
        waiting_.pop_front();
        giving_ = true;
      }
      const bool taken = h.line ? line_(std::move(*h.line)) : action_(std::move(h.act));
      std::lock_guard<std::mutex> lock(mu_);
      giving_ = false;
      if (!taken) refused_ = true;
      cv_.notify_all();
      if (!taken) return;
    }
  }

  std::function<bool(typedLine)>& line_;
  std::function<bool(keyAct)>& action_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<handed> waiting_;
  bool giving_ = false, refused_ = false, stopped_ = false;
  std::thread task_;
};

}  // namespace vorn::devcli
