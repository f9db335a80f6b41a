// What the attach loop prints: the transcript printer over the loop's standard output and
// error. With the live console both go into one buffer that a flush writes in one go;
// without it they go to the console's streams, the output held while a batch of messages
// is handled.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/io.h"
#include "base/sanitize.h"
#include "devcli/classify.h"
#include "devcli/console.h"
#include "devcli/lines.h"

namespace vorn::session {

// A command that went out and had no answer within its bound: the server may have it.
inline constexpr const char* kStalled =
    "Maybe sent: Vorn didn't answer within 30 s after it went out. Look at the transcript before you send it "
    "again.";

// The loop's standard output without the live console: held while a batch of messages is
// handled, so that it goes out in one write, and written through otherwise.
struct heldWriter : base::Writer {
  base::Writer* to = nullptr;
  base::Error* failed = nullptr;  // where the first failed write is kept
  bool holding = false;
  std::string held;
  base::Error write(std::string_view bytes) override;
  void release();
};
// Its standard error: what is held on the output goes first, so the order stays.
struct afterHeld : base::Writer {
  base::Writer* to = nullptr;
  base::Error* failed = nullptr;
  heldWriter* before = nullptr;
  base::Error write(std::string_view bytes) override;
};

// A classed error as the loop prints it: its code in lower case, then its message.
base::Error classed(const devcli::classedError& k);

// A page of at most size lines; the rest waits for the next. The page's text ends with the
// line that says how many wait, when any do.
struct pageCut {
  std::string text;
  std::vector<std::string> rest;
};
pageCut cutPage(std::vector<std::string> lines, size_t size);
// The lines of a page on a live console of that many rows.
size_t pageSize(int rows);

class transcriptOut;

// A paged text: a page printed at a time, the rest kept for the next page.
class pager {
 public:
  // Prints a page of lines on out, size lines (all with 0), and keeps the rest; true while
  // a page waits.
  bool page(transcriptOut& out, std::vector<std::string> lines, size_t size);
  bool paging() const { return !rest_.empty(); }
  // The lines not shown yet, taken: the next page's.
  std::vector<std::string> take() { return std::exchange(rest_, {}); }
  void stop() { rest_.clear(); }

 private:
  std::vector<std::string> rest_;
};

class transcriptOut {
 public:
  // rt: the live console, or none for the plain streams out and err.
  transcriptOut(devcli::richTerminal* rt, base::Writer* out, base::Writer* err, base::Clock& clock,
                bool verbose);
  transcriptOut(const transcriptOut&) = delete;
  transcriptOut& operator=(const transcriptOut&) = delete;

  bool rich() const { return rt_ != nullptr; }
  // The colour painter when the transcript and panels are coloured, else none.
  base::Paint paint() const;
  base::Writer& out() { return *out_; }  // the loop's standard output
  base::Writer& err() { return *err_; }  // and its standard error
  devcli::Lines& printer() { return printer_; }

  // The live console's buffer written to it; nothing without the live console.
  void flush();
  // The first write to the console or the streams that failed: nobody reads the rest.
  const base::Error& failed() const { return failed_; }
  // Holds the plain output while a batch is handled; release writes what is held, and
  // stops holding unless keepHolding.
  void hold();
  void release(bool keepHolding = true);

  // A transcript item of the system's own (class vorn) or a warning.
  void say(std::string_view cls, std::string text);
  // A line printed as it is, after the pending tool calls.
  void line(std::string_view text);
  // Text as it is, after the pending tool calls.
  void print(std::string_view text);
  // The error report on the standard error, after the pending tool calls.
  void printError(const base::Error& err);
  // The command-error report of an attachment command, and the same of a request to the
  // server's API.
  void commandError(const base::Error& err);
  void requestError(const base::Error& err);
  // The pending tool calls printed, so that what comes next goes out after them.
  void flushTools() { printer_.Flush(); }
  // Every tool call shown, or grouped again; true when every call is shown now.
  bool toggleVerbose();

 private:
  devcli::richTerminal* rt_ = nullptr;
  base::Clock& clock_;
  base::StringWriter buffer_;  // the live console's output between refreshes
  heldWriter plainOut_;
  afterHeld plainErr_;
  base::Writer* out_ = nullptr;
  base::Writer* err_ = nullptr;
  base::Error failed_;
  devcli::Lines printer_;
};

}  // namespace vorn::session
