#include "platform/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "support/pty.h"

namespace vorn::platform {
namespace {

using testing::Pty;

termios modeOf(int fd) {
  termios t{};
  EXPECT_EQ(tcgetattr(fd, &t), 0);
  return t;
}

void expectSameMode(const termios& a, const termios& b) {
  EXPECT_EQ(a.c_iflag, b.c_iflag);
  EXPECT_EQ(a.c_oflag, b.c_oflag);
  EXPECT_EQ(a.c_cflag, b.c_cflag);
  EXPECT_EQ(a.c_lflag, b.c_lflag);
  for (int i = 0; i < NCCS; i++) EXPECT_EQ(a.c_cc[i], b.c_cc[i]) << "c_cc " << i;
}

TEST(Console, TellsATerminalAndReadsItsSize) {
  Pty pty(77, 33);
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  EXPECT_TRUE(isConsole(pty.slave()));
  EXPECT_FALSE(isConsole(p[0]));
  EXPECT_FALSE(isConsole(-1));
  auto size = consoleSize(pty.slave());
  ASSERT_TRUE(size);
  EXPECT_EQ(size->cols, 77);
  EXPECT_EQ(size->rows, 33);
  EXPECT_FALSE(consoleSize(p[1]));
  close(p[0]);
  close(p[1]);
}

TEST(Console, RawModeSetsItsFlagsAndRestoresExactly) {
  Pty pty;
  // Start from a mode with the flags raw mode clears all set, so each clearing shows.
  termios start = modeOf(pty.slave());
  start.c_iflag |= IXON | ICRNL | INLCR;
  start.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
  start.c_oflag |= OPOST;
  ASSERT_EQ(tcsetattr(pty.slave(), TCSANOW, &start), 0);
  termios before = modeOf(pty.slave());

  auto raw = RawConsole::enter(pty.slave(), pty.slave());
  ASSERT_TRUE(raw.ok()) << raw.error().text();
  termios now = modeOf(pty.slave());
  EXPECT_EQ(now.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(now.c_iflag & (IXON | ICRNL | INLCR), 0u);
  EXPECT_NE(now.c_oflag & OPOST, 0u);
  EXPECT_EQ(now.c_cc[VMIN], 1);
  EXPECT_EQ(now.c_cc[VTIME], 0);
  EXPECT_EQ(pty.read(std::chrono::milliseconds(500), "\x1b[?2004h"), "\x1b[?2004h");
  expectSameMode((*raw)->previous(), before);

  EXPECT_FALSE(RawConsole::enter(pty.slave(), pty.slave()).ok());  // one at a time

  (*raw)->restore();
  expectSameMode(modeOf(pty.slave()), before);
  EXPECT_EQ(pty.read(std::chrono::milliseconds(500), "\x1b[?2004l"), "\x1b[?2004l");
  (*raw)->restore();  // a second restore does nothing
  raw = RawConsole::enter(pty.slave(), pty.slave());
  EXPECT_TRUE(raw.ok());
}

// Runs `end` in a child that has put the console into raw mode, then checks that the
// console's mode came back however the child ended.
void expectRestoredWhenChildEnds(void (*end)()) {
  Pty pty;
  termios before = modeOf(pty.slave());
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    auto raw = RawConsole::enter(pty.slave(), pty.slave());
    if (!raw.ok()) _exit(9);
    termios t{};
    tcgetattr(pty.slave(), &t);
    if (t.c_lflag & ICANON) _exit(8);
    raw->release();  // never restored by the program itself
    end();
    _exit(7);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // 7 to 9: the child's own failures; anything else is how it ended (a sanitizer that
  // reports the crash exits with its own code).
  bool own = WIFEXITED(status) && WEXITSTATUS(status) >= 7 && WEXITSTATUS(status) <= 9;
  EXPECT_FALSE(own) << "child exit " << WEXITSTATUS(status);
  expectSameMode(modeOf(pty.slave()), before);
}

TEST(Console, RestoredOnEveryWayOut) {
  struct Case {
    const char* name;
    void (*end)();
  } cases[] = {
      {"SIGTERM", [] { raise(SIGTERM); }},
      {"SIGHUP", [] { kill(getpid(), SIGHUP); }},
      {"exit", [] { std::exit(0); }},
      {"abort", [] { std::abort(); }},
      {"crash",
       [] {
         // A real fault (a write to a read-only page), which no sanitizer check catches first.
         void* page = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
         *static_cast<volatile int*>(page) = 1;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectRestoredWhenChildEnds(c.end);
  }
}

}  // namespace
}  // namespace vorn::platform
