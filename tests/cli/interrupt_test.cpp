// Secrets typed at a terminal, and the ways out of a command that waits: Ctrl+C during a
// Secrets typed at a terminal, and the ways out of a command that waits: Ctrl+C during a
// read of standard input or a wait on git, SIGTERM and SIGHUP during a download (Ctrl+\ and
// SIGKILL too), a clone or a hidden read, and the same signals and SIGINT when the caller
// started the program with them ignored, which git then inherits ignored; a process git
// leaves behind holding its output, and a git that floods. The signal paths are those of the
// real program, so these run the built binary on a pseudo-terminal of its own.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "base/format.h"
#include "cli/frame.h"
#include "support/fake_server.h"
#include "support/harness.h"
#include "support/program.h"
#include "support/pty.h"
#include "support/wait.h"

namespace vorn::cli {
namespace {

using namespace std::chrono_literals;
using testing::FakeServer;
using testing::Program;
using testing::TempDir;

bool echoOn(int fd) {
  termios t{};
  EXPECT_EQ(tcgetattr(fd, &t), 0);
  return t.c_lflag & ECHO;
}

// Waits until the terminal's echo is as wanted; false after five seconds.
bool waitEcho(int fd, bool on) {
  for (int i = 0; i < 5000; i++) {
    if (echoOn(fd) == on) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (!d) return names;
  while (auto* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(d);
  return names;
}

class Interrupts : public ::testing::Test {
 protected:
  std::vector<std::string> env(const FakeServer& server) {
    return {"XDG_CONFIG_HOME=" + home.path(), "HOME=" + home.path(),   "TMPDIR=" + tmp.path(),
            "VORN_SERVER=" + server.url(),    "VORN_TOKEN=test-token", "TERM=xterm"};
  }
  FakeServer srv;
  TempDir home, tmp;
};

// Ctrl+C at the prompt of a hidden read ends the command at once (exit 1) with the
// terminal as it was; SIGTERM and SIGHUP end it too and also put the terminal back.
TEST_F(Interrupts, ASecretReadEndsOnCtrlCAndEveryWayOutRestoresTheTerminal) {
  struct Case {
    std::vector<std::string> args;
    std::string prompt;
    int signal;  // 0: Ctrl+C typed
  } cases[] = {
      {{"auth", "login", "--server", "http://127.0.0.1:1"}, "Paste a personal access token: ", 0},
      {{"secret", "set", "k", "--repo", "acme/app"}, "Secret value", 0},
      {{"hook", "create", "https://ci.example/in", "--repo", "acme/app", "--secret-stdin"},
       "Webhook secret: ",
       0},
      {{"secret", "set", "k", "--repo", "acme/app"}, "Secret value", SIGTERM},
      {{"secret", "set", "k", "--repo", "acme/app"}, "Secret value", SIGHUP},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1] + " signal " + std::to_string(c.signal));
    Program p(VORN_TEST_BINARY, c.args, env(srv));
    EXPECT_NE(p.readUntil(c.prompt).find(c.prompt), std::string::npos) << p.screen();
    ASSERT_TRUE(waitEcho(p.master(), false)) << "echo stays on";
    if (c.signal) {
      kill(p.pid(), c.signal);
    } else {
      p.type("\x03");
    }
    int status = p.wait();
    ASSERT_NE(status, -1) << "still waiting after the interrupt: " << p.screen();
    if (c.signal) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << p.screen();
      EXPECT_NE(p.screen().find("vorn: context canceled"), std::string::npos) << p.screen();
    }
    EXPECT_TRUE(echoOn(p.master()));
  }
  EXPECT_EQ(srv.count(), 0u);
  EXPECT_EQ(namesIn(home.path()), std::vector<std::string>{});
}

// Whether the program holds a file in the folder with at least that many bytes: a
// download under way.
bool downloading(const Program& p, const std::string& dir, long long bytes) {
  return testing::waitUntil([&] { return testing::heldFileSize(p.pid(), dir) >= bytes; }, "the download");
}

// Every signal that ends the program while an archive downloads, Ctrl+\ and SIGKILL among
// them, which no cleanup can follow: the program dies of it, and the archive, which has no
// name, goes with it.
TEST_F(Interrupts, ADownloadEndedBySignalLeavesNoTemporaryArchive) {
  struct Case {
    int sig;
    bool typed;  // Ctrl+\ on its terminal
  } cases[] = {{SIGTERM, false}, {SIGHUP, false}, {SIGQUIT, true}, {SIGKILL, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.sig) + (c.typed ? " typed" : ""));
    FakeServer server;
    server.on("GET", "/api/v1/repos/acme/web/runs/12/artifacts")
        .json(200, R"([{"id":5,"name":"logs","size":1}])");
    server.on("GET", "/api/v1/repos/acme/web/artifacts/5/zip")
        .chunks({"PK\x03\x04", "rest never comes"})
        .holdAfterFirst();
    TempDir dest;
    Program p(VORN_TEST_BINARY, {"run", "download", "acme/web", "12", "--dir", dest.path()}, env(server));
    ASSERT_TRUE(downloading(p, tmp.path(), 4)) << p.screen();
    EXPECT_EQ(namesIn(tmp.path()), std::vector<std::string>{});
    if (c.typed) {
      p.type("\x1c");
    } else {
      kill(p.pid(), c.sig);
    }
    int status = p.wait();
    ASSERT_NE(status, -1);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << status;
    EXPECT_EQ(namesIn(tmp.path()), std::vector<std::string>{});
    EXPECT_EQ(namesIn(dest.path()), std::vector<std::string>{});
  }
}

