// A program run as a person's shell runs it, on a pseudo-terminal of its own that is its
// controlling terminal, so that Ctrl+C typed there interrupts it as it would a person's.
// It starts with no signal blocked and every one at its default but those named ignored,
// whatever this process has: a test run from a shell's background job has SIGINT and
// SIGQUIT ignored, and a test that sends signals sets what the program starts with.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace vorn::testing {

class Program {
 public:
  // Runs path with the arguments and no environment but env; the signals in ignored are
  // ignored from its start, as nohup or a shell's background job starts a program.
  Program(const std::string& path, const std::vector<std::string>& args, const std::vector<std::string>& env,
          const std::vector<int>& ignored = {});
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  int master() const { return master_; }
  pid_t pid() const { return pid_; }
  // Writes the bytes as keys typed.
  void type(const std::string& s);
  // Reads the screen until it shows want; all of it so far.
  std::string readUntil(const std::string& want, std::chrono::milliseconds within = std::chrono::seconds(10));
  // The wait status, or -1 when it did not end within the time.
  int wait(std::chrono::milliseconds within = std::chrono::seconds(10));
  const std::string& screen() const { return screen_; }

 private:
  void pump(std::chrono::milliseconds d);
  int master_ = -1;
  pid_t pid_ = -1;
  bool reaped_ = false;
  std::string screen_;
};

}  // namespace vorn::testing
