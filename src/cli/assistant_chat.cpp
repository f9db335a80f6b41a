#include "cli/assistant_chat.h"

#include <atomic>
#include <optional>
#include <thread>

#include "base/chan.h"
#include "base/select.h"
#include "base/text.h"
#include "cli/assistant.h"
#include "cli/simple_command.h"
#include "platform/cancel_reader.h"

namespace vorn::cli {

bool chatLineReader::fill() {
  if (eof_ || ctx_.done()) return false;
  char chunk[4096];
  auto n = in_.read(chunk, sizeof chunk);
  // The end of the context is no end of the input: a line begun is not taken then.
  if (ctx_.done()) return false;
  if (!n.ok() || *n == 0) {
    eof_ = true;
    return false;
  }
  buf_.append(chunk, *n);
  return true;
}

// Drops the "\r" of a "\r\n" line end; true, for next to return.
bool chatLineReader::trimmed(std::string& line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

bool chatLineReader::next(std::string& line) {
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
  // The chat ends with its first failed write: nobody reads what it would print next.
  base::watchedWriter shownOut(out), shownErr(err);
  auto outputError = [&] { return shownOut.firstError() ? shownOut.firstError() : shownErr.firstError(); };
  std::int64_t lastShown = 0;
  // Moves lastShown only over messages shown, so a failed fetch loses nothing.
  auto fetch = [&, &chatCtx = chatCtx] {
    assistantConversation cv;
    if (auto e = c.do_(chatCtx, "GET", convPath + "?after=" + std::to_string(lastShown), nullptr, &cv)) {
      reportError(shownErr, e);
      return;
    }
    for (const auto& m : cv.Messages) {
      printAssistantMessage(shownOut, cv.People, m);
      lastShown = m.ID;
    }
  };

  fetch();
  if (auto e = outputError()) return reportError(err, e);
  (void)shownErr.write("(type a message and Enter; @assistant asks it; Ctrl-D ends)\n");
  // The chat's own end wakes a read of a terminal that nobody types at.
  platform::cancelReader typed(chatCtx, in);

  // Hand-over: the reader waits until the loop has taken each line, so lines reach the
  // server one at a time, in the order typed.
  base::Chan<std::string> lines(0);
  std::atomic<bool> tooLong = false;  // set before the queue closes
  std::thread reader([&typed, &tooLong, lines, rctx = chatCtx] {
    chatLineReader r(typed, rctx);
    std::string line;
    while (r.next(line)) {
      if (lines.send(rctx, line)) break;
    }
    tooLong = r.tooLong();
    lines.close();
  });
  auto ticker = clock.ticker(kChatPoll);

  base::Error failed;
  for (;;) {
    if ((failed = outputError())) break;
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
      if (auto e = c.do_(chatCtx, "POST", convPath + "/messages", body.json())) reportError(shownErr, e);
    }
    fetch();
  }

  ticker->stop();
  cancel();
  reader.join();
  if (failed) return reportError(err, failed);
  // A line the chat cannot take ends it, and says so: the lines after it were not sent.
  if (tooLong) return reportError(err, base::Error("line too long"));
  return 0;
}

}  // namespace vorn::cli
