// Output that cannot be written: a full disk fails the command with its error line, a
// reader that went away (a closed pipe) ends it quietly. In process on real descriptors
// (/dev/full, a pipe whose reading end is closed), and once through the built program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "cli/main_entry.h"
#include "platform/process.h"
#include "support/fake_server.h"
#include "support/harness.h"

namespace vorn::cli {
namespace {

using namespace std::chrono_literals;
using testing::FakeServer;

constexpr const char* kFull = "vorn: write /dev/stdout: no space left on device\n";

// A descriptor standard output could be: /dev/full, or a pipe nobody reads any more.
class Sink {
 public:
  enum Kind { Full, closedPipe };
  explicit Sink(Kind k) {
    if (k == Full) {
      fd_ = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    } else {
      int p[2];
      if (::pipe2(p, O_CLOEXEC) == 0) {
        ::close(p[0]);
        fd_ = p[1];
      }
    }
    EXPECT_GE(fd_, 0);
  }
  ~Sink() {
    if (fd_ >= 0) ::close(fd_);
  }
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// The program ignores SIGPIPE (a closed pipe is a write error); so does a test that
// writes into one, for its length.
class IgnoreSigpipe {
 public:
  IgnoreSigpipe() : old_(std::signal(SIGPIPE, SIG_IGN)) {}
  ~IgnoreSigpipe() { std::signal(SIGPIPE, old_); }
  IgnoreSigpipe(const IgnoreSigpipe&) = delete;
  IgnoreSigpipe& operator=(const IgnoreSigpipe&) = delete;

 private:
  void (*old_)(int);
};

// Counts the writes that reach the writer it wraps.
struct CountingWriter : base::Writer {
  explicit CountingWriter(base::Writer& w) : w(w) {}
  base::Error write(std::string_view b) override {
    ++writes;
    return w.write(b);
  }
  base::Writer* inner() override { return &w; }
  base::Writer& w;
  int writes = 0;
};

class OutputError : public ::testing::Test {
 protected:
  OutputError() {
    srv.on("GET", "/api/v1/repos/acme/web/runs/12")
        .json(200, R"({"number":12,"jobs":[{"id":5,"name":"test","status":"in_progress"}]})");
    srv.on("GET", "/api/v1/repos/acme/web/runs/12/jobs/5/logs").chunks({"one\n", "two\n", "three\n"}, 30ms);
  }
  // The command line as the process runs it, its standard output on the sink.
  testing::CliResult vorn(const std::vector<std::string>& args, Sink::Kind sink, int* writes = nullptr) {
    Sink s(sink);
    base::FdWriter fd(s.fd(), "/dev/stdout");
    CountingWriter out(fd);
    base::StringWriter err;
    base::StringReader in;
    testing::TempDir config;
    auto vars = srv.env();
    vars["XDG_CONFIG_HOME"] = config.path();
    testing::CliResult r;
    r.code = runProcess(base::Context::background(), args, in, out, err, testing::envOf(vars));
    r.err = err.str();
    if (writes) *writes = out.writes;
    return r;
  }
  IgnoreSigpipe sigpipe_;
  FakeServer srv;
};

TEST_F(OutputError, AFullDiskFailsTheCommandAndAClosedPipeEndsItQuietly) {
  const std::vector<std::string> logs{"run", "logs", "acme/web", "12"};
  struct {
    std::vector<std::string> args;
    Sink::Kind sink;
    int code;
    std::string err;
  } cases[] = {
      // A command that prints past a failed write.
      {{"version"}, Sink::Full, 1, kFull},
      {{"help"}, Sink::Full, 1, kFull},
      {{"version"}, Sink::closedPipe, 0, ""},
      // One that stops at it and reports it itself: once.
      {logs, Sink::Full, 1, kFull},
      {logs, Sink::closedPipe, 1, ""},
  };
  for (const auto& c : cases) {
    auto r = vorn(c.args, c.sink);
    EXPECT_EQ(r.code, c.code) << c.args[0] << " " << c.sink;
    EXPECT_EQ(r.err, c.err) << c.args[0] << " " << c.sink;
  }
}

TEST_F(OutputError, ALogStopsAtTheFirstWriteThatFails) {
  for (auto sink : {Sink::Full, Sink::closedPipe}) {
    int writes = 0;
    auto r = vorn({"run", "logs", "acme/web", "12"}, sink, &writes);
    EXPECT_EQ(r.code, 1) << sink;
    EXPECT_EQ(writes, 1) << sink;
  }
}

// The built program, its standard error captured.
platform::ChildResult program(const std::vector<std::string>& args, int outFd) {
  base::FdWriter out(outFd);
  platform::ChildSpec spec;
  spec.argv = {VORN_TEST_BINARY};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.out = platform::ChildStream::pass(out);
  spec.err = platform::ChildStream::capture();
  auto r = platform::runChild(base::Context::background(), spec);
  EXPECT_TRUE(r.ok()) << r.error().text();
  return r.ok() ? *r : platform::ChildResult{};
}

TEST(OutputErrorProgram, VersionIntoAFullDeviceOrAClosedPipe) {
  Sink full(Sink::Full);
  auto r = program({"version"}, full.fd());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, kFull);

  Sink gone(Sink::closedPipe);
  r = program({"version"}, gone.fd());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace vorn::cli
