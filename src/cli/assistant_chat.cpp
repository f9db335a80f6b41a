#include "cli/assistant_chat.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <thread>

#include "base/chan.h"
#include "base/select.h"
#include "base/text.h"
#include "cli/assistant.h"
#include "cli/simple_command.h"

namespace vorn::cli {

namespace {

// Waits until fd can be read or ctx ends; false when ctx ended first.
bool waitReadable(int fd, const Context& ctx) {
  int wake[2];
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return !ctx.done();
  auto id = ctx.onDone([w = wake[1]] {
    ssize_t n = ::write(w, "x", 1);
    (void)n;
  });
  bool readable = false;
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
    int r = ::poll(fds, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    readable = r > 0 && fds[1].revents == 0;
    break;
  }
  ctx.removeOnDone(id);
  ::close(wake[0]);
  ::close(wake[1]);
  return readable && !ctx.done();
}

}  // namespace

bool ChatLineReader::fill() {
  if (eof_ || ctx_.done()) return false;
  // A descriptor may block for ever (a terminal, a pipe); wait on it so that the end of
  // the chat's context ends this task too.
  int fd = in_.fd();
  if (fd >= 0 && !waitReadable(fd, ctx_)) return false;
  char chunk[4096];
  auto n = in_.read(chunk, sizeof chunk);
  if (!n.ok() || *n == 0) {
    eof_ = true;
    return false;
  }
  buf_.append(chunk, *n);
  return true;
}

// Drops the "\r" of a "\r\n" line end; true, for next to return.
bool ChatLineReader::trimmed(std::string& line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

bool ChatLineReader::next(std::string& line) {
  for (;;) {
    size_t nl = buf_.find('\n');
    if (nl != std::string::npos) {
      if (nl >= kMaxChatLine) break;
      line.assign(buf_, 0, nl);
      buf_.erase(0, nl + 1);
      return trimmed(line);
    }
    if (buf_.size() >= kMaxChatLine) break;
    if (!fill()) {
      if (!eof_ || buf_.empty()) return false;
      line = std::move(buf_);
      buf_.clear();
      return trimmed(line);
    }
  }
  tooLong_ = true;
  return false;
}

int assistantChat(const Context& ctx, const client& c, const std::string& convPath, Reader& in, Writer& out,
                  Writer& err, base::Clock& clock) {
  auto [chatCtx, cancel] = base::withCancel(ctx);
  std::int64_t lastShown = 0;
  // Moves lastShown only over messages shown, so a failed fetch loses nothing.
  auto fetch = [&, &chatCtx = chatCtx] {
    assistantConversation cv;
    if (auto e = c.do_(chatCtx, "GET", convPath + "?after=" + std::to_string(lastShown), nullptr, &cv)) {
      reportError(err, e);
      return;
    }
    for (const auto& m : cv.Messages) {
      printAssistantMessage(out, cv.People, m);
      lastShown = m.ID;
    }
  };

  fetch();
  (void)err.write("(type a message and Enter; @assistant asks it; Ctrl-D ends)\n");

  // Hand-over: the reader waits until the loop has taken each line, so lines reach the
  // server one at a time, in the order typed.
  base::Chan<std::string> lines(0);
  std::atomic<bool> tooLong = false;  // set before the queue closes
  std::thread reader([&in, &tooLong, lines, rctx = chatCtx] {
    ChatLineReader r(in, rctx);
    std::string line;
    while (r.next(line)) {
      if (lines.send(rctx, line)) break;
    }
    tooLong = r.tooLong();
    lines.close();
  });
  auto ticker = clock.ticker(kChatPoll);

  for (;;) {
    if (chatCtx.done()) break;
    enum { Tick, Line, Closed } got = Tick;
    std::string line;
    base::Select sel;
    sel.recv(ticker->c(), [&](std::optional<base::SteadyTime>) { got = Tick; });
    sel.recv(lines, [&](std::optional<std::string> l) {
      got = l ? Line : Closed;
      if (l) line = std::move(*l);
    });
    if (sel.wait(chatCtx)) break;
    if (got == Closed) break;
    if (got == Line) {
      if (base::trimSpace(line).empty()) continue;
      Body body;
      body.text("text", line);
      if (auto e = c.do_(chatCtx, "POST", convPath + "/messages", body.json())) reportError(err, e);
    }
    fetch();
  }

  ticker->stop();
  cancel();
  reader.join();
  // A line the chat cannot take ends it, and says so: the lines after it were not sent.
  if (tooLong) return reportError(err, base::Error("line too long"));
  return 0;
}

}  // namespace vorn::cli