void put16(std::string& s, unsigned v) {
  for (int i = 0; i < 2; i++) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void put32(std::string& s, unsigned long v) {
  for (int i = 0; i < 4; i++) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// A zip of one entry of mib MiB of zeros, made without compressing them all: a flushed
// deflate block of a MiB of zeros, after a MiB of them, decodes to one more MiB whatever
// came before it, so the block repeats.
std::string zerosZip(const std::string& name, unsigned long mib) {
  const std::string mebi(1u << 20, '\0');
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
  auto deflated = [&](int flush, bool input) {
    std::string out(1u << 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(mebi.data()));
    z.avail_in = input ? static_cast<uInt>(mebi.size()) : 0;
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_NE(deflate(&z, flush), Z_STREAM_ERROR);
    EXPECT_EQ(z.avail_in, 0u);
    out.resize(out.size() - z.avail_out);
    return out;
  };
  std::string data = deflated(Z_SYNC_FLUSH, true);
  std::string again = deflated(Z_SYNC_FLUSH, true);
  for (unsigned long i = 1; i < mib; i++) data += again;
  data += deflated(Z_FINISH, false);
  deflateEnd(&z);
  uLong one = crc32(0, reinterpret_cast<const Bytef*>(mebi.data()), static_cast<uInt>(mebi.size()));
  uLong crc = 0;
  for (unsigned long i = 0; i < mib; i++) crc = crc32_combine(crc, one, static_cast<z_off_t>(mebi.size()));
  unsigned long size = mib << 20;
  auto header = [&](bool central) {
    std::string h;
    put32(h, central ? 0x02014b50 : 0x04034b50);
    if (central) put16(h, 3u << 8 | 20);  // made on Unix
    put16(h, 20);
    put16(h, 0);
    put16(h, 8);  // deflated
    put16(h, 0);
    put16(h, 0x21);
    put32(h, crc);
    put32(h, data.size());
    put32(h, size);
    put16(h, static_cast<unsigned>(name.size()));
    put16(h, 0);
    if (central) {
      put16(h, 0);
      put16(h, 0);
      put16(h, 0);
      put32(h, 0100644ul << 16);
      put32(h, 0);
    }
    return h + name;
  };
  std::string zip = header(false) + data;
  std::string dir = header(true);
  std::string end;
  put32(end, 0x06054b50);
  put16(end, 0);
  put16(end, 0);
  put16(end, 1);
  put16(end, 1);
  put32(end, dir.size());
  put32(end, zip.size());
  put16(end, 0);
  return zip + dir + end;
}

// Every signal that ends the program while an entry is unpacked leaves the file of that
// name as it was, and nothing else: neither the cut entry nor the archive.
TEST_F(Interrupts, AnEntryCutBySignalNeverReplacesAFile) {
  const std::string zip = zerosZip("big", 1024);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    FakeServer server;
    server.on("GET", "/api/v1/repos/acme/web/runs/12/artifacts").json(200, R"([{"id":5,"name":"logs"}])");
    server.on("GET", "/api/v1/repos/acme/web/artifacts/5/zip").body(200, zip, "application/zip");
    TempDir dest;
    dest.write("big", "the old one");
    Program p(VORN_TEST_BINARY, {"run", "download", "acme/web", "12", "--name", "logs", "--dir", dest.path()},
              env(server));
    // The entry's file shows beside the old one.
    for (int i = 0; i < 10000 && namesIn(dest.path()).size() < 2; i++) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(namesIn(dest.path()).size(), 2u) << p.screen();
    kill(p.pid(), sig);
    int status = p.wait();
    ASSERT_NE(status, -1);
    if (sig == SIGINT) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
      EXPECT_NE(p.screen().find("vorn: logs: context canceled"), std::string::npos) << p.screen();
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    }
    EXPECT_EQ(namesIn(dest.path()), std::vector<std::string>{"big"});
    EXPECT_EQ(testing::readFile(dest.file("big")), "the old one");
    EXPECT_EQ(namesIn(tmp.path()), std::vector<std::string>{});
  }
}

