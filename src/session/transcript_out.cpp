#include "session/transcript_out.h"

#include <utility>

#include "base/clock.h"
#include "base/report.h"

namespace vorn::session {

base::Error heldWriter::write(std::string_view bytes) {
  if (!holding) return to->write(bytes);
  held.append(bytes);
  return {};
}

void heldWriter::release() {
  if (held.empty()) return;
  (void)to->write(held);
  held.clear();
}

base::Error afterHeld::write(std::string_view bytes) {
  before->release();
  return to->write(bytes);
}

transcriptOut::transcriptOut(devcli::richTerminal* rt, base::Writer* out, base::Writer* err,
                             base::Clock& clock, bool verbose)
    : rt_(rt), clock_(clock) {
  plainOut_.to = out;
  plainErr_.to = err;
  plainErr_.before = &plainOut_;
  out_ = rich() ? static_cast<base::Writer*>(&buffer_) : &plainOut_;
  err_ = rich() ? static_cast<base::Writer*>(&buffer_) : &plainErr_;
  printer_.out = out_;
  printer_.verbose = verbose;
  printer_.style = paint();
}

devcli::Paint transcriptOut::paint() const { return rich() && rt_->color ? devcli::ANSI : nullptr; }

void transcriptOut::flush() {
  if (!rich()) return;
  std::string bytes = buffer_.str();
  if (bytes.empty()) return;
  buffer_.clear();
  (void)rt_->write(bytes);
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

}  // namespace vorn::session
