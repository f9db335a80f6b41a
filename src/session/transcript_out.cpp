#include "session/transcript_out.h"

#include <algorithm>
#include <utility>

#include "base/clock.h"
#include "base/format.h"
#include "base/report.h"
#include "base/text.h"
#include "platform/http.h"
#include "sdk/attach.h"
#include "session/command_wait.h"

namespace vorn::session {

base::Error classed(const devcli::classedError& k) {
  return base::Error(base::format("%s: %s", base::toLower(k.Code), k.Message));
}

pageCut cutPage(std::vector<std::string> lines, size_t size) {
  pageCut page;
  if (lines.size() > size) {
    page.rest.assign(std::make_move_iterator(lines.begin() + static_cast<std::ptrdiff_t>(size)),
                     std::make_move_iterator(lines.end()));
    lines.resize(size);
  }
  page.text = base::join(lines, "\n") + "\n";
  if (!page.rest.empty())
    page.text += base::format("── %d more lines: Enter shows the next page, q stops ──\n", page.rest.size());
  return page;
}

size_t pageSize(int rows) { return static_cast<size_t>(std::max(10, rows - 6)); }

namespace {
base::Error kept(base::Error* failed, base::Error e) {
  if (e && failed && !*failed) *failed = e;
  return e;
}
}  // namespace

bool pager::page(transcriptOut& out, std::vector<std::string> lines, size_t size) {
  if (size == 0) size = lines.size();
  auto cut = cutPage(std::move(lines), size);
  out.print(cut.text);
  rest_ = std::move(cut.rest);
  return paging();
}

base::Error heldWriter::write(std::string_view bytes) {
  if (!holding) return kept(failed, to->write(bytes));
  held.append(bytes);
  return {};
}

void heldWriter::release() {
  if (held.empty()) return;
  (void)kept(failed, to->write(held));
  held.clear();
}

base::Error afterHeld::write(std::string_view bytes) {
  before->release();
  return kept(failed, to->write(bytes));
}

transcriptOut::transcriptOut(devcli::richTerminal* rt, base::Writer* out, base::Writer* err,
                             base::Clock& clock, bool verbose)
    : rt_(rt), clock_(clock) {
  plainOut_.to = out;
  plainOut_.failed = &failed_;
  plainErr_.to = err;
  plainErr_.failed = &failed_;
  plainErr_.before = &plainOut_;
  out_ = rich() ? static_cast<base::Writer*>(&buffer_) : &plainOut_;
  err_ = rich() ? static_cast<base::Writer*>(&buffer_) : &plainErr_;
  printer_.out = out_;
  printer_.verbose = verbose;
  printer_.style = paint();
}

base::Paint transcriptOut::paint() const { return rich() && rt_->color ? base::ANSI : nullptr; }

void transcriptOut::flush() {
  if (!rich()) return;
  std::string bytes = buffer_.str();
  if (bytes.empty()) return;
  buffer_.clear();
  (void)kept(&failed_, rt_->write(bytes));
}

void transcriptOut::hold() { plainOut_.holding = true; }

void transcriptOut::release(bool keepHolding) {
  plainOut_.release();
  plainOut_.holding = keepHolding && plainOut_.holding;
}

void transcriptOut::say(std::string_view cls, std::string text) {
  devcli::Item item;
  item.Class = std::string(cls);
  item.Text = std::move(text);
  item.At = base::timeOf(clock_);
  printer_.Item(item);
}

void transcriptOut::line(std::string_view text) {
  printer_.Flush();
  std::string l(text);
  l += '\n';
  (void)out_->write(l);
}

void transcriptOut::print(std::string_view text) {
  printer_.Flush();
  (void)out_->write(text);
}

void transcriptOut::printError(const base::Error& e) {
  printer_.Flush();
  (void)base::reportError(*err_, e);
}

bool transcriptOut::toggleVerbose() {
  printer_.verbose = !printer_.verbose;
  return printer_.verbose;
}

void transcriptOut::commandError(const base::Error& e) {
  if (e.is<commandStalled>()) {
    say(base::cls::warning, kStalled);
    return;
  }
  // A close for want of access that the command never went out before is no dropped
  // connection: the loop's attachment ends with it, and its final error says so, once.
  if (const auto* c = e.as<sdk::CloseError>();
      c && c->accessEnded() && e.is<sdk::ConnectionDropped>() && !e.as<sdk::ConnectionDropped>()->sent)
    return;
  // An interrupt, or the loop's end, after it went out or not: the person knows.
  if (e.is<base::Cancelled>()) return;
  // A command whose result never came because the connection ended, however it ended
  // (a close, a reset, or the server's side simply shut), is a dropped one: the end of
  // the stream or a normal close alone would say nothing. Only one that never went out
  // may simply be sent again.
  if (const auto* d = e.as<sdk::ConnectionDropped>()) {
    // A close that ends the attachment: no reconnection follows, and the loop ends with it.
    const auto* c = e.as<sdk::CloseError>();
    if (c && c->endsAttachment()) {
      say(base::cls::warning, d->sent ? "Maybe sent: the session closed the connection after it went out. "
                                        "Attach again and look at the transcript before you send it again."
                                      : "Not sent: the session closed the connection.");
      return;
    }
    say(base::cls::warning,
        d->sent ? "Maybe sent: the connection dropped after it went out. Look at the transcript once it "
                  "reconnects before you send it again."
                : "Not sent: the connection dropped. It reconnects by itself; send it again then.");
    return;
  }
  auto k = devcli::Classify(e);
  if (!k.Ok) return;
  if (devcli::Dropped(e)) {
    say(base::cls::warning, "Not sent: the connection dropped. It reconnects by itself; send it again then.");
    return;
  }
  printer_.Flush();
  (void)base::reportError(err(), classed(k));
}

void transcriptOut::requestError(const base::Error& e) {
  if (!e || e.is<base::Cancelled>()) return;
  printer_.Flush();
  // No answer came at all (the connection closed, or no reply in time): nothing refused
  // it, and its own words say whether the server may have acted on it.
  if (e.is<platform::HttpFailure>()) {
    (void)base::reportError(err(), e);
    return;
  }
  // The reconnecting is the attachment's: a request that failed on the way is told by its
  // own error, a refusal as the attachment's are.
  auto k = devcli::Classify(e);
  if (k.Ok && !devcli::Dropped(e)) {
    (void)base::reportError(err(), classed(k));
    return;
  }
  (void)base::reportError(err(), e);
}

}  // namespace vorn::session