// An executable shell script in the folder, which a search path through it finds first.
void script(const TempDir& dir, const std::string& name, const std::string& body) {
  ASSERT_EQ(chmod(dir.write(name, "#!/bin/sh\n" + body).c_str(), 0755), 0);
}

std::vector<std::string> withTools(std::vector<std::string> env, const TempDir& tools) {
  env.push_back("PATH=" + tools.path() + ":/usr/bin:/bin");
  return env;
}

// A process a stub starts, which writes its number to a file: killed at the end of the
// test when it still runs (and is still the sleep it was), so that no test leaves one.
class stubProcess {
 public:
  explicit stubProcess(std::string pidFile) : pidFile_(std::move(pidFile)) {}
  ~stubProcess() {
    if (running()) kill(pid(), SIGKILL);
  }
  const std::string& pidFile() const { return pidFile_; }
  // Its number once the file holds it whole, else 0.
  pid_t pid() const {
    std::string s = testing::readFile(pidFile_);
    return !s.empty() && s.back() == '\n' ? static_cast<pid_t>(std::stol(s)) : 0;
  }
  bool started() const {
    return testing::waitUntil([&] { return pid() != 0; }, "the stub's process to start");
  }
  // Not gone and no zombie, and still a sleep.
  bool running() const {
    pid_t p = pid();
    if (p == 0) return false;
    std::string proc = "/proc/" + std::to_string(p);
    std::string stat = testing::readFile(proc + "/stat");
    auto at = stat.rfind(") ");
    return at != std::string::npos && stat[at + 2] != 'Z' &&
           testing::readFile(proc + "/cmdline").rfind("sleep", 0) == 0;
  }

 private:
  std::string pidFile_;
};

// A git that leaves a process running with its output (as one starting a daemon would)
// holds nothing up: what git wrote before it exited is all that is read. The repository
// here is the clone's, read from git's remote.
TEST_F(Interrupts, AProcessGitLeavesBehindHoldsNothing) {
  TempDir tools;
  stubProcess left(tools.file("left.pid"));
  script(tools, "git",
         "[ \"$1\" = remote ] || exit 1\n"
         "echo " +
             srv.url() + "/acme/app.git\nsleep 60 &\necho $! > '" + left.pidFile() + "'\n");
  srv.on("POST", "/api/v1/repos/acme/app/work/VORN-76/actions/stop")
      .json(200, R"({"id":76,"key":"VORN-76","type":"task","title":"Fix it","state":"stopped"})");
  Program p(VORN_TEST_BINARY, {"work", "stop", "VORN-76"}, withTools(env(srv), tools));
  int status = p.wait();
  ASSERT_NE(status, -1) << "still waiting after git exited: " << p.screen();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << p.screen();
  EXPECT_EQ(p.screen().rfind("VORN-76 (#76) task: Fix it\r\n", 0), 0u) << p.screen();
  EXPECT_EQ(srv.last().target(), "/api/v1/repos/acme/app/work/VORN-76/actions/stop");
}

// An interrupt while git looks up the clone's remote ends the command at once, as it ends
// every wait, and git with it.
TEST_F(Interrupts, AWaitOnGitEndsOnAnInterrupt) {
  TempDir tools;
  stubProcess git(tools.file("git.pid"));
  script(tools, "git", "echo $$ > '" + git.pidFile() + "'\nexec sleep 60\n");
  Program p(VORN_TEST_BINARY, {"work", "start", "VORN-76"}, withTools(env(srv), tools));
  ASSERT_TRUE(git.started()) << p.screen();
  kill(p.pid(), SIGINT);
  int status = p.wait();
  ASSERT_NE(status, -1) << "still waiting on git after the interrupt: " << p.screen();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_EQ(p.screen(), "vorn: context canceled\r\n");
  EXPECT_FALSE(git.running());
  EXPECT_EQ(srv.count(), 0u);
}

