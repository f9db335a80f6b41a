/*
 * Answers questions about a terminal and switches one at a time into raw input. RawConsole::enter
 * records the old mode in a global slot, installs signal handlers, sets the active flag and only
 * then changes the terminal. The restore call, the exit hook and the handlers undo it through
 * putBack, where whoever clears the flag first does the work. The mutex orders enter and restore;
 * the handlers go by the flag alone.
 */
#include "platform/console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace vorn::platform {

namespace {

constexpr char kPasteOn[] = "\x1b[?2004h";
constexpr char kPasteOff[] = "\x1b[?2004l";

// The one raw console, as the signal handlers see it. Written before `active` is set and
// only read by the handlers while it is, so they never take a lock.
struct Slot {
  int in = -1;
  int out = -1;
  termios previous{};
};
Slot slot;
std::atomic<bool> active{false};
std::mutex enterMu;

constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);
struct sigaction oldActions[kSignalCount];
// Marks the entries of oldActions that still have to be put back; both arrays share the index of
// kSignals.
bool installed[kSignalCount];

// Async-signal-safe: only write and tcsetattr.
void putBack() {
  // The exchange lets one caller through, so an exit hook and a signal that overlap do not both
  // write to the terminal.
  if (!active.exchange(false)) return;
  if (slot.out >= 0) {
    ssize_t n = ::write(slot.out, kPasteOff, sizeof(kPasteOff) - 1);
    (void)n;
  }
  tcsetattr(slot.in, TCSANOW, &slot.previous);
}

void onSignal(int sig, siginfo_t* info, void*) {
  int saved = errno;
  putBack();
  for (int i = 0; i < kSignalCount; i++) {
    if (kSignals[i] == sig && installed[i]) {
      // The previous action has to be back before the signal comes again, or this handler would
      // run for it once more.
      sigaction(sig, &oldActions[i], nullptr);
      installed[i] = false;
    }
  }
  // si_code is above zero when the kernel raised the fault and zero or less when a process sent
  // the signal. A raise in here stays pending until the handler returns, since the signal is
  // blocked while it runs.
  bool fault = sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL;
  // A real fault happens again when the handler returns, now under the previous action;
  // a sent signal is sent again.
  if (!fault || !info || info->si_code <= 0) raise(sig);
  errno = saved;
}

void installHandlers() {
  for (int i = 0; i < kSignalCount; i++) {
    struct sigaction old {};
    if (sigaction(kSignals[i], nullptr, &old) != 0) continue;
    // A signal the process was started to ignore, such as SIGHUP under nohup, stays ignored.
    if (!(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_IGN) continue;
    struct sigaction sa {};
    sa.sa_sigaction = onSignal;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    if (sigaction(kSignals[i], &sa, &oldActions[i]) == 0) installed[i] = true;
  }
}

void removeHandlers() {
  for (int i = 0; i < kSignalCount; i++) {
    if (installed[i]) {
      sigaction(kSignals[i], &oldActions[i], nullptr);
      installed[i] = false;
    }
  }
}

void atExit() { putBack(); }

}  // namespace

bool isConsole(int fd) {
  if (fd < 0 || !isatty(fd)) return false;
  termios t{};
  return tcgetattr(fd, &t) == 0;
}

bool isRichConsole(int fd, const base::Env& env) { return env("TERM") != "dumb" && isConsole(fd); }

bool colorWanted(const base::Env& env) { return env("NO_COLOR").empty(); }

std::optional<ConsoleSize> consoleSize(int fd) {
  winsize ws{};
  if (fd < 0 || ioctl(fd, TIOCGWINSZ, &ws) != 0) return std::nullopt;
  return ConsoleSize{ws.ws_col, ws.ws_row};
}

termios rawMode(const termios& previous) {
  termios t = previous;
  t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  return t;
}

base::Result<std::unique_ptr<RawConsole>> RawConsole::enter(int inFd, int outFd) {
  std::lock_guard<std::mutex> lock(enterMu);
  if (active.load()) return base::Error("console: already in raw mode");
  termios previous{};
  if (tcgetattr(inFd, &previous) != 0) return base::Error(std::string("console: ") + std::strerror(errno));
  termios raw = rawMode(previous);
  slot.in = inFd;
  slot.out = outFd;
  slot.previous = previous;
  static std::once_flag exitOnce;
  std::call_once(exitOnce, [] { std::atexit(atExit); });
  installHandlers();
  // Set before the mode changes: a signal landing right after tcsetattr would otherwise find
  // nothing to undo and leave the terminal raw.
  active.store(true);
  if (tcsetattr(inFd, TCSANOW, &raw) != 0) {
    int e = errno;
    active.store(false);
    removeHandlers();
    return base::Error(std::string("console: ") + std::strerror(e));
  }
  if (outFd >= 0) {
    ssize_t n = ::write(outFd, kPasteOn, sizeof(kPasteOn) - 1);
    (void)n;
  }
  return std::unique_ptr<RawConsole>(new RawConsole(previous));
}

void RawConsole::restore() {
  std::lock_guard<std::mutex> lock(enterMu);
  // The flag belongs to this object but the slot to the process: without it, a late destructor
  // would end the raw mode of a newer RawConsole.
  if (restored_) return;
  restored_ = true;
  putBack();
  removeHandlers();
}

RawConsole::~RawConsole() { restore(); }

}  // namespace vorn::platform
