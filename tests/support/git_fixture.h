// Git in tests: running the real git quietly in a folder, and a fake git put first on PATH
// that records each argument vector it is run with and exits with a chosen status.
#pragma once

#include <string>
#include <vector>

#include "support/harness.h"

namespace vorn::testing {

// Runs the real git in dir with a clean identity and no user or system configuration;
// returns its standard output. Fails the current test when git fails.
std::string git(const std::string& dir, const std::vector<std::string>& args);

// A fake git first on PATH. Each run appends its arguments, one per line, then a line
// "--end--", to a log; it exits with the status of its run's number in failWith (1-based),
// else 0.
class FakeGit {
 public:
  FakeGit();
  // The exit status of the n-th run (1-based).
  void failRun(int n, int status);
  // Every run writes text on its standard output.
  void say(const std::string& text);
  // Every run then sleeps for a minute, having marked itself started.
  void hang();
  bool started() const;
  // The argument vectors of the runs so far.
  std::vector<std::vector<std::string>> runs() const;

 private:
  TempDir dir_;
  ScopedEnv path_;
};

}  // namespace vorn::testing
