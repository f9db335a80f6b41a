// What steering and the slash commands are given of the attach loop: the session view to
// read, and the few things they may ask the loop to do (print and report, page, ask,
// send a command, wait on the server, refresh). attachLoop implements it; the steering's
// and the slash commands' tests run on fakeLoop (tests/session/fake_loop.h), which shares
// the loop's transcript output and its consoleState (the pager, the prompt's closes, the
// key states, the question's openings). A handler ends the loop by returning a loopEnd.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/sanitize.h"
#include "devcli/console.h"
#include "devcli/key_owner.h"
#include "sdk/attach.h"
#include "sdk/attach_grant.h"
#include "session/session_view.h"
#include "session/views.h"
#include "workstate/state.h"

namespace vorn::session {

// How one loop ended: the exit code, and the session of the same work to follow next (0
// for none).
struct loopEnd {
  int code = 0;
  std::int64_t next = 0;
};

class loopControl {
 public:
  virtual ~loopControl() = default;

  virtual const sessionView& view() const = 0;
  virtual bool rich() const = 0;  // the live console
  // The colour painter when the transcript and panels are coloured, else none.
  virtual base::Paint paint() const = 0;

  // Printing, after the pending tool calls: text as it is, a line, the error report on the
  // loop's standard error (of a plain message too).
  virtual void print(std::string_view text) = 0;
  virtual void line(std::string_view text) = 0;
  virtual void printError(const base::Error& err) = 0;
  void printError(std::string_view text) { printError(base::Error(std::string(text))); }
  // The pending tool calls printed, so that what comes next goes out after them.
  virtual void flushTools() = 0;
  // The output flush: the live console's buffer written to it.
  virtual void flush() = 0;
  // Every tool call shown, or grouped again; true when every call is shown now.
  virtual bool toggleVerbose() = 0;
  // The printed views, on the loop's standard output.
  virtual renderer& views() = 0;
  // The command-error report, of an attachment command, and the same of a request to the
  // server's API.
  virtual void commandError(const base::Error& err) = 0;
  virtual void requestError(const base::Error& err) = 0;

  // The pager: lines shown a page at a time on a live console (the rest waits for an
  // empty line), whole otherwise.
  virtual void pageLines(std::vector<std::string> lines) = 0;
  virtual bool paging() const = 0;
  virtual void nextPage() = 0;
  virtual void stopPaging() = 0;

  // A prompt: prints the question and waits for the next typed line (none once input
  // ended), an interrupt, or the end of the loop's context; the prompt owns every key
  // meanwhile (devcli::keyRows' confirmation). Esc is its no. Every other key action
  // pressed before the answer is dropped, saying so; nothing else is handled meanwhile. An
  // interrupt counts as the first of two that detach.
  struct answer {
    std::optional<std::string> line;
    bool interrupted = false;
    bool ended = false;
    bool escaped = false;  // Esc closed it
    bool early = false;    // what closed it was typed before it showed (ended is set too)
    bool said = false;     // the session's or the connection's end closed it, saying it was a no
  };
  virtual answer ask(std::string_view question) = 0;
  // How the last prompt closed, while that was less than devcli::kJustAnswered ago by the
  // loop's clock (a lone y, n, yes or no typed meanwhile was meant for it); none otherwise,
  // and for a prompt that input's or the loop's end closed.
  enum class promptClosed { answered, interrupted };
  virtual std::optional<promptClosed> justAnswered() = 0;
  // The key table's states the loop is in (consoleState::keys), with the agent's question
  // open now.
  virtual devcli::keyStates keyStates() = 0;
  // How many times the loop saw the request opened: an answer given to it holds while it
  // stays open, and one asked again after it closed can be answered again.
  virtual std::uint64_t timesAsked(std::int64_t request) const = 0;
  // Sends a command (with the run chosen by /use, except for "status") and waits for its
  // result. Meanwhile the session's messages go on being handled as the loop handles them,
  // up to the result's place in the stream, so that a burst in front of the result cannot
  // hold it back: what would wait on the server again (a status refresh, the session's end)
  // is put off until the loop's next turn (commandWait). The wait ends kServerWait after the
  // command went out, or earlier at an interrupt or the end of input. One sent during
  // another's wait goes out at once and waits on a task of its own: it fails with
  // commandLater, and its outcome is shown as it comes (attachLoop::lateOutcome).
  virtual base::Result<base::JsonRaw> command(sdk::Command cmd) = 0;
  // Commands go to this run from now on; 0 for the session's primary run.
  virtual void useRun(std::int64_t run) = 0;

  // The waits on the server, with what is printed so far out first. bounded ends after
  // kServerWait or at an interrupt; interruptible only at an interrupt (for a step that
  // waits on the person between its requests); decided is interruptible for a decision:
  // the interrupt that ends it asks for no pause, and counts as the first of two that
  // detach.
  enum class waitKind { bounded, interruptible, decided };
  template <class F>
  auto bounded(F&& f) {
    return waitFor(waitKind::bounded, std::forward<F>(f));
  }
  template <class F>
  auto interruptible(F&& f) {
    return waitFor(waitKind::interruptible, std::forward<F>(f));
  }
  template <class F>
  auto decided(F&& f) {
    return waitFor(waitKind::decided, std::forward<F>(f));
  }
  virtual bool ending() const = 0;  // the loop's context ended

  // The refreshes: the live area (after the output flush), the session from a "status"
  // command, the work state of g fetched again under a bounded wait (a state replaces the
  // view's; none when the server gives none).
  virtual void liveRefresh() = 0;
  virtual void statusRefresh() = 0;
  virtual base::Result<std::optional<workstate::State>> refetchWorkState(const sdk::attachGrant& g) = 0;
  // The events after from up to where the replay started, on the loop's standard output
  // between an events line and "── now ──", from an attachment of their own (opened as the
  // loop's was) with a new adapter knowing what the loop's knows; the replay then starts at
  // from. Every wait on the server ends after kServerWait, and an interrupt cuts the whole
  // replay short; the attachment is closed on every way out.
  virtual base::Error replayHistory(std::int64_t from) = 0;

 protected:
  // Runs f with the wait's context.
  virtual void wait(waitKind kind, const std::function<void(const base::Context&)>& f) = 0;

 private:
  template <class F>
  auto waitFor(waitKind kind, F&& f) {
    std::optional<std::invoke_result_t<F&, const base::Context&>> result;
    wait(kind, [&](const base::Context& ctx) { result.emplace(f(ctx)); });
    return std::move(*result);
  }
};

// What the person gives the loop beyond leaving it: typed lines and slash commands, and
// the live console's key actions. A result ends the loop.
class steering {
 public:
  virtual ~steering() = default;
  // A typed line, trimmed; empty only while a paged text waits for the next page.
  virtual std::optional<loopEnd> line(loopControl& loop, const std::string& line) = 0;
  // The same with what the console knew of it (its text trimmed): by default its text alone.
  virtual std::optional<loopEnd> submitted(loopControl& loop, const devcli::typedLine& l) {
    return line(loop, l.text);
  }
  // The line with what its row of the key table does, as the loop's dispatch found it: by
  // default it is submitted.
  virtual std::optional<loopEnd> does(loopControl& loop, devcli::keyDoes /*does*/,
                                      const devcli::typedLine& l) {
    return submitted(loop, l);
  }
  virtual std::optional<loopEnd> key(loopControl& loop, const devcli::keyAct& act) = 0;
};

}  // namespace vorn::session
