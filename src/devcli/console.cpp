#include "devcli/console.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <optional>

#include "devcli/keys.h"

namespace vorn::devcli {

std::thread watchResize(base::Context done, std::function<void()> action, std::chrono::nanoseconds interval) {
  return std::thread([done = std::move(done), action = std::move(action), interval] {
    while (!done.clock().sleep(done, interval)) action();
  });
}

namespace {

// The lines and key actions for the loop, handed over one at a time, in the order they
// were pressed, by a task of its own.
class lineHandOver {
 public:
  // A line, or else a key action.
  struct handed {
    std::optional<typedLine> line;
    keyAct act;
  };
  lineHandOver(std::function<bool(typedLine)>& line, std::function<bool(keyAct)>& action)
      : line_(line), action_(action), task_([this] { run(); }) {}
  ~lineHandOver() { stop(); }

  // Queues a line or an action; waits only while kMost wait already. False once the loop
  // takes no more.
  bool give(handed h) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return refused_ || waiting_.size() < kMost; });
    if (refused_) return false;
    waiting_.push_back(std::move(h));
    cv_.notify_all();
    return true;
  }
  // Waits until everything queued was taken, or the loop takes no more.
  void drain() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return refused_ || (waiting_.empty() && !giving_); });
  }
  // Ends the task; what was not taken yet is dropped. The lines queue must be closed
  // first, which ends a hand-over under way.
  void stop() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopped_ = true;
      cv_.notify_all();
    }
    if (task_.joinable()) task_.join();
  }

 private:
  static constexpr size_t kMost = 64;
  void run() {
    for (;;) {
      handed h;
      {
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait(lock, [&] { return stopped_ || !waiting_.empty(); });
        if (stopped_) return;
        h = std::move(waiting_.front());
        waiting_.pop_front();
        giving_ = true;
      }
      const bool taken = h.line ? line_(std::move(*h.line)) : action_(std::move(h.act));
      std::lock_guard<std::mutex> lock(mu_);
      giving_ = false;
      if (!taken) refused_ = true;
      cv_.notify_all();
      if (!taken) return;
    }
  }

  std::function<bool(typedLine)>& line_;
  std::function<bool(keyAct)>& action_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<handed> waiting_;
  bool giving_ = false, refused_ = false, stopped_ = false;
  std::thread task_;
};

}  // namespace

richTerminal::richTerminal(int inFd, int outFd, int width, int height,
                           std::unique_ptr<platform::RawConsole> raw, base::Clock& clock)
    : ConsoleOut(outFd),
      Terminal(console, width, clock, height),
      inFd_(inFd),
      outFd_(outFd),
      raw_(std::move(raw)) {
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
  watch_ = watchResize(done, [this] {
    auto size = platform::consoleSize(outFd_);
    if (size && (size->cols != Width() || (size->rows > 0 && size->rows != Height())))
      SetSize(size->cols, size->rows);
  });
}

richTerminal::~richTerminal() { restore(); }

int richTerminal::height() {
  auto size = platform::consoleSize(outFd_);
  return size && size->rows > 0 ? size->rows : 24;
}

void richTerminal::restore() {
  std::call_once(restoreOnce_, [this] {
    stopWatch_();
    if (watch_.joinable()) watch_.join();
    Hide();
    if (raw_) raw_->restore();
    wake_.wake();
  });
}

void richTerminal::readKeys(base::Reader& in, KeyQueues q) {
  // A queue the caller left out drops what would go to it.
  if (!q.line) q.line = [](typedLine) { return true; };
  if (!q.interrupt) q.interrupt = [] {};
  if (!q.action) q.action = [](keyAct) { return true; };
  if (!q.closeLines) q.closeLines = [] {};
  const int fd = in.fd();
  KeyStream stream;
  char chunk[4096];
  // Lines and actions wait for the loop in a task of their own, so that the keys go on
  // being read while the loop is busy (a wait on the server): Ctrl+C and Ctrl+D reach it
  // then too.
  lineHandOver lines(q.line, q.action);
  auto dispatch = [&](const std::vector<Key>& keys) {
    for (const auto& key : keys) {
      auto [act, line] = PressKey(key);
      switch (act) {
        case ActionNone:
          break;
        case ActionSubmit:
          if (!lines.give({std::move(line), {}})) return false;
          break;
        case ActionInterrupt:
          q.interrupt();
          break;
        case ActionDetach:
          return false;
        default:
          if (!lines.give({std::nullopt, keyAct{act, std::move(line.text)}})) return false;
      }
    }
    return true;
  };
  bool endOfInput = false;
  while (fd >= 0) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_.fd(), POLLIN, 0}};
    auto wait = stream.wait();
    int r = poll(fds, wake_.fd() >= 0 ? 2 : 1, wait ? static_cast<int>(wait->count()) : -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents) break;
    if (r == 0) {
      if (!dispatch(stream.expire())) break;
      continue;
    }
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      endOfInput = true;
      break;
    }
    if (!dispatch(stream.feed(std::string_view(chunk, static_cast<size_t>(n))))) break;
  }
  // At the end of the input the lines and actions before it still go to the loop; a
  // detach or the restore drops them.
  if (endOfInput) lines.drain();
  q.closeLines();
  lines.stop();
}

std::unique_ptr<richTerminal> openRich(base::Reader& in, base::Writer& out, bool plain, const base::Env& env,
                                       base::Clock& clock) {
  if (plain) return nullptr;
  int inFd = in.fd();
  if (inFd < 0) return nullptr;
  int outFd = out.fd();  // looks through the sanitiser to the stream it wraps
  if (outFd < 0) return nullptr;
  if (env("TERM") == "dumb") return nullptr;
  if (!platform::isConsole(inFd) || !platform::isConsole(outFd)) return nullptr;
  auto raw = platform::RawConsole::enter(inFd, outFd);
  if (!raw.ok()) return nullptr;
  auto size = platform::consoleSize(outFd);
  int width = size && size->cols >= 20 ? size->cols : 80;
  int height = size && size->rows > 0 ? size->rows : 24;
  std::unique_ptr<richTerminal> rt(
      new richTerminal(inFd, outFd, width, height, std::move(raw).value(), clock));
  rt->color = env("NO_COLOR").empty();
  return rt;
}

}  // namespace vorn::devcli
