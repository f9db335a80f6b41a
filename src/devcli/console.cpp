#include "devcli/console.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "devcli/hand_over.h"
#include "devcli/keys.h"

namespace vorn::devcli {

std::thread watchResize(base::Context done, std::function<void()> action, std::chrono::nanoseconds interval,
                        base::Chan<bool> resized, std::function<void()> onResized,
                        std::chrono::nanoseconds settle) {
  return std::thread([done = std::move(done), action = std::move(action), interval,
                      resized = std::move(resized), onResized = std::move(onResized), settle] {
    bool settling = false;
    for (;;) {
      auto [wait, stop] = base::withTimeout(done, settling ? settle : interval);
      auto told = resized.recv(wait);
      stop();
      if (done.done()) return;
      if (told.ok() && told->has_value()) {
        // Polling once a second misses a resize and back within it, which the console
        // rewrapped all the same.
        if (onResized) onResized();
        settling = true;
      } else if (std::exchange(settling, false)) {
        if (onResized) onResized();
      } else {
        action();
      }
    }
  });
}

richTerminal::richTerminal(int outFd, int width, int height, std::unique_ptr<platform::RawConsole> raw,
                           base::Clock& clock)
    : consoleOutput(outFd), Terminal(console, width, clock, height), outFd_(outFd), raw_(std::move(raw)) {
  // Thirty frames a second, more than a person can follow: a flood of events then costs
  // the console thirty areas a second, not one an event, and the loop goes back to the
  // socket sooner.
  SetPace(std::chrono::nanoseconds(std::chrono::seconds(1)) / 30);
  hideAtEnd_.emplace([this] { HideIfFree(); });
  auto [done, stop] = base::withCancel(base::withClock(base::Context::background(), clock));
  stopWatch_ = stop;
  // Each erasure asks the console's size, so a resize while output streams is met at once;
  // the watch redraws an area that nothing else redraws.
  SetSizeProbe([fd = outFd_](int& cols, int& rows) {
    auto size = platform::consoleSize(fd);
    if (!size) return false;
    cols = size->cols;
    rows = size->rows;
    return true;
  });
  watch_ = watchResize(
      done,
      [this] {
        auto size = platform::consoleSize(outFd_);
        if (size && (size->cols != Width() || (size->rows > 0 && size->rows != KnownRows())))
          SetSize(size->cols, size->rows);
      },
      std::chrono::seconds(1), resized_, [this] { Resized(); });
  onResize_.emplace([told = resized_] { (void)told.offer(true); });
}

richTerminal::~richTerminal() { restore(); }

int richTerminal::height() {
  auto size = platform::consoleSize(outFd_);
  return size && size->rows > 0 ? size->rows : 24;
}

void richTerminal::restore() {
  std::call_once(restoreOnce_, [this] {
    hideAtEnd_.reset();
    onResize_.reset();
    stopWatch_();
    if (watch_.joinable()) watch_.join();
    Hide();
    if (raw_) raw_->restore();
    wake_.wake();
  });
}

struct richTerminal::keyFeed::parts {
  parts(richTerminal& t, keyQueues queues) : t(t), q(std::move(queues)), lines(q.line, q.action) {}
  richTerminal& t;
  keyQueues q;
  keyStream stream;
  // Lines and actions wait for the loop in a task of their own, so that the keys go on
  // being read while the loop is busy (a wait on the server): Ctrl+C and Ctrl+D reach it
  // then too.
  lineHandOver lines;
  bool detached = false;  // Ctrl+D
  bool over = false;
  bool dispatch(const std::vector<Key>& keys) {
    for (const auto& key : keys) {
      auto [act, line] = t.PressKey(key);
      switch (act) {
        case ActionNone:
          break;
        case ActionSubmit:
          line.order = ++t.pressed_;
          if (!lines.give({std::move(line), {}})) return false;
          break;
        case ActionInterrupt:
          q.interrupt();
          break;
        case ActionDetach:
          detached = true;
          return false;
        default: {
          keyAct a{act, std::move(line.text), ++t.pressed_, line.confirmation.value_or(0)};
          if (q.pressed) q.pressed(a);
          if (!lines.give({std::nullopt, std::move(a)})) return false;
        }
      }
    }
    return true;
  }
};

richTerminal::keyFeed::keyFeed(richTerminal& t, keyQueues q) {
  // A queue the caller left out drops what would go to it.
  if (!q.line) q.line = [](typedLine) { return true; };
  if (!q.interrupt) q.interrupt = [] {};
  if (!q.action) q.action = [](keyAct) { return true; };
  if (!q.closeLines) q.closeLines = [] {};
  p_ = std::make_unique<parts>(t, std::move(q));
}

richTerminal::keyFeed::~keyFeed() { p_->lines.stop(); }

bool richTerminal::keyFeed::read(std::string_view bytes) {
  if (p_->over) return false;
  // What a confirmation opened meanwhile makes of them: keys read before it showed never
  // answer it, however soon the loop opens it.
  p_->t.KeysRead();
  if (!p_->dispatch(p_->stream.feed(bytes))) p_->over = true;
  return !p_->over;
}

std::optional<std::chrono::milliseconds> richTerminal::keyFeed::wait() { return p_->stream.wait(); }

bool richTerminal::keyFeed::expire() {
  if (p_->over) return false;
  p_->t.KeysRead();
  if (!p_->dispatch(p_->stream.expire())) p_->over = true;
  return !p_->over;
}

void richTerminal::keyFeed::end(bool inputEnded) {
  // At the end of the input the lines and actions before it still go to the loop; a
  // detach or the restore drops them.
  if (inputEnded) p_->lines.drain();
  if (p_->detached && p_->q.leave) {
    p_->q.leave();
    p_->lines.drain();
  }
  if (p_->detached && p_->q.detach) {
    p_->q.detach();
  } else {
    p_->q.closeLines();
  }
  p_->lines.stop();
}

void richTerminal::readKeys(base::Reader& in, keyQueues q) {
  const int fd = in.fd();
  keyFeed feed(*this, std::move(q));
  char chunk[4096];
  bool endOfInput = false;
  while (fd >= 0) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_.fd(), POLLIN, 0}};
    auto wait = feed.wait();
    int r = poll(fds, wake_.fd() >= 0 ? 2 : 1, wait ? static_cast<int>(wait->count()) : -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents) break;
    if (r == 0) {
      if (!feed.expire()) break;
      continue;
    }
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      endOfInput = true;
      break;
    }
    if (!feed.read(std::string_view(chunk, static_cast<size_t>(n)))) break;
  }
  feed.end(endOfInput);
}

std::unique_ptr<richTerminal> openRich(base::Reader& in, base::Writer& out, bool plain, const base::Env& env,
                                       base::Clock& clock) {
  if (plain) return nullptr;
  int inFd = in.fd();
  if (inFd < 0) return nullptr;
  int outFd = out.fd();  // looks through the sanitiser to the stream it wraps
  if (outFd < 0) return nullptr;
  if (!platform::isConsole(inFd) || !platform::isRichConsole(outFd, env)) return nullptr;
  auto raw = platform::RawConsole::enter(inFd, outFd);
  if (!raw.ok()) return nullptr;
  auto size = platform::consoleSize(outFd);
  int width = size && size->cols >= 20 ? size->cols : 80;
  int height = size && size->rows > 0 ? size->rows : 24;
  std::unique_ptr<richTerminal> rt(new richTerminal(outFd, width, height, std::move(raw).value(), clock));
  rt->color = platform::colorWanted(env);
  return rt;
}

}  // namespace vorn::devcli