// git starts with the signals the caller ignored still ignored, as the shell would have
// started it, and with every other at its default: none blocked, SIGPIPE not ignored.
TEST_F(Interrupts, GitGetsTheSignalsTheCallerIgnored) {
  struct Case {
    std::string name;
    std::vector<int> ignored;
  } cases[] = {
      {"from a person's shell", {}},
      {"a background job", {SIGINT, SIGQUIT}},
      {"under nohup", {SIGHUP}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tools;
    std::string seen = tools.file("seen");
    script(tools, "git", "exec grep -E '^Sig(Blk|Ign):' /proc/self/status > '" + seen + "'\n");
    Program p(VORN_TEST_BINARY, {"work", "start", "VORN-76"}, withTools(env(srv), tools), c.ignored);
    ASSERT_NE(p.wait(), -1) << p.screen();
    unsigned long long want = 0;
    for (int sig : c.ignored) want |= 1ull << (sig - 1);
    const std::string status = testing::readFile(seen);
    EXPECT_EQ(testing::statusSignals(status, "SigBlk"), 0ull) << status;
    EXPECT_EQ(testing::statusSignals(status, "SigIgn"), want) << status;
  }
  EXPECT_EQ(srv.count(), 0u);
}

// What git says of a remote is taken up to a bound no address reaches: a git that floods
// is refused there, and the command sends nothing.
TEST_F(Interrupts, AGitThatFloodsIsRefused) {
  TempDir tools;
  script(tools, "git", "echo " + srv.url() + "/acme/app.git\nhead -c 8388608 /dev/zero | tr '\\0' a\n");
  Program p(VORN_TEST_BINARY, {"work", "start", "VORN-76"}, withTools(env(srv), tools));
  int status = p.wait();
  ASSERT_NE(status, -1) << p.screen();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_EQ(p.screen(), "vorn: git remote get-url vorn: its output passed the 1 MiB limit\r\n");
  EXPECT_EQ(srv.count(), 0u);
}

// A signal the caller ignored stays ignored: SIGTERM or SIGHUP as nohup ignores SIGHUP, SIGINT
// and SIGQUIT as a shell without job control starts a background job, so that Ctrl+C meant
// for the job in front reaches it alone. A clone or a download it comes during goes on to
// its end, with neither git nor the download ended. One not ignored still
// ends the program, beside one that is.
TEST_F(Interrupts, ASignalTheCallerIgnoredStaysIgnored) {
  struct Case {
    std::string name;
    std::vector<int> ignored, sent;
    int endedBy;  // 0: the command completes
  } cases[] = {
      {"under nohup", {SIGHUP}, {SIGHUP}, 0},
      {"both ignored", {SIGHUP, SIGTERM}, {SIGHUP, SIGTERM}, 0},
      {"SIGTERM beside an ignored SIGHUP", {SIGHUP}, {SIGHUP, SIGTERM}, SIGTERM},
      {"a background job", {SIGINT, SIGQUIT}, {SIGINT, SIGQUIT, SIGINT}, 0},
  };
  const std::string zip = zerosZip("zeros.bin", 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      SCOPED_TRACE("repo clone");
      FakeServer server;
      server.on("GET", "/api/v1/repos/acme/app")
          .json(200, R"({"name":"app","clone_url":")" + server.url() + R"(/acme/app.git"})");
      TempDir tools, dest;
      stubProcess git(tools.file("git.pid"));
      std::string go = tools.file("go"), log = tools.file("git.log");
      // The clone waits for the go file (thirty seconds at most); the configuration after it
      // succeeds at once.
      script(tools, "git",
             "case \" $* \" in *\" clone \"*) ;; *) exit 0;; esac\necho $$ > '" + git.pidFile() +
                 "'\nn=0\nwhile [ ! -e '" + go + "' ] && [ $n -lt 3000 ]; do sleep 0.01; n=$((n+1)); done\n" +
                 "[ -e '" + go + "' ] || exit 7\necho cloned > '" + log + "'\n");
      Program p(VORN_TEST_BINARY, {"repo", "clone", "acme/app", dest.file("app")},
                withTools(env(server), tools), c.ignored);
      ASSERT_TRUE(git.started()) << p.screen();
      for (int sig : c.sent) kill(p.pid(), sig);
      if (!c.endedBy) tools.write("go", "");
      int status = p.wait();
      ASSERT_NE(status, -1) << p.screen();
      if (c.endedBy) {
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.endedBy) << status;
        EXPECT_EQ(testing::readFile(log), "");
      } else {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << p.screen();
        EXPECT_EQ(testing::readFile(log), "cloned\n");
      }
    }
    {
      SCOPED_TRACE("run download");
      FakeServer server;
      server.on("GET", "/api/v1/repos/acme/web/runs/12/artifacts").json(200, R"([{"id":5,"name":"logs"}])");
      server.on("GET", "/api/v1/repos/acme/web/artifacts/5/zip")
          .chunks({zip.substr(0, 4), zip.substr(4)})
          .holdAfterFirst();
      TempDir dest;
      Program p(VORN_TEST_BINARY, {"run", "download", "acme/web", "12", "--dir", dest.path()}, env(server),
                c.ignored);
      ASSERT_TRUE(downloading(p, tmp.path(), 4)) << p.screen();
      for (int sig : c.sent) kill(p.pid(), sig);
      if (!c.endedBy) server.release();
      int status = p.wait();
      ASSERT_NE(status, -1) << p.screen();
      if (c.endedBy) {
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.endedBy) << status;
        EXPECT_EQ(namesIn(dest.path()), std::vector<std::string>{});
      } else {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << p.screen();
        EXPECT_EQ(p.screen(), "Downloaded logs (1 files) to " + dest.file("logs") + "\r\n");
        EXPECT_TRUE(testing::readFile(dest.file("logs/zeros.bin")) == std::string(1u << 20, '\0'));
      }
      EXPECT_EQ(namesIn(tmp.path()), std::vector<std::string>{});
    }
  }
}

