// Fixtures shared by the tests: running the command frame in process, environments made
// from maps, and temporary folders.
#pragma once

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/io.h"

namespace vorn::testing {

struct CliResult {
  int code = -1;
  std::string out;
  std::string err;
};

// An environment lookup answering from the map ("" for names it lacks).
base::Env envOf(std::map<std::string, std::string> vars);

// Runs `vorn ARGS...` in process with in-memory streams. The configuration folder is the
// XDG_CONFIG_HOME in env, where a test passes one (commands that share a login), else an
// empty folder of this call's own: the process's own XDG_CONFIG_HOME is never looked at,
// so a test never reads the machine's login.
CliResult runCli(const std::vector<std::string>& args, const std::string& stdinText = "",
                 const std::map<std::string, std::string>& env = {},
                 const base::Context& ctx = base::Context::background());

// A fresh temporary folder, removed when the object dies unless the current test failed.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // path()/rel
  std::string file(const std::string& rel) const { return path_ + "/" + rel; }
  // Writes a file (making its folders) and returns its path.
  std::string write(const std::string& rel, const std::string& content) const;

 private:
  std::string path_;
};

// What a command that needs the server says without a login.
inline constexpr const char* kNotLoggedIn = "vorn: not logged in; run `vorn auth login --server URL`\n";

// The whole content of a file, or "" when it cannot be read.
std::string readFile(const std::string& path);
// A file's permission bits, 0 when it is missing.
unsigned modeOf(const std::string& path);
// How often what occurs in text, the occurrences not overlapping.
size_t countOf(std::string_view text, std::string_view what);
// The size of the largest file that process pid holds open in the folder dir, with a name
// there or without one (as /proc shows it); -1 when it holds none.
long long heldFileSize(int pid, const std::string& dir);
// The first 31 signals of a line NAME (SigBlk, SigIgn, ...) of a /proc/PID/status text, as
// a mask; all ones when it has none. The C library's spawn leaves its own two real-time
// signals ignored in every child, which the first 31 leave out.
unsigned long long statusSignals(const std::string& status, const std::string& name);

// Sets a variable of the process's environment (removes it, for none) for the object's
// life and puts the old value back (or removes the variable again) on every way out of the
// test. The only way a test changes the environment (scripts/test holds tests to it): the
// platform reads some variables from the process itself (the search path, the trust store,
// proxies), and a change left behind would reach the tests that run after it.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  // A new value; the one put back stays the one from before the object.
  void set(const std::optional<std::string>& value);
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// ScopedEnv for variables a test or fixture sets as it goes: each name is put back as it was
// before its first change when the object dies.
class ScopedEnvs {
 public:
  void set(const std::string& name, const std::optional<std::string>& value);

 private:
  std::deque<ScopedEnv> vars_;  // a deque: its elements never move
};

// The local time zone for the object's life: a test that prints or reads local times sets
// its own instead of trusting the runner's. A POSIX rule ("XST-5:30") needs no zone files.
class ScopedZone {
 public:
  explicit ScopedZone(const char* tz);
  ~ScopedZone();
  ScopedZone(const ScopedZone&) = delete;
  ScopedZone& operator=(const ScopedZone&) = delete;

 private:
  std::optional<ScopedEnv> env_;
};

}  // namespace vorn::testing
