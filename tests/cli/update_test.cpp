#include "cli/update.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

#include "base/clock.h"
#include "base/url_parse.h"
#include "cli/main_entry.h"
#include "platform/crypto.h"
#include "platform/fd.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/random.h"
#include "platform/signals.h"
#include "support/fake_server.h"
#include "support/program.h"
#include "support/release_fixture.h"
#include "support/wait.h"

#ifndef VORN_BUILT_RELEASE_KEY
#define VORN_BUILT_RELEASE_KEY ""
#define VORN_BUILT_RELEASE_URL ""
#endif

namespace vorn::cli {
namespace {

using testing::FakeServer;
using testing::SigningKey;
using testing::TempDir;

std::string sum(const std::string& data) { return platform::hexLower(platform::sha256(data)); }

std::string clientName(const std::string& version) {
  return "vorn_" + version + "_linux_" + std::string(releaseArch());
}

std::vector<std::string> filesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

int modeBitsOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// A release area on the fake server signed by the release key, a copy standing in for this
// program, a fake `code` on the search path and a temporary folder of its own.
struct Release {
  SigningKey key;
  FakeServer srv;
  TempDir bin, tools, tmp;
  std::string exe = bin.write("vorn", "the running build");
  std::string codeLog = tools.file("code.log");
  testing::ScopedEnv path{"PATH",
                          tools.path() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")};
  testing::ScopedEnv tmpdir{"TMPDIR", tmp.path()};

  Release() {
    chmod(exe.c_str(), 0755);
    testing::setReleaseOrigin(key.authorizedKey(), "https://get.example.invalid/vorn");
    testing::setUpdatedExecutable(exe);
  }
  ~Release() {
    testing::setReleaseOrigin("", "");
    testing::setUpdatedExecutable("");
  }

  // Publishes a release directory: its files, a checksum list of them (or the list given)
  // and the list's signature by signer.
  void publish(const std::string& dir, const std::map<std::string, std::string>& files, std::string list = "",
               const SigningKey* signer = nullptr) {
    if (list.empty()) {
      for (const auto& [name, data] : files) list += sum(data) + "  " + name + "\n";
    }
    srv.on("GET", dir + "SHA256SUMS").body(200, list, "text/plain");
    srv.on("GET", dir + "SHA256SUMS.sig").body(200, (signer ? *signer : key).sign(list), "text/plain");
    for (const auto& [name, data] : files)
      srv.on("GET", dir + name).body(200, data, "application/octet-stream");
  }

  // A `code` that lists the extension at installed (none when ""), and whose install keeps
  // a copy of the file, logs the file's and its folder's modes, and exits with installExit.
  void fakeCode(const std::string& installed, int installExit = 0) {
    std::string script =
        "#!/bin/sh\n"
        "echo \"$*\" >> '" +
        codeLog +
        "'\n"
        "case \"$1\" in\n"
        "--list-extensions) echo ms-python.python@2024.1.0\n"
        "  [ -n '" +
        installed + "' ] && echo '  Quarnby.Vorn-VSCode@" + installed +
        "  '; exit 0;;\n"
        "--install-extension) cp \"$2\" '" +
        tools.file("installed.vsix") +
        "'\n"
        "  stat -c '%a' \"$2\" \"$(dirname \"$2\")\" >> '" +
        codeLog +
        "'\n"
        "  [ " +
        std::to_string(installExit) + " = 0 ] || { echo '  it broke  '; exit " + std::to_string(installExit) +
        "; };;\n"
        "esac\n";
    std::string p = tools.write("code", script);
    chmod(p.c_str(), 0755);
  }

  testing::CliResult update(std::vector<std::string> flags = {}, std::string url = "") {
    flags.insert(flags.begin(), "update");
    return testing::runCli(flags, "", {{"VORN_GET_URL", url.empty() ? srv.url() : url}});
  }
};

TEST(Update, InstallsOnlyANewerSignedRelease) {
  Release r;
  r.publish("/cli/latest/", {{clientName("0.1.13"), "same"}});
  auto same = r.update({"--no-vscode"});
  EXPECT_EQ(same.code, 0) << same.err;
  EXPECT_EQ(same.out, "vorn v0.1.13 is the latest.\n");
  EXPECT_EQ(same.err, "");
  ASSERT_EQ(r.srv.count(), 2u);
  for (const auto& req : r.srv.requests()) {
    EXPECT_FALSE(req.hasHeader("Authorization"));
    EXPECT_FALSE(req.hasHeader("Traceparent"));
    EXPECT_EQ(req.header("User-Agent"), "vorn/v0.1.13");
  }

  r.srv.clear();
  r.publish("/cli/latest/", {{clientName("0.1.14"), "release 0.1.14"}});
  auto check = r.update({"--check", "--no-vscode"});
  EXPECT_EQ(check.code, 0) << check.err;
  EXPECT_EQ(check.out, "vorn v0.1.14 is out (this is v0.1.13): vorn update installs it.\n");
  EXPECT_EQ(r.srv.count(), 2u);
  EXPECT_EQ(filesIn(r.bin.path()), std::vector<std::string>{"vorn"});

  // The first other argument ends the flags: --check after it is ignored.
  auto done = r.update({"--no-vscode", "now", "--check"}, r.srv.url() + "//");
  EXPECT_EQ(done.code, 0) << done.err;
  EXPECT_EQ(done.out, "vorn v0.1.14 installed at " + r.exe + " (the previous one is " + r.exe + ".old).\n");
  EXPECT_EQ(r.srv.last().path, "/cli/latest/" + clientName("0.1.14"));
  EXPECT_EQ(testing::readFile(r.exe), "release 0.1.14");
  EXPECT_EQ(modeBitsOf(r.exe), 0755);
  EXPECT_EQ(testing::readFile(r.exe + ".old"), "the running build");
  EXPECT_EQ(filesIn(r.bin.path()), (std::vector<std::string>{"vorn", "vorn.old"}));

  // A second update replaces the kept previous executable.
  r.srv.clear();
  r.publish("/cli/latest/", {{clientName("0.1.15"), "release 0.1.15"}});
  auto again = r.update({"--no-vscode"});
  EXPECT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(testing::readFile(r.exe), "release 0.1.15");
  EXPECT_EQ(testing::readFile(r.exe + ".old"), "release 0.1.14");
  EXPECT_EQ(filesIn(r.bin.path()), (std::vector<std::string>{"vorn", "vorn.old"}));
}

TEST(Update, TakesTheHighestVersionTheSignedListNames) {
  Release r;
  std::string newest = "release 0.1.20";
  std::string list = sum("a") + "  " + clientName("0.1.14") + "\n" + sum(newest) + " *" +
                     clientName("0.1.20") + "\n" + sum("b") + "\t" + clientName("0.1.9") + "\r\n" + sum("c") +
                     "  " + clientName("0.3.0") + " extra\n" +  // three fields: not a line
                     clientName("0.4.0") + "\n" +               // one field: neither
                     sum("d") + "  vorn_0.9.0_windows_amd64.exe\n" + sum("e") + "  vorn_0.9.0_darwin_" +
                     std::string(releaseArch()) + "\n" + sum("f") + "  vorn_0.9.0_linux_" +
                     std::string(releaseArch()) + ".tar.gz\n";
  r.publish("/cli/latest/", {{clientName("0.1.20"), newest}}, list);
  auto res = r.update({"--no-vscode"});
  EXPECT_EQ(res.code, 0) << res.err;
  EXPECT_EQ(res.out, "vorn v0.1.20 installed at " + r.exe + " (the previous one is " + r.exe + ".old).\n");
  EXPECT_EQ(testing::readFile(r.exe), newest);
}

TEST(Update, NothingIsWrittenWhenACheckFails) {
  struct Case {
    std::string name;
    std::function<void(Release&)> serve;
    std::string err;
  };
  SigningKey stranger;
  std::vector<Case> cases = {
      {"another key",
       [&](Release& r) {
         r.publish("/cli/latest/", {{clientName("0.1.14"), "x"}}, "", &stranger);
       },
       "vorn: updating the CLI: /cli/latest/SHA256SUMS isn't signed with Vorn's release key: signed with "
       "another key\n"},
      {"a file that is not the one signed",
       [](Release& r) {
         r.publish("/cli/latest/", {{clientName("0.1.14"), "x"}},
                   sum("y") + "  " + clientName("0.1.14") + "\n");
       },
       "vorn: updating the CLI: /cli/latest/" + clientName("0.1.14") +
           " doesn't match its signed checksum: not installed\n"},
      {"a checksum in capitals",
       [](Release& r) {
         std::string s = sum("x");
         for (auto& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
         r.publish("/cli/latest/", {{clientName("0.1.14"), "x"}}, s + "  " + clientName("0.1.14") + "\n");
       },
       "vorn: updating the CLI: /cli/latest/" + clientName("0.1.14") +
           " doesn't match its signed checksum: not installed\n"},
      {"no signature", [](Release& r) { r.srv.on("GET", "/cli/latest/SHA256SUMS").text(200, "list\n"); },
       "vorn: updating the CLI: URL/cli/latest/SHA256SUMS.sig: HTTP 404\n"},
      {"no file for this platform",
       [](Release& r) {
         r.publish("/cli/latest/", {{"vorn_0.1.14_plan9_mips.exe", "x"}});
       },
       "vorn: updating the CLI: the latest release has no vorn for linux/" + std::string(releaseArch()) +
           "\n"},
  };
  for (const auto& c : cases) {
    Release r;
    c.serve(r);
    auto res = r.update({"--no-vscode"});
    std::string want = c.err;
    if (auto at = want.find("URL"); at != std::string::npos) want.replace(at, 3, r.srv.url());
    EXPECT_EQ(res.code, 1) << c.name;
    EXPECT_EQ(res.err, want) << c.name;
    EXPECT_EQ(res.out, "") << c.name;
    EXPECT_EQ(filesIn(r.bin.path()), std::vector<std::string>{"vorn"}) << c.name;
    EXPECT_EQ(testing::readFile(r.exe), "the running build") << c.name;
  }
}

TEST(Update, AMirrorsPasswordIsNeverShown) {
  Release r;
  r.srv.on("GET", "/cli/latest/SHA256SUMS").text(200, "list\n");
  std::string hostPort = r.srv.url().substr(std::string("http://").size());
  auto res = r.update({"--no-vscode"}, "http://mirror:hun/ter2@" + hostPort);
  EXPECT_EQ(res.code, 1);
  EXPECT_EQ(res.err, "vorn: updating the CLI: http://mirror:***@" + hostPort +
                         "/cli/latest/SHA256SUMS.sig: HTTP 404\n");
  EXPECT_EQ(r.srv.count(), 2u);
}

TEST(Update, TheExtensionIsUpdatedAfterAFailedClientStep) {
  SigningKey stranger;
  Release r;
  r.fakeCode("0.3.1");
  r.publish("/cli/latest/", {{clientName("0.1.14"), "x"}}, "", &stranger);
  std::string vsix = "the 0.3.2 extension";
  r.publish("/vscode/latest/", {{"vorn-vscode-0.3.2.vsix", vsix}, {"vorn-vscode-0.3.1.vsix", "old"}});
  auto res = r.update();
  EXPECT_EQ(res.code, 1);
  EXPECT_EQ(
      res.err,
      "vorn: updating the CLI: /cli/latest/SHA256SUMS isn't signed with Vorn's release key: signed with "
      "another key\n");
  EXPECT_EQ(res.out, "The VS Code extension 0.3.2 installed: reload VS Code's windows to use it.\n");
  EXPECT_EQ(testing::readFile(r.tools.file("installed.vsix")), vsix);
  std::string log = testing::readFile(r.codeLog);
  std::string folder = r.tmp.path() + "/vorn-vscode-";
  EXPECT_EQ(log.substr(0, log.find(folder)), "--list-extensions --show-versions\n--install-extension ")
      << log;
  EXPECT_NE(log.find("/vorn-vscode-0.3.2.vsix --force\n600\n700\n"), std::string::npos) << log;
  EXPECT_TRUE(filesIn(r.tmp.path()).empty());
  EXPECT_EQ(filesIn(r.bin.path()), std::vector<std::string>{"vorn"});
}

TEST(Update, ExtensionCases) {
  struct Case {
    std::string name, installed;
    std::vector<std::string> flags;
    int installExit;
    std::string out, err;
    int code;
    bool installs;
  };
  std::vector<Case> cases = {
      {"the latest", "0.3.2", {}, 0, "The VS Code extension 0.3.2 is the latest.\n", "", 0, false},
      {"newer than released", "0.10.0", {}, 0, "The VS Code extension 0.10.0 is the latest.\n", "", 0, false},
      {"check",
       "0.3.1",
       {"--check"},
       0,
       "The VS Code extension 0.3.2 is out (0.3.1 is installed): vorn update installs it.\n",
       "",
       0,
       false},
      {"not installed", "", {}, 0, "", "", 0, false},
      {"install fails",
       "0.3.1",
       {},
       3,
       "",
       "vorn: updating the VS Code extension: code --install-extension: code: exit status 3: it broke\n",
       1,
       true},
  };
  for (const auto& c : cases) {
    Release r;
    r.fakeCode(c.installed, c.installExit);
    r.publish("/cli/latest/", {{clientName("0.1.13"), "same"}});
    r.publish("/vscode/latest/", {{"vorn-vscode-0.3.2.vsix", "ext"}});
    auto res = r.update(c.flags);
    EXPECT_EQ(res.out, "vorn v0.1.13 is the latest.\n" + c.out) << c.name;
    EXPECT_EQ(res.err, c.err) << c.name;
    EXPECT_EQ(res.code, c.code) << c.name;
    EXPECT_EQ(testing::readFile(r.codeLog).find("--install-extension") != std::string::npos, c.installs)
        << c.name;
    EXPECT_TRUE(filesIn(r.tmp.path()).empty()) << c.name;
  }
}

// A `code` whose install waits while its file is there, as one reading it would, and logs
// when it outlives the file's folder.
struct slowCode {
  explicit slowCode(Release& r) : pidFile(r.tools.file("code.pid")), log(r.codeLog) {
    std::string script =
        "#!/bin/sh\n"
        "case \"$1\" in\n"
        "--list-extensions) echo quarnby.vorn-vscode@0.3.1; exit 0;;\n"
        "--install-extension) echo $$ > '" +
        pidFile + "'\n  while [ -e \"$2\" ]; do sleep 0.01; done\n  echo outlived >> '" + log +
        "';;\n"
        "esac\n";
    chmod(r.tools.write("code", script).c_str(), 0755);
    r.publish("/cli/latest/", {{clientName("0.1.13"), "same"}});
    r.publish("/vscode/latest/", {{"vorn-vscode-0.3.2.vsix", "ext"}});
  }
  // The install's process, once it runs; 0 after ten seconds.
  pid_t started() const {
    for (int i = 0; i < 1000; i++) {
      std::string pid = testing::readFile(pidFile);
      if (!pid.empty() && pid.back() == '\n') return static_cast<pid_t>(std::stol(pid));
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
  }
  // Whether the process has ended (gone, or a zombie not yet reaped).
  static bool ended(pid_t pid) {
    std::string stat = testing::readFile("/proc/" + std::to_string(pid) + "/stat");
    auto at = stat.rfind(") ");
    return at == std::string::npos || stat[at + 2] == 'Z';
  }
  std::string pidFile, log;
};

// Ctrl+C, SIGTERM and SIGHUP end the install's `code` alike: the signals' cleanups end it
// before they remove the folder it reads. An error whose `code` said nothing ends with the
// error.
TEST(Update, EveryWayOutOfTheInstallEndsCode) {
  {
    SCOPED_TRACE("interrupt");
    Release r;
    slowCode code(r);
    auto [ctx, interrupt] = base::withCancel(base::Context::background());
    std::thread stop([&, interrupt = interrupt] {
      code.started();
      interrupt();
    });
    auto res = testing::runCli({"update"}, "", {{"VORN_GET_URL", r.srv.url()}}, ctx);
    stop.join();
    EXPECT_EQ(res.code, 1);
    EXPECT_EQ(res.err, "vorn: updating the VS Code extension: code --install-extension: context canceled\n");
    EXPECT_TRUE(filesIn(r.tmp.path()).empty());
  }
  {
    SCOPED_TRACE("termination");
    Release r;
    slowCode code(r);
    bool endedFirst = false;
    std::thread term([&] {
      pid_t pid = code.started();
      ASSERT_NE(pid, 0);
      platform::runTerminationCleanups();
      endedFirst = slowCode::ended(pid);
    });
    auto res = r.update();
    term.join();
    EXPECT_TRUE(endedFirst) << "code runs on after the cleanups";
    EXPECT_EQ(testing::readFile(r.codeLog).find("outlived"), std::string::npos) << "code outlived its folder";
    EXPECT_EQ(res.code, 1);
    EXPECT_EQ(res.err,
              "vorn: updating the VS Code extension: code --install-extension: code: killed by a signal\n");
    EXPECT_TRUE(filesIn(r.tmp.path()).empty());
  }
  {
    SCOPED_TRACE("a failure without a word");
    Release r;
    chmod(r.tools
              .write("code",
                     "#!/bin/sh\n[ \"$1\" = --list-extensions ] && echo quarnby.vorn-vscode@0.3.1\n"
                     "[ \"$1\" = --install-extension ] && exit 4\nexit 0\n")
              .c_str(),
          0755);
    r.publish("/cli/latest/", {{clientName("0.1.13"), "same"}});
    r.publish("/vscode/latest/", {{"vorn-vscode-0.3.2.vsix", "ext"}});
    auto res = r.update();
    EXPECT_EQ(res.code, 1);
    EXPECT_EQ(res.err,
              "vorn: updating the VS Code extension: code --install-extension: code: exit status 4\n");
  }
}

// A `code` that leaves a process running with its output, as one starting the editor's
// server would, holds nothing up: the update takes what code said and goes on. So does the
// program as built, whose client step fails here (its key signs nothing a test makes)
// before it lists the extensions.
TEST(Update, AProcessCodeLeavesBehindHoldsNothing) {
  Release r;
  std::string left = r.tools.file("left.pids");
  chmod(r.tools
            .write("code", "#!/bin/sh\necho \"$1\" >> '" + r.codeLog +
                               "'\n"
                               "[ \"$1\" = --list-extensions ] && echo quarnby.vorn-vscode@0.3.1\n"
                               "sleep 60 &\necho $! >> '" +
                               left + "'\n")
            .c_str(),
        0755);
  r.publish("/cli/latest/", {{clientName("0.1.13"), "same"}});
  r.publish("/vscode/latest/", {{"vorn-vscode-0.3.2.vsix", "ext"}});
  testing::CliResult res;
  {
    testing::boundedThread run("the update", [&] { res = r.update(); });
  }
  EXPECT_EQ(res.code, 0) << res.err;
  EXPECT_EQ(res.out,
            "vorn v0.1.13 is the latest.\n"
            "The VS Code extension 0.3.2 installed: reload VS Code's windows to use it.\n");

  if (!std::string(VORN_BUILT_RELEASE_KEY).empty()) {
    FakeServer empty;
    platform::ChildSpec spec;
    spec.argv = {VORN_TEST_BINARY, "update"};
    spec.env = {"VORN_GET_URL=" + empty.url()};
    spec.out = platform::ChildStream::capture();
    spec.err = platform::ChildStream::capture();
    auto built = platform::runChild(testing::bounded(), spec);
    ASSERT_TRUE(built.ok()) << built.error().text();
    EXPECT_EQ(built->exitCode, 1);
    EXPECT_EQ(built->err, "vorn: updating the CLI: " + empty.url() +
                              "/cli/latest/SHA256SUMS: HTTP 404\n"
                              "vorn: updating the VS Code extension: " +
                              empty.url() + "/vscode/latest/SHA256SUMS: HTTP 404\n");
    EXPECT_EQ(built->out, "");
  }
  std::string ran = testing::readFile(r.codeLog);
  EXPECT_EQ(ran, std::string(VORN_BUILT_RELEASE_KEY).empty()
                     ? "--list-extensions\n--install-extension\n"
                     : "--list-extensions\n--install-extension\n--list-extensions\n");
  std::stringstream pids(testing::readFile(left));
  for (pid_t pid; pids >> pid;) ::kill(pid, SIGKILL);
}

// SIGKILL while a release file downloads, the client's or the extension's, which no cleanup
// can follow: nothing was written beside the program or in the temporary folder before the
// file passed its checks, so nothing stays. The update runs in a process of its own, forked
// from the test's to keep the test's release key (no test can sign for the program as
// built), and the server holds the rest of the file until the test has killed it.
TEST(Update, AKilledDownloadLeavesNothing) {
  struct Case {
    std::string name, dir, file, installed;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {"the client", "/cli/latest/", clientName("0.1.14"), "", {"update", "--no-vscode"}},
      {"the extension", "/vscode/latest/", "vorn-vscode-0.3.2.vsix", "0.3.1", {"update"}},
  };
  const std::string first(1u << 20, 'a'), rest(1u << 20, 'b');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Release r;
    r.fakeCode(c.installed);
    r.publish(c.dir, {}, sum(first + rest) + "  " + c.file + "\n");
    if (c.dir != "/cli/latest/") r.publish("/cli/latest/", {{clientName("0.1.13"), "same"}});
    r.srv.on("GET", c.dir + c.file).chunks({first, rest}).holdAfterFirst();
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      base::StringReader in;
      base::StringWriter out, err;
      ::_exit(runProcess(base::Context::background(), c.args, in, out, err,
                         testing::envOf({{"VORN_GET_URL", r.srv.url()}})));
    }
    int status = -1;
    auto reaped = [&] { return ::waitpid(pid, &status, WNOHANG) == pid; };
    bool under = testing::waitUntil(
        [&] { return testing::heldFileSize(pid, r.tmp.path()) >= static_cast<long long>(first.size()); },
        "the download");
    EXPECT_EQ(filesIn(r.bin.path()), std::vector<std::string>{"vorn"}) << "written before its checks";
    EXPECT_EQ(filesIn(r.tmp.path()), std::vector<std::string>{}) << "written before its checks";
    ::kill(pid, SIGKILL);
    ASSERT_TRUE(testing::waitUntil(reaped, "the killed update's end"));
    ASSERT_TRUE(under);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    EXPECT_EQ(filesIn(r.bin.path()), std::vector<std::string>{"vorn"});
    EXPECT_EQ(testing::readFile(r.exe), "the running build");
    EXPECT_EQ(filesIn(r.tmp.path()), std::vector<std::string>{});
    EXPECT_EQ(r.srv.last().path, c.dir + c.file);
  }
}

// What `code` says is held to bounds no real one reaches. A listing that floods, or that
// never ends (on the context's clock), is a failed listing, which leaves the extension
// alone without a word; an install that floods is refused, and nothing it said is shown.
TEST(Update, CodePastItsBoundsIsRefused) {
  const std::string flood = "head -c 8388608 /dev/zero | tr '\\0' a; echo";
  struct Case {
    std::string name, list, install;
    bool late;  // the clock passes the listing's time
    std::string err;
    int code;
  } cases[] = {
      {"a listing that floods", flood + "; echo quarnby.vorn-vscode@0.3.1", "", false, "", 0},
      {"a listing that never ends", "exec sleep 60", "", true, "", 0},
      {"an install that floods", "echo quarnby.vorn-vscode@0.3.1", flood, false,
       "vorn: updating the VS Code extension: code --install-extension: code: its output passed the 4 MiB "
       "limit\n",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Release r;
    chmod(r.tools
              .write("code", "#!/bin/sh\necho \"$1\" >> '" + r.codeLog +
                                 "'\ncase \"$1\" in\n--list-extensions) " + c.list +
                                 ";;\n--install-extension) " + c.install + ";;\nesac\n")
              .c_str(),
          0755);
    r.publish("/cli/latest/", {{clientName("0.1.13"), "same"}});
    r.publish("/vscode/latest/", {{"vorn-vscode-0.3.2.vsix", "ext"}});
    base::FakeClock clock;
    testing::CliResult res;
    {
      // A listing its bounds never end is ended by the test's own limit.
      testing::boundedThread run("the update", [&, ctx = base::withClock(testing::bounded(), clock)] {
        res = testing::runCli({"update"}, "", {{"VORN_GET_URL", r.srv.url()}}, ctx);
      });
      if (c.late) {
        ASSERT_TRUE(testing::waitUntil([&] { return !testing::readFile(r.codeLog).empty(); }, "the listing"));
        ASSERT_FALSE(clock.waitForTimers(1, testing::bounded())) << "no timer for the listing";
        clock.advance(kListingTime);
      }
    }
    EXPECT_EQ(res.out, "vorn v0.1.13 is the latest.\n");
    EXPECT_EQ(res.err, c.err);
    EXPECT_EQ(res.code, c.code);
    EXPECT_EQ(testing::readFile(r.codeLog),
              c.install.empty() ? "--list-extensions\n" : "--list-extensions\n--install-extension\n");
    EXPECT_TRUE(filesIn(r.tmp.path()).empty());
  }
}

// The program as built, whose client step fails here (its key signs nothing a test makes):
// a listing that floods leaves the extension alone without a word, as any failed listing
// does; Ctrl+C during a listing that never ends is an interrupt like any other.
TEST(Update, TheBuiltProgramsListingIsBoundedAndInterruptible) {
  if (std::string(VORN_BUILT_RELEASE_KEY).empty()) GTEST_SKIP() << "built without a release key";
  struct Case {
    std::string name, list;
    bool interrupted;
    std::string err;  // after the client step's line
  } cases[] = {
      {"a listing that floods",
       "head -c 8388608 /dev/zero | tr '\\0' a; echo; echo quarnby.vorn-vscode@0.3.1", false, ""},
      {"an interrupt", "exec sleep 60", true, "vorn: updating the VS Code extension: context canceled\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer empty;
    TempDir tools, tmp;
    std::string started = tools.file("started");
    chmod(tools.write("code", "#!/bin/sh\necho $$ > '" + started + "'\n" + c.list + "\n").c_str(), 0755);
    testing::Program p(VORN_TEST_BINARY, {"update"},
                       {"PATH=" + tools.path() + ":/usr/bin:/bin", "HOME=" + tmp.path(),
                        "TMPDIR=" + tmp.path(), "VORN_GET_URL=" + empty.url()});
    if (c.interrupted) {
      ASSERT_TRUE(testing::waitUntil([&] { return !testing::readFile(started).empty(); }, "the listing"))
          << p.screen();
      kill(p.pid(), SIGINT);
    }
    int status = p.wait();
    ASSERT_NE(status, -1) << p.screen();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_EQ(p.screen(),
              "vorn: updating the CLI: " + empty.url() + "/cli/latest/SHA256SUMS: HTTP 404\r\n" + c.err);
  }
}

// Errors of writing its output are ignored: an update into a full standard output exits by
// what it did.
TEST(Update, AFullStandardOutputLeavesTheResultAsItWas) {
  Release r;
  r.publish("/cli/latest/", {{clientName("0.1.14"), "release 0.1.14"}});
  platform::Fd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  base::FdWriter out(full.get(), "/dev/stdout");
  base::StringWriter err;
  base::StringReader in;
  int code = runProcess(base::Context::background(), {"update", "--no-vscode"}, in, out, err,
                        testing::envOf({{"VORN_GET_URL", r.srv.url()}}));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(testing::readFile(r.exe), "release 0.1.14");
}

TEST(Update, NoVSCodeNeverRunsCode) {
  Release r;
  r.fakeCode("0.3.1");
  r.publish("/cli/latest/", {{clientName("0.1.13"), "same"}});
  auto res = r.update({"--no-vscode"});
  EXPECT_EQ(res.code, 0) << res.err;
  EXPECT_FALSE(std::filesystem::exists(r.codeLog));

  // Without code on the search path the extension is left alone without a word.
  std::filesystem::remove(r.tools.file("code"));
  auto none = r.update();
  EXPECT_EQ(none.code, 0) << none.err;
  EXPECT_EQ(none.out, "vorn v0.1.13 is the latest.\n");
  EXPECT_EQ(none.err, "");
}

TEST(Update, DevelopmentBuild) {
  Release r;
  r.publish("/cli/latest/", {{clientName("0.1.2"), "release 0.1.2"}});
  base::StringWriter out;
  updater u;
  u.base = r.srv.url();
  u.key = r.key.authorizedKey();
  u.os = std::string(releaseOS());
  u.arch = std::string(releaseArch());
  u.executable = r.exe;
  u.version = "v0.1.13-dev";
  u.out = &out;

  EXPECT_FALSE(u.cli(base::Context::background()));
  EXPECT_EQ(out.str(),
            "This vorn is a development build (v0.1.13-dev); vorn update --force installs v0.1.2 over it.\n");
  u.check = true;
  out.clear();
  EXPECT_FALSE(u.cli(base::Context::background()));
  EXPECT_EQ(out.str(), "vorn v0.1.2 is out (this is v0.1.13-dev): vorn update installs it.\n");
  EXPECT_EQ(filesIn(r.bin.path()), std::vector<std::string>{"vorn"});

  u.check = false;
  u.force = true;
  out.clear();
  EXPECT_FALSE(u.cli(base::Context::background()));
  EXPECT_EQ(out.str(), "vorn v0.1.2 installed at " + r.exe + " (the previous one is " + r.exe + ".old).\n");
  EXPECT_EQ(testing::readFile(r.exe), "release 0.1.2");
}

TEST(Update, UsageAndBuildSettings) {
  const std::string usage =
      "Usage: vorn update [--check] [--no-vscode] [--force]\n"
      "  Installs the latest vorn CLI over this one (keeping the old as vorn.old beside it), and the latest\n"
      "  VS Code extension when VS Code's code command and the extension are installed. Each download is\n"
      "  checked first: its release's SHA256SUMS must be signed with Vorn's release key, and the file must\n"
      "  match it. VORN_GET_URL names another mirror of get.example.invalid:8443.\n";
  SigningKey key;
  testing::setReleaseOrigin(key.authorizedKey(), "https://get.example.invalid:8443/vorn/");
  auto help = testing::runCli({"help", "update"});
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.out, usage);
  auto bad = testing::runCli({"update", "--nope"});
  EXPECT_EQ(bad.code, 2);
  EXPECT_EQ(bad.err, "flag provided but not defined: -nope\n" + usage);
  auto h = testing::runCli({"update", "-h"});
  EXPECT_EQ(h.code, 2);
  EXPECT_EQ(h.err, usage);

  // The executable cannot be found.
  auto lost = testing::runCli({"update"}, "", {{"VORN_GET_URL", "http://127.0.0.1:1"}});
  EXPECT_EQ(lost.code, 1);
  EXPECT_EQ(lost.err, "vorn: finding this vorn: no executable to update in this test\n");

  // A build without a key or without an address updates nothing.
  testing::setReleaseOrigin("", "https://get.example.invalid/vorn");
  auto keyless = testing::runCli({"update", "--check"});
  EXPECT_EQ(keyless.code, 1);
  EXPECT_EQ(
      keyless.err,
      "vorn: this vorn was built without Vorn's release key, so it cannot check a release (build it with "
      "VORN_RELEASE_KEY set)\n");
  testing::setReleaseOrigin(key.authorizedKey(), "");
  auto nowhere = testing::runCli({"update"});
  EXPECT_EQ(nowhere.code, 1);
  EXPECT_EQ(nowhere.err,
            "vorn: this vorn was built without a release address: set VORN_GET_URL to the release area\n");
  testing::setReleaseOrigin("", "");
}

// The vorn program as this tree built it, which takes its key and address from the build
// (the settings VORN_RELEASE_KEY and VORN_RELEASE_URL), not from anything at run time.
TEST(Update, TheProgramAsBuilt) {
  const std::string key = VORN_BUILT_RELEASE_KEY, address = VORN_BUILT_RELEASE_URL;
  auto program = [](std::vector<std::string> args, std::vector<std::string> env) {
    platform::ChildSpec spec;
    spec.argv = {VORN_TEST_BINARY};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.env = std::move(env);
    spec.out = platform::ChildStream::capture();
    spec.err = platform::ChildStream::capture();
    auto res = platform::runChild(base::Context::background(), spec);
    EXPECT_TRUE(res.ok()) << res.error().text();
    return res.ok() ? *res : platform::ChildResult{};
  };

  auto help = program({"help", "update"}, {});
  std::string host;
  if (auto u = base::parseURL(address); u.ok()) host = u->host;
  std::string last = help.out.substr(help.out.rfind("  match it."));
  EXPECT_EQ(last, host.empty()
                      ? "  match it. VORN_GET_URL names the release area: this build has none of its own.\n"
                      : "  match it. VORN_GET_URL names another mirror of " + host + ".\n");

  // A release area on loopback whose list another key signed.
  SigningKey stranger;
  FakeServer srv;
  std::string list = sum("x") + "  " + clientName("99.0.0") + "\n";
  srv.on("GET", "/cli/latest/SHA256SUMS").body(200, list, "text/plain");
  srv.on("GET", "/cli/latest/SHA256SUMS.sig").body(200, stranger.sign(list), "text/plain");
  auto real = program({"update", "--check", "--no-vscode"}, {"VORN_GET_URL=" + srv.url()});
  EXPECT_EQ(real.exitCode, 1);
  if (key.empty()) {
    // Keyless, it refuses whatever VORN_GET_URL names, before asking anything.
    EXPECT_EQ(
        real.err,
        "vorn: this vorn was built without Vorn's release key, so it cannot check a release (build it with "
        "VORN_RELEASE_KEY set)\n");
    EXPECT_EQ(srv.count(), 0u);
  } else {
    EXPECT_EQ(
        real.err,
        "vorn: updating the CLI: /cli/latest/SHA256SUMS isn't signed with Vorn's release key: signed with "
        "another key\n");
  }
  EXPECT_EQ(real.out, "");
}

TEST(Update, ReplaceExecutable) {
  TempDir dir;
  std::string exe = dir.write("vorn", "old");
  auto fresh = [](int fd, const std::string& name) { return platform::writeAll(fd, "new", name); };
  // The final rename fails: the executable is back under its own name, nothing else stays.
  int calls = 0;
  auto failSecond = [&](const char* from, const char* to) {
    if (++calls == 2) {
      errno = EACCES;
      return -1;
    }
    return ::rename(from, to);
  };
  base::Error err = replaceExecutable(exe, fresh, failSecond);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text().substr(0, 18), "installing: rename") << err.text();
  EXPECT_NE(err.text().find("permission denied"), std::string::npos) << err.text();
  EXPECT_EQ(testing::readFile(exe), "old");
  EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"vorn"});