// In process: a secret typed at a terminal gets a prompt on standard error and is not
// echoed; the terminal's echo is back afterwards.
TEST(SecretAtATerminal, PromptsAndDoesNotEcho) {
  struct Route {
    std::string method, target, reply;
  };
  struct Case {
    std::vector<std::string> args;
    std::vector<Route> routes;  // the last one receives the secret
    std::string prompt, body, out;
    std::string errAfter;  // the command's own lines after the prompt
  } cases[] = {
      {{"secret", "set", "api_key", "--repo", "acme/app"},
       {{"PUT", "/api/v1/repos/acme/app/secrets/api_key", "{}"}},
       "Secret value (then Enter and Ctrl-D): ",
       R"({"value":"s3cret-typed"})",
       "Set secret API_KEY.\n",
       ""},
      {{"hook", "create", "https://ci.example/in", "--repo", "acme/app", "--secret-stdin"},
       {{"POST", "/api/v1/repos/acme/app/hooks",
         R"({"id":3,"url":"https://ci.example/in","events":["push"]})"}},
       "Webhook secret: ",
       R"({"url":"https://ci.example/in","events":["push"],"secret":"s3cret-typed"})",
       "Created hook 3 for https://ci.example/in (push). A ping is on its way.\n",
       ""},
      {{"repo", "import", "acme/app", "--from", "https://github.com/o/r", "--token-stdin"},
       {{"GET", "/api/v1/repos/acme/app", "{}"},
        {"POST", "/api/v1/repos/acme/app/import", R"({"source":"o/r","state":"done","branches":1})"}},
       "GitHub token: ",
       R"({"url":"https://github.com/o/r","token":"s3cret-typed"})",
       "Imported 1 branches and 0 tags into acme/app\n",
       "Importing o/r into acme/app\n"},
      {{"repo", "mirror", "set", "acme/app", "https://m/a.git"},
       {{"PUT", "/api/v1/repos/acme/app/mirror", R"({"url":"https://m/a.git","has_token":true})"}},
       "Mirror token: ",
       R"({"url":"https://m/a.git","token":"s3cret-typed"})",
       "Mirror:   https://m/a.git\nStatus:   sync pending\n",
       ""},
      {{"org", "join", "-"},
       {{"POST", "/api/v1/user/invites/accept", R"({"name":"acme"})"}},
       "Invitation link: ",
       R"({"token":"s3cret-typed"})",
       "You're a member of acme\n",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    FakeServer srv;
    for (const auto& r : c.routes) srv.on(r.method, r.target).json(200, r.reply);
    testing::Pty pty;
    base::FdReader in(pty.slave());
    base::StringWriter out, err;
    int code = -1;
    std::thread cmd(
        [&] { code = run(base::Context::background(), c.args, in, out, err, testing::envOf(srv.env())); });
    ASSERT_TRUE(waitEcho(pty.slave(), false));
    pty.type("s3cret-typed\n\x04");
    cmd.join();
    EXPECT_EQ(code, 0) << err.str();
    EXPECT_EQ(err.str(), c.prompt + c.errAfter);
    EXPECT_EQ(out.str(), c.out);
    EXPECT_EQ(srv.last().target(), c.routes.back().target);
    EXPECT_EQ(srv.last().body, c.body);
    EXPECT_EQ(pty.read(200ms).find("s3cret"), std::string::npos);
    EXPECT_TRUE(echoOn(pty.slave()));
  }
}

}  // namespace
}  // namespace vorn::cli
