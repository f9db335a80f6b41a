// The rich console of an attached session: openRich decides once whether the live console
// can be used and sets it up (raw keyboard, the Terminal paced at thirty frames a second, a
// one-second width watch); readKeys then turns the keyboard's bytes into typed lines,
// interrupts and key actions through a keyFeed, which the loop's tests drive in its stead
// (tests/session/loop_harness.h). Lines and actions go to the loop through a task of their
// own (devcli/hand_over.h), so a line the loop has not taken never keeps Ctrl+C or Ctrl+D
// from being read; each carries its place in the order pressed, so that what was typed
// before an interrupt can be told from what came after it. Tested in
// tests/devcli/console_test.cpp and console_tmux_test.cpp.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/chan.h"
#include "base/context.h"
#include "base/io.h"
#include "devcli/terminal.h"
#include "platform/console.h"
#include "platform/signals.h"
#include "platform/wake_pipe.h"

namespace vorn::devcli {

// A key's result for the attach loop.
struct keyAct {
  Action act = ActionNone;
  std::string line;
  // Its place among the lines and actions the console handed over (1 for the first); 0
  // when unknown.
  std::uint64_t order = 0;
  // The confirmation shown when its key was read (Terminal::SetConfirming's id), 0 for none.
  std::uint64_t confirmation = 0;
};

// Where readKeys hands its results. The attach loop adapts its own queues. Lines and
// actions are handed over one at a time in the order they were pressed, each once the one
// before it was taken; interrupts and the detach never wait behind them.
struct keyQueues {
  // A submitted line; waits until the loop takes it. False: nobody will, the reader ends.
  std::function<bool(typedLine)> line;
  // Offers an interrupt without waiting; dropped when the queue is full.
  std::function<void()> interrupt;
  // Any other action; waits until the loop takes it. False: the reader ends.
  std::function<bool(keyAct)> action;
  // The same action as it is read, before it waits behind the lines and actions before it;
  // must not block. Unset: nothing.
  std::function<void(const keyAct&)> pressed;
  // Closes the lines queue: the end of input for the loop.
  std::function<void()> closeLines;
  // Ctrl+D: the person leaves. What was not handed over yet is dropped; closeLines when
  // unset.
  std::function<void()> detach;
  // Ctrl+D, first: the loop is told the person is leaving, and what was typed before it
  // still goes to it (to be said not sent) before the detach. Unset: dropped.
  std::function<void()> leave;
};

// Runs the action every interval of done's clock until done ends; the returned thread is to
// be joined. A value on resized (the console told of a resize) runs onResized at once, and
// again settle later unless another value comes first.
std::thread watchResize(base::Context done, std::function<void()> action,
                        std::chrono::nanoseconds interval = std::chrono::seconds(1),
                        base::Chan<bool> resized = base::Chan<bool>(1), std::function<void()> onResized = {},
                        std::chrono::nanoseconds settle = Terminal::kSettleLook);

// The live console as the session layer holds it. Its Terminal operations (write, Bell,
// Hide, Width, SetLive, SetCommands, SetMore) are its own.
namespace detail {
// Holds the console's writer so that it exists before the Terminal that writes to it.
struct consoleOutput {
  explicit consoleOutput(int fd) : console(fd) {}
  base::FdWriter console;
};
}  // namespace detail

class richTerminal : private detail::consoleOutput, public Terminal {
 public:
  ~richTerminal();
  // Whether the transcript and panels are painted: false when NO_COLOR is set to a
  // non-empty value. The live area draws its colours either way.
  bool color = true;
  // The console's rows, or 24 when they cannot be read.
  int height();
  // Puts the console back: ends the width watch, erases the live area for good, turns
  // bracketed paste off, restores the keyboard's mode and wakes readKeys, which ends.
  // Runs once, on every way out (the destructor runs it too).
  void restore();
  // Reads keys from the console until the input ends, the person detaches or restore
  // runs; then closes the lines queue. Run it as a task of its own; this object must
  // outlive it.
  void readKeys(base::Reader& in, keyQueues q);
  // What readKeys does with each read: its keys stamped as read now (KeysRead), decoded,
  // applied to the line and handed over in order. For readKeys, and for a test that reads
  // in its stead.
  class keyFeed {
   public:
    keyFeed(richTerminal& t, keyQueues q);
    ~keyFeed();
    keyFeed(const keyFeed&) = delete;
    keyFeed& operator=(const keyFeed&) = delete;
    // One read's bytes. False once the reader is to end: Ctrl+D, or the loop takes no more.
    bool read(std::string_view bytes);
    // How long a lone Esc at the end of the last read may still begin a sequence; then
    // expire decodes it as one (false as read says).
    std::optional<std::chrono::milliseconds> wait();
    bool expire();
    // The reader ends: at the input's end what was handed over first goes to the loop;
    // then the detach (after Ctrl+D) or the lines closed.
    void end(bool inputEnded);

   private:
    struct parts;
    std::unique_ptr<parts> p_;
  };
  // How many lines and actions readKeys has handed on so far (the order of the last),
  // read from another thread: what the person pressed before an interrupt.
  std::uint64_t pressed() const { return pressed_.load(); }

 private:
  friend std::unique_ptr<richTerminal> openRich(base::Reader&, base::Writer&, bool, const base::Env&,
                                                base::Clock&);
  richTerminal(int outFd, int width, int height, std::unique_ptr<platform::RawConsole> raw,
               base::Clock& clock);

  int outFd_;
  std::unique_ptr<platform::RawConsole> raw_;
  platform::wakePipe wake_;  // woken by restore, so that a waiting readKeys ends
  std::function<void()> stopWatch_;
  base::Chan<bool> resized_{1};  // the console told of a resize
  std::thread watch_;
  std::optional<platform::onResize> onResize_;
  std::once_flag restoreOnce_;
  std::atomic<std::uint64_t> pressed_{0};
  // SIGTERM or SIGHUP ends the process without the restore: the area is erased then too.
  std::optional<platform::onTermination> hideAtEnd_;
};

// The live console, or none when it cannot be used: plain asked for, standard input or
// output not a terminal (output seen through its sanitiser), TERM "dumb", or raw mode
// refused. Never prints anything on refusal. The clock is the Terminal's.
std::unique_ptr<richTerminal> openRich(base::Reader& in, base::Writer& out, bool plain, const base::Env& env,
                                       base::Clock& clock);

}  // namespace vorn::devcli
