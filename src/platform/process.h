// Child processes: started with posix_spawn from an argument vector (never a shell), with
// each standard stream sent nowhere, captured, or handed to a writer. A writer that is a
// real file descriptor is given to the child as that descriptor; any other writer gets
// the bytes copied into it as they arrive. The child is killed when the context ends, and
// when SIGTERM or SIGHUP ends this process. It starts with no signal blocked and SIGPIPE at
// its default; a signal this process started with ignored it inherits ignored.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/io.h"

namespace vorn::platform {

struct ChildStream {
  enum Kind { Null, Capture, Pass } kind = Null;
  base::Writer* to = nullptr;  // for Pass
  static ChildStream null() { return {}; }
  static ChildStream capture() { return {Capture, nullptr}; }
  static ChildStream pass(base::Writer& w) { return {Pass, &w}; }
};

struct ChildSpec {
  std::vector<std::string> argv;  // argv[0] is looked up on PATH when it has no "/"
  std::string dir;                // working folder; "" for the current one
  // "NAME=value" entries on top of this process's environment, each in place of an inherited
  // variable of its name.
  std::vector<std::string> env;
  // The child's standard input: -1 for /dev/null, else a descriptor it reads.
  int stdinFd = -1;
  ChildStream out, err;
  // Bounds for a child that only tells a fact (a remote's address, a list), zero for none:
  // the most it may write to the captured and copied streams together, and the longest it
  // may run, on the context's clock. Past either it is killed and its answer refused.
  size_t maxOutput = 0;
  std::chrono::nanoseconds maxTime{0};
};

// The payload of the error of a child past a bound of its spec. The error's text says
// which ("its output passed the 1 MiB limit", "no answer within 30s") and names no
// program: the caller says which it ran.
struct childRefused {};

struct ChildResult {
  int exitCode = 0;      // the child's exit status; -1 when a signal ended it
  std::string out, err;  // what was captured
};

// Runs the child to its end. An error means it could not be started (or waited for), the
// context ended (the child is then killed and the context's error returned) or the child
// went past a bound; a child that ran and failed is a result with its exit code. Its
// output is what it wrote until it ended: a process it left running that holds the same
// pipes never prolongs the wait.
base::Result<ChildResult> runChild(const base::Context& ctx, const ChildSpec& spec);

// The path of this program's executable with symbolic links resolved.
base::Result<std::string> executablePath();

}  // namespace vorn::platform
