// A pseudo-terminal pair for console tests: the slave is the program's console, the
// master is the person's side (keys written to it, the screen's bytes read from it).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace vorn::testing {

class Pty {
 public:
  // Opens a pair of the given size; fails the current test when it cannot.
  explicit Pty(int cols = 80, int rows = 24);
  ~Pty();
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  int master() const { return master_; }
  int slave() const { return slave_; }
  void resize(int cols, int rows);
  // Writes bytes to the master, as keys typed.
  void type(const std::string& bytes);
  // Reads from the master what arrives within the time (or until it contains want).
  std::string read(std::chrono::milliseconds within, const std::string& want = "");
  // Reads the master on a thread of its own from now on, so the program's writes never
  // fill the terminal; output() is what came so far. Do not mix with read().
  void drain();
  std::string output();
  // With drain(): waits until output() holds want, for at most the time given.
  bool shows(const std::string& want, std::chrono::milliseconds within = std::chrono::seconds(5));
  void closeMaster();

 private:
  int master_ = -1;
  int slave_ = -1;
  std::thread drainer_;
  std::atomic<bool> stop_{false};
  int wake_[2] = {-1, -1};  // written to end the drain at once
  std::mutex mu_;
  std::condition_variable grown_;
  std::string out_;
};

}  // namespace vorn::testing
