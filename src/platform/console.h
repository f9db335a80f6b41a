// The console on POSIX terminals: whether a descriptor is one, its size, and raw input
// mode with the previous mode put back on every way out (restore, exit, SIGTERM, SIGHUP
// and the crash signals).
#pragma once

#include <termios.h>

#include <memory>
#include <optional>

#include "base/error.h"
#include "base/io.h"

namespace vorn::platform {

// Whether fd is a terminal whose mode can be read.
bool isConsole(int fd);

// Whether output to fd may be drawn and coloured: a console, with TERM not "dumb". The
// live console and the work views ask it alike.
bool isRichConsole(int fd, const base::Env& env);
// Whether colour is wanted: NO_COLOR unset or empty.
bool colorWanted(const base::Env& env);

struct ConsoleSize {
  int cols = 0;
  int rows = 0;
};
// The terminal's size in columns and rows, or none when it cannot be read.
std::optional<ConsoleSize> consoleSize(int fd);

// The terminal mode raw input uses: no line input, echo, signal keys (Ctrl+C arrives as a
// byte), extended input processing, flow control or CR/NL translation on input; one byte
// at a time. Output processing is kept.
termios rawMode(const termios& previous);

// The console on inFd in raw mode, with bracketed paste turned on through outFd (a paste
// then arrives between markers instead of as typed keys). One at a time per process.
class RawConsole {
 public:
  static base::Result<std::unique_ptr<RawConsole>> enter(int inFd, int outFd);
  RawConsole(const RawConsole&) = delete;
  RawConsole& operator=(const RawConsole&) = delete;
  // Turns bracketed paste off and puts the previous mode back. Runs once; later calls,
  // and the destructor after it, do nothing.
  void restore();
  ~RawConsole();
  const termios& previous() const { return previous_; }

 private:
  explicit RawConsole(const termios& previous) : previous_(previous) {}
  termios previous_;
  bool restored_ = false;
};

}  // namespace vorn::platform
