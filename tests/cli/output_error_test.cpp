// Output that cannot be written: a full disk fails the command with its error line, a
// reader that went away (a closed pipe) ends it quietly. In process on real descriptors
// (/dev/full, a pipe whose reading end is closed), and once through the built program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/text.h"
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
    return vorn(args, sink, how{}, writes);
  }
  struct how {
    base::Context ctx = base::Context::background();
    bool onErr = false;          // the sink is standard error, standard output is kept
    base::Reader* in = nullptr;  // standard input; none: empty
  };
  testing::CliResult vorn(const std::vector<std::string>& args, Sink::Kind sink, const how& h,
                          int* writes = nullptr) {
    Sink s(sink);
    base::FdWriter fd(s.fd(), h.onErr ? "/dev/stderr" : "/dev/stdout");
    CountingWriter sunk(fd);
    base::StringWriter kept;
    base::StringReader none;
    testing::TempDir config;
    auto vars = srv.env();
    vars["XDG_CONFIG_HOME"] = config.path();
    testing::CliResult r;
    base::Writer& out = h.onErr ? static_cast<base::Writer&>(kept) : sunk;
    base::Writer& err = h.onErr ? static_cast<base::Writer&>(sunk) : kept;
    r.code = runProcess(h.ctx, args, h.in ? *h.in : none, out, err, testing::envOf(vars));
    (h.onErr ? r.out : r.err) = kept.str();
    if (writes) *writes = sunk.writes;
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
      {logs, Sink::closedPipe, 0, ""},
  };
  for (const auto& c : cases) {
    auto r = vorn(c.args, c.sink);
    EXPECT_EQ(r.code, c.code) << c.args[0] << " " << c.sink;
    EXPECT_EQ(r.err, c.err) << c.args[0] << " " << c.sink;
  }
}

TEST_F(OutputError, ALogStopsAtTheFirstWriteThatFails) {
  for (auto [sink, code] : {std::pair{Sink::Full, 1}, {Sink::closedPipe, 0}}) {
    int writes = 0;
    auto r = vorn({"run", "logs", "acme/web", "12"}, sink, &writes);
    EXPECT_EQ(r.code, code) << sink;
    EXPECT_EQ(writes, 1) << sink;
  }
}

// One rule for every command: a reader that went away ends it quietly with 0, whether the
// command stops at the failed write or prints on past it; only a reason of the command's
// own (a failed check) gives 1.
TEST_F(OutputError, AClosedPipeEndsEveryCommandQuietlyWithZero) {
  std::string many;
  for (int i = 0; i < 300; i++)
    many += R"({"full_name":"acme/r)" + std::to_string(i) + R"(","permission":"read"},)";
  srv.on("GET", "/api/v1/orgs/acme/repos").json(200, "[" + many + R"({"full_name":"acme/last"}])");
  srv.on("GET", "/api/v1/repos/acme/web/pulls/7/files")
      .json(200, R"([{"filename":"a.c","status":"modified","patch":"@@ -1 +1 @@\n-a\n+b\n"}])");
  srv.on("GET", "/api/v1/orgs/acme/audit-log")
      .json(200, R"([{"id":1,"action":"team.create","actor":"ann"}])");
  srv.on("GET", "/api/v1/repos/acme/web/pulls/8/checks")
      .json(200, R"({"sha":"abcdef0123","state":"failure","checks":[{"context":"ci","state":"failure"}]})");
  srv.on("GET", "/api/v1/repos/acme/web/runs/12/artifacts").json(200, R"([{"id":5,"name":"logs"}])");
  srv.on("GET", "/api/v1/repos/acme/web/artifacts/5/zip")
      .body(200, std::string("PK\x05\x06", 4) + std::string(18, '\0'), "application/zip");
  testing::TempDir dest;
  struct {
    std::vector<std::string> args;
    int code;
  } cases[] = {
      {{"version"}, 0},
      {{"help"}, 0},
      {{"repo", "list", "acme"}, 0},
      {{"pr", "diff", "acme/web", "7"}, 0},
      {{"audit", "acme", "--json"}, 0},
      {{"run", "logs", "acme/web", "12"}, 0},
      {{"run", "download", "acme/web", "12", "--dir", dest.path()}, 0},
      {{"pr", "checks", "acme/web", "8"}, 1},
  };
  for (const auto& c : cases) {
    auto r = vorn(c.args, Sink::closedPipe);
    EXPECT_EQ(r.code, c.code) << base::join(c.args, " ");
    EXPECT_EQ(r.err, "") << base::join(c.args, " ");
  }
}

// A command that prints while it waits stops at its first failed write instead of waiting
// to print more for nobody: quietly when the reader went away, with the error otherwise.
TEST_F(OutputError, ALoopThatPrintsBetweenWaitsStopsAtItsFirstFailedWrite) {
  srv.on("GET", "/api/v1/repos/acme/web/pulls/7/checks")
      .json(200, R"({"sha":"abc","state":"pending","checks":[{"context":"ci","state":"pending"}]})");
  srv.on("GET", "/api/v1/repos/acme/app").json(200, "{}");
  srv.on("POST", "/api/v1/repos/acme/app/import").json(201, R"({"source":"o/r","state":"running"})");
  srv.on("GET", "/api/v1/repos/acme/app/import").json(200, R"({"state":"running"})");
  const std::string conv = "/api/v1/orgs/acme/assistant/conversations/3";
  srv.on("GET", conv + "?after=0")
      .json(200, R"({"session":{"id":1},"people":{"4":"ann"},"messages":[{"id":1,"author":4,"text":"hi",)"
                 R"("created_at":"2026-03-05T08:09:00Z"}]})");
  struct {
    std::vector<std::string> args;
    bool onErr;
    std::string full;
  } loops[] = {
      {{"pr", "checks", "acme/web", "7", "--watch"}, false, kFull},
      {{"repo", "import", "acme/app", "--from", "https://github.com/o/r"}, true, ""},
      {{"assistant", "chat", "acme", "3"}, false, kFull},
  };
  for (const auto& l : loops) {
    for (auto [sink, code] : {std::pair{Sink::Full, 1}, {Sink::closedPipe, 0}}) {
      std::string line =
          base::join(l.args, " ") + " into " + (sink == Sink::Full ? "a full disk" : "a closed pipe");
      // A clock that never moves: a loop that waits again waits until the bound ends it.
      base::FakeClock clock;
      auto [ctx, cancel] = base::withCancel(base::withClock(base::Context::background(), clock));
      // The chat's input stays open, as a terminal nobody types at.
      int typed[2];
      ASSERT_EQ(::pipe2(typed, O_CLOEXEC), 0);
      base::FdReader in(typed[0]);
      std::atomic<bool> done = false, cut = false;
      std::thread bound([&, cancel = cancel] {
        for (int i = 0; i < 500 && !done; i++) std::this_thread::sleep_for(10ms);
        if (!done) cut = true;
        cancel();
      });
      auto r = vorn(l.args, sink, how{ctx, l.onErr, &in});
      done = true;
      bound.join();
      ::close(typed[0]);
      ::close(typed[1]);
      EXPECT_FALSE(cut) << line << ": still waiting";
      EXPECT_EQ(r.code, code) << line;
      if (!l.onErr) {
        EXPECT_EQ(r.err, sink == Sink::Full ? l.full : "") << line;
      }
    }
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