  // SIGTERM between the renames: the executable is put back before the process ends.
  calls = 0;
  auto terminated = [&](const char* from, const char* to) {
    if (++calls == 2) {
      platform::runTerminationCleanups();
      EXPECT_EQ(testing::readFile(exe), "old");
      EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"vorn"});
      errno = EINTR;
      return -1;
    }
    return ::rename(from, to);
  };
  EXPECT_TRUE(replaceExecutable(exe, fresh, terminated));
  EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"vorn"});

  auto failFirst = [](const char*, const char*) {
    errno = EBUSY;
    return -1;
  };
  err = replaceExecutable(exe, fresh, failFirst);
  EXPECT_EQ(err.text().substr(0, 28), "keeping the old vorn: rename") << err.text();
  EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"vorn"});

  // The file cannot be written (its download fails): nothing moves and nothing stays.
  err = replaceExecutable(exe, [](int, const std::string&) { return base::Error("cut short"); });
  EXPECT_EQ(err.text(), "cut short");
  EXPECT_EQ(testing::readFile(exe), "old");
  EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"vorn"});

  // Nothing can be written beside it.
  err = replaceExecutable(dir.file("missing/vorn"), fresh);
  EXPECT_EQ(err.text().rfind("writing beside " + dir.file("missing/vorn") + ": ", 0), 0u) << err.text();
}

TEST(Update, CompareVersions) {
  struct Case {
    std::string a, b;
    int want;
  };
  for (const auto& c : std::vector<Case>{{"0.1.13", "0.1.9", 1},
                                         {"0.1.9", "0.1.13", -1},
                                         {"1.2", "1.2.0", 0},
                                         {"1.2.3.9", "1.2.3", 0},
                                         {"1.x.3", "1.0.3", 0},
                                         {"2.0.0", "10.0.0", -1},
                                         {"", "0.0.0", 0},
                                         {"0.0.1", "", 1}}) {
    EXPECT_EQ(compareVersions(c.a, c.b), c.want) << c.a << " vs " << c.b;
  }
}

TEST(Update, ParseChecksums) {
  auto sums = parseChecksums("aa  one\nbb *two\ncc three x\ndd\n\nee\tone\n  ff   **four  \n");
  EXPECT_EQ(sums, (std::map<std::string, std::string>{{"one", "ee"}, {"two", "bb"}, {"*four", "ff"}}));
}

}  // namespace
}  // namespace vorn::cli
