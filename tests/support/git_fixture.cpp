/*
 * Runs git for tests in two ways: the real program as a child process with a fixed environment,
 * and a shell script named git in a temporary folder put first on PATH. The script and the FakeGit
 * methods talk through files in that folder. Files written before a run steer it, and the log each
 * run appends to is parsed back afterwards.
 */
#include "support/git_fixture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "base/text.h"
#include "platform/process.h"

namespace vorn::testing {

std::string git(const std::string& dir, const std::vector<std::string>& args) {
  platform::ChildSpec spec;
  spec.argv = {"git"};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.dir = dir;
  spec.env = {"GIT_CONFIG_NOSYSTEM=1", "GIT_CONFIG_GLOBAL=/dev/null",
              "GIT_AUTHOR_NAME=t",     "GIT_AUTHOR_EMAIL=t@example.com",
              "GIT_COMMITTER_NAME=t",  "GIT_COMMITTER_EMAIL=t@example.com"};
  spec.out = platform::ChildStream::capture();
  spec.err = platform::ChildStream::capture();
  auto r = platform::runChild(base::Context::background(), spec);
  if (!r.ok()) {
    ADD_FAILURE() << "git: " << r.error().text();
    return "";
  }
  // A non-fatal failure: the test is marked failed, yet the output is still returned.
  if (r->exitCode != 0) ADD_FAILURE() << "git " << base::quote(args.empty() ? "" : args[0]) << ": " << r->err;
  return r->out;
}

namespace {
std::string pathWith(const std::string& dir) {
  const char* old = std::getenv("PATH");
  return dir + ":" + (old ? old : "/usr/bin:/bin");
}
}  // namespace

// path_ is built from dir_, so dir_ must stay declared first; PATH is then also restored before
// the folder goes.
FakeGit::FakeGit() : path_("PATH", pathWith(dir_.path())) {
  // The run number is taken before this run logs anything: with two end markers in the log, n is 3
  // and fail.3 applies. A hung run has already printed its text, and never reaches the fail check.
  std::string script =
      "#!/bin/sh\n"
      "d=$(dirname \"$0\")\n"
      "n=$(( $(cat \"$d/log\" 2>/dev/null | grep -c -- '^--end--$') + 1 ))\n"
      "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$d/log\"; done\n"
      "printf -- '--end--\\n' >> \"$d/log\"\n"
      "if [ -f \"$d/say\" ]; then cat \"$d/say\"; fi\n"
      "if [ -f \"$d/hang\" ]; then : > \"$d/started\"; exec sleep 60; fi\n"
      "if [ -f \"$d/fail.$n\" ]; then exit $(cat \"$d/fail.$n\"); fi\n"
      "exit 0\n";
  std::string p = dir_.write("git", script);
  ::chmod(p.c_str(), 0755);
}

void FakeGit::say(const std::string& text) { dir_.write("say", text); }
void FakeGit::hang() { dir_.write("hang", ""); }
bool FakeGit::started() const { return ::access(dir_.file("started").c_str(), F_OK) == 0; }

void FakeGit::failRun(int n, int status) { dir_.write("fail." + std::to_string(n), std::to_string(status)); }

std::vector<std::vector<std::string>> FakeGit::runs() const {
  std::vector<std::vector<std::string>> all;
  std::ifstream f(dir_.file("log"));
  std::string line;
  std::vector<std::string> cur;
  // Arguments not yet closed by an end marker are left out; a missing log gives no runs.
  while (std::getline(f, line)) {
    if (line == "--end--") {
      all.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(line);
    }
  }
  return all;
}

}  // namespace vorn::testing
