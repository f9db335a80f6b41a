// The attach loop: following one agent session live. The attach console (made once per
// session command and kept across hand-overs) reads the person's input; the loop opens the
// attachment, replays what the person missed, prints the transcript, rides out reconnects,
// keeps the resume marker and sums the session up at its end. The loop alone owns the
// session's view state; the tasks beside it (the attachment's own, the message pump, the
// console input and the work follower) reach it only through queues.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "api/client.h"
#include "base/chan.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/io.h"
#include "devcli/adapt.h"
#include "devcli/console.h"
#include "devcli/lines.h"
#include "sdk/attach.h"
#include "sdk/attach_grant.h"
#include "session/follower.h"
#include "session/grant.h"
#include "session/views.h"
#include "workstate/state.h"

namespace vorn::session {

// Every wait of the loop on the server ends after this, or earlier at an interrupt. A
// command's wait counts only the time in which nothing at all arrives from the session.
inline constexpr std::chrono::seconds kServerWait{30};
// The longest typed line, its line end included.
inline constexpr size_t kMaxLine = 65536;

// The attach console: the person's input as queues, and the console's output streams.
class attachIO {
 public:
  ~attachIO();
  attachIO(const attachIO&) = delete;
  attachIO& operator=(const attachIO&) = delete;

  std::unique_ptr<devcli::richTerminal> rt;  // none: plain input and output
  base::Chan<std::string> lines{0};          // typed lines; closed when input ends
  base::Chan<bool> sigc{2};                  // interrupts
  base::Chan<devcli::keyAct> acts{4};        // key actions of the live console
  base::Writer* out = nullptr;               // the rich terminal, or the command's streams
  base::Writer* err = nullptr;
  std::string configDir;  // where resume markers live; "" for none

  // An interrupt: it cuts the loop's current wait on the server short, and waits for the
  // loop in sigc (dropped when two wait already), unless the wait it cut takes it as its
  // own (decided).
  void interrupt();
  // The end of the live console's input (Ctrl+D): lines closed, and the loop's current wait
  // on the server cut short, so that the loop sees it at once.
  void endInput();

  // Runs f with a context that ends with parent, after kServerWait, or at an interrupt.
  template <class F>
  auto bounded(const base::Context& parent, F&& f) {
    auto [ctx, cancel] = base::withTimeout(parent, kServerWait);
    return cutShort(ctx, cancel, false, nullptr, std::forward<F>(f));
  }

  // Like bounded, with no time limit of its own: for a step that waits on the person
  // between its requests (each bounded by the API client's own limit).
  template <class F>
  auto interruptible(const base::Context& parent, F&& f) {
    auto [ctx, cancel] = base::withCancel(parent);
    return cutShort(ctx, cancel, false, nullptr, std::forward<F>(f));
  }

  // Like interruptible, for a decision: the interrupt that ends it ends only it, and does
  // not reach sigc, so it asks for no pause. A second one does reach sigc, and so does one
  // that answers a prompt of the decision (the prompt takes it there). Sets spent when an
  // interrupt was taken so.
  template <class F>
  auto decided(const base::Context& parent, bool& spent, F&& f) {
    auto [ctx, cancel] = base::withCancel(parent);
    return cutShort(ctx, cancel, true, &spent, std::forward<F>(f));
  }

  // A prompt waits for its answer: interrupts meanwhile go to sigc, for the prompt.
  void prompting(bool on);

  // Gives the interrupts back, restores the console and ends the input task. Once.
  void close();

 private:
  friend std::unique_ptr<attachIO> openAttachIO(base::Reader&, base::Writer&, base::Writer&, bool,
                                                const base::Env&, base::Clock&);
  attachIO() = default;
  // Runs f(ctx) with cancel as what an interrupt calls meanwhile (an interrupt that keeps
  // it for its own when keep, telling *spent whether one did); cancels ctx afterwards. A
  // wait inside another (a request made while a command's wait handles the stream) gives
  // the outer one its cut back.
  template <class F>
  auto cutShort(const base::Context& ctx, const std::function<void()>& cancel, bool keep, bool* spent,
                F&& f) {
    std::function<void()> outer;
    bool outerKeep = false, outerSpent = false;
    {
      std::lock_guard<std::mutex> lock(mu_);
      outer = std::exchange(cut_, cancel);
      outerKeep = std::exchange(keep_, keep);
      outerSpent = std::exchange(spent_, false);
    }
    auto result = f(ctx);
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (spent) *spent = spent_;
      cut_ = std::move(outer);
      keep_ = outerKeep;
      spent_ = outerSpent;
    }
    cancel();
    return result;
  }
  void readLines(base::Reader& in, base::Writer& err);

  std::mutex mu_;
  std::function<void()> cut_;
  bool keep_ = false;       // the wait cut_ ends keeps its interrupt
  bool spent_ = false;      // and it has kept one
  bool prompting_ = false;  // a prompt takes the interrupts from sigc
  base::Context inputCtx_ = base::Context::background();
  std::function<void()> stopInput_;
  std::thread input_;
  int wake_[2] = {-1, -1};
  std::once_flag closeOnce_;
};

// Sets the console up once: interrupts taken over (they no longer cancel the command's
// context), the live console when it can be used (showing time left by the clock), else a
// plain line reader.
std::unique_ptr<attachIO> openAttachIO(base::Reader& in, base::Writer& out, base::Writer& err, bool plain,
                                       const base::Env& env, base::Clock& clock);

// How one loop ended: the exit code, and the session of the same work to follow next (0
// for none).
struct loopEnd {
  int code = 0;
  std::int64_t next = 0;
};

class attachLoop;

// What the person gives the loop beyond leaving it: typed lines and slash commands, and
// the live console's key actions. A result ends the loop.
class steering {
 public:
  virtual ~steering() = default;
  // A typed line, trimmed; empty only while a paged text waits for the next page.
  virtual std::optional<loopEnd> line(attachLoop& loop, const std::string& line) = 0;
  virtual std::optional<loopEnd> key(attachLoop& loop, const devcli::keyAct& act) = 0;
};

using attachOpener = std::function<base::Result<std::unique_ptr<sdk::sessionAttachment>>(const base::Context&,
                                                                                         sdk::AttachOptions)>;

// Opens an attachment with open, or with sdk::Attach when it is unset.
base::Result<std::unique_ptr<sdk::sessionAttachment>> openAttachment(const base::Context& ctx,
                                                                     const attachOpener& open,
                                                                     sdk::AttachOptions options);

// What the caller may put in place: the steering, how the attachment opens (sdk::Attach
// when unset), the follower's timings. The loop's clock is its context's.
struct loopHooks {
  steering* steer = nullptr;
  attachOpener open;
  std::chrono::nanoseconds followPoll = std::chrono::seconds(120);
  std::chrono::nanoseconds followBackoff = std::chrono::seconds(2);
  std::chrono::nanoseconds followMaxBackoff = std::chrono::seconds(60);
};

// The resume marker's path: vorn/sessions/ORG-N under the user's configuration folder
// configDir, "" when there is none. An org that could step out of the folder is kept to one name: "%",
// "/", "\" and control characters are written as %XX.
std::string lastSeqFile(std::string_view configDir, std::string_view org, std::int64_t session);

// Follows one session until the person detaches or picks another session of the work, the
// session ends, the attachment fails for good or ctx ends. A failed attach is reported on
// the console's standard error.
loopEnd attachSession(const base::Context& ctx, const api::client& c, const std::string& org,
                      std::int64_t session, bool all, bool verbose, bool plain, const grantRequest& grant,
                      const grantGetter& getGrant, attachIO& io, const loopHooks& hooks = {});

// The most messages the pump hands the loop at once.
inline constexpr size_t kPumpBatch = 256;

// The loop's standard output without the live console: held while a batch of messages is
// handled, so that it goes out in one write, and written through otherwise.
struct heldWriter : base::Writer {
  base::Writer* to = nullptr;
  bool holding = false;
  std::string held;
  base::Error write(std::string_view bytes) override;
  void release();
};
// Its standard error: what is held on the output goes first, so the order stays.
struct afterHeld : base::Writer {
  base::Writer* to = nullptr;
  heldWriter* before = nullptr;
  base::Error write(std::string_view bytes) override;
};

// The person's guidance waiting for the notice that it reached the agent.
struct queuedGuide {
  std::int64_t id = 0;
  devcli::Item item;
};

// The loop's state and its shared steps. Made by attachSession; the steering works on it.
class attachLoop {
 public:
  attachLoop(const base::Context& ctx, const api::client& c, std::string org, std::int64_t followed, bool all,
             bool verbose, const grantGetter& getGrant, attachIO& io, const loopHooks& hooks);
  attachLoop(const attachLoop&) = delete;
  attachLoop& operator=(const attachLoop&) = delete;

  // Set-up and the loop itself, after the attachment opened.
  loopEnd run(std::unique_ptr<sdk::sessionAttachment> a, base::Result<sdk::AttachMessage> first);

  // Shared steps.
  void flush();                               // the output flush
  void liveRefresh();                         // the output flush, then the live area
  void statusRefresh();                       // the session from a "status" command
  void commandError(const base::Error& err);  // the command-error report, of an attachment command
  void requestError(const base::Error& err);  // the same, of a request to the server's API
  void rolePick();
  const sdk::Run* currentRun() const;
  // Sends a command (with the run chosen by /use, except for "status") and waits for its
  // result. Meanwhile the session's messages go on being handled as the loop handles them,
  // so that a burst in front of the result cannot hold it back: what would wait on the
  // server again (a status refresh, the session's end) is put off until the loop's next
  // turn. The wait ends at an interrupt, or once nothing has arrived for kServerWait.
  base::Result<base::JsonRaw> command(sdk::Command cmd);
  // A transcript item of the system's own (class vorn) or a warning.
  void say(std::string_view cls, std::string text);
  // A line printed as it is, after the pending tool calls.
  void line(std::string_view text);
  std::optional<sdk::attachGrant> grant() const { return getGrant_ ? getGrant_() : std::nullopt; }
  bool rich() const { return io_.rt != nullptr; }
  // The colour painter when the transcript and panels are coloured, else none.
  devcli::Paint paint() const;

  // A wait on the server from the loop, as attachIO::bounded, with what is printed so far
  // out first.
  template <class F>
  auto bounded(F&& f) {
    release();
    return io_.bounded(ctx_, std::forward<F>(f));
  }
  // The same without a time limit of its own, as attachIO::interruptible.
  template <class F>
  auto interruptible(F&& f) {
    release();
    return io_.interruptible(ctx_, std::forward<F>(f));
  }
  // The same for a decision, as attachIO::decided: the interrupt that ends it asks for no
  // pause, and counts as the first of two that detach.
  template <class F>
  auto decided(F&& f) {
    release();
    bool spent = false;
    auto result = io_.decided(ctx_, spent, std::forward<F>(f));
    if (spent) lastInterrupt = clock.now();
    return result;
  }

  // The console's rows; 0 without the live console.
  int height() const;
  // Tells the live console whether Enter on an empty line is submitted (a page or a
  // prompt waits for it).
  void setMore(bool more);
  // What a prompt waits for: the next typed line (none once input ended), an interrupt,
  // or the end of the loop's context. Esc is an empty line. Every other key action
  // pressed before the answer is dropped, saying so; nothing else is handled meanwhile.
  // An interrupt counts as the first of two that detach.
  struct answer {
    std::optional<std::string> line;
    bool interrupted = false;
    bool ended = false;
  };
  answer nextAnswer();

  // Text as it is, after the pending tool calls.
  void print(std::string_view text);
  // The error report on the loop's standard error, after the pending tool calls.
  void printError(const base::Error& err);
  // The same for a plain message.
  void printError(std::string_view text);
  // The events after from up to where the replay started, on the loop's standard output
  // between an events line and "── now ──", from an attachment of their own (opened as the
  // loop's was) with a new adapter knowing what the loop's knows; the replay then starts at
  // from. Every wait on the server ends after kServerWait, and an interrupt cuts the whole
  // replay short; the attachment is closed on every way out.
  base::Error replayHistory(std::int64_t from);
  // The pending tool calls printed, so that what comes next goes out after them.
  void flushTools() { printer.Flush(); }
  // Every tool call shown, or grouped again; true when every call is shown now.
  bool toggleVerbose();

  // The pager: lines shown a page at a time on a live console (the rest waits for an
  // empty line), whole otherwise.
  void pageLines(std::vector<std::string> lines);
  bool paging() const { return !pagerRest_.empty(); }
  void nextPage();
  void stopPaging();
  // An interrupt ended the prompt; takePromptInterrupted tells whether one did with no
  // line typed since, and forgets it.
  void promptInterrupted() { promptInterrupted_ = true; }
  bool takePromptInterrupted() { return std::exchange(promptInterrupted_, false); }

  // What steering and the slash commands read, and the little they set. The loop owns
  // the rest; its stream steps alone change the session, the grant's rights and the replay.
  bool ending() const { return ctx_.done(); }  // the loop's context ended
  const api::client& client() const { return c_; }
  std::int64_t followed() const { return followed_; }
  const sdk::Session* session() const { return session_ ? &*session_ : nullptr; }
  const workstate::State* workState() const { return state_ ? &*state_ : nullptr; }
  // The work state of g fetched again, bounded like every wait on the server; a state
  // replaces the loop's. None when the server gives none.
  base::Result<std::optional<workstate::State>> refetchWorkState(const sdk::attachGrant& g);
  // The followed session's role in its work item ("" when it has none).
  const std::string& role() const { return role_; }
  // Whether the grant lets the person act on the session, beyond following it.
  bool mayAct() const { return mayAct_; }
  void setMayAct(bool may) { mayAct_ = may; }  // for tests: the ready message sets it
  // Whether what is typed is a chat: the person may act and the current run, on the
  // person's own machine, is held or over.
  bool mayChat() const;
  // The run chosen by /use, 0 for the session's primary run.
  std::int64_t usedRun() const { return useRun_; }
  void useRun(std::int64_t run) { useRun_ = run; }
  // The first event the replay showed; /history moves it back. 0: the whole session shown.
  std::int64_t replayStart() const { return replayStart_; }
  renderer& views() { return views_; }  // the printed views, on the loop's standard output

 private:
  friend loopEnd attachSession(const base::Context&, const api::client&, const std::string&, std::int64_t,
                               bool, bool, bool, const grantRequest&, const grantGetter&, attachIO&,
                               const loopHooks&);

  // Holds the plain output while a batch is handled; release writes what is held, and
  // stops holding unless keepHolding.
  void hold();
  void release(bool keepHolding = true);

  using batch_t = std::vector<sdk::AttachMessage>;
  // The wait of command, under ctx (which an interrupt ends).
  base::Result<base::JsonRaw> awaitResult(const base::Context& ctx, const sdk::Command& cmd);
  // A batch from the pump becomes the inbox, the spent one going back to the pump.
  void take(batch_t batch);
  void recycle(batch_t batch);
  // Handles the inbox's messages in order. While a command waits it stops at a message that
  // must wait for the result (the session's end), which stays first in the inbox.
  std::optional<loopEnd> drainInbox();
  bool inboxEmpty() const { return inboxAt_ == inbox_.size(); }
  // What a command's wait put off: the status refresh, and the open questions printed
  // after it.
  void deferred();

  // The stream's messages; a result ends the loop.
  std::optional<loopEnd> message(const sdk::AttachMessage& m);
  std::optional<loopEnd> ready(const sdk::AttachMessage& m);
  std::optional<loopEnd> event(const sdk::AttachMessage& m);
  std::optional<loopEnd> ended(const sdk::AttachMessage& m);
  void disconnectTimer();

  // The other sources.
  std::optional<loopEnd> typed(std::optional<std::string> line);
  std::optional<loopEnd> interrupted();
  // A key action that came while a prompt waited: true for Esc, the prompt's no; any other
  // is dropped, saying so.
  bool keyAtPrompt(const devcli::keyAct& act);
  std::optional<loopEnd> finalError(const base::Error& err);
  void notice(std::string text);
  void update(workUpdate u);
  void tick();

  void saveMarker();

  // run's parts: the set-up (giving the grant of a work item's session), the tasks it
  // starts, the loop over the sources, and the teardown that every way out runs.
  class task;
  struct sources;
  std::optional<sdk::attachGrant> prepare();
  void startPump(sources& src);
  void startFollower(sources& src, const sdk::attachGrant& g);
  loopEnd loop(sources& src, base::Result<sdk::AttachMessage> first);
  void teardown(sources& src);

  // The loop's own state: only its steps read it.
  base::Context ctx_;
  api::client c_;
  std::int64_t followed_ = 0;
  renderer views_;
  std::optional<sdk::Session> session_;
  bool mayAct_ = false;
  std::int64_t replayStart_ = 0;
  std::optional<workstate::State> state_;
  std::string role_;
  std::int64_t useRun_ = 0;
  base::Writer* out = nullptr;  // the loop's standard output and error
  base::Writer* err = nullptr;
  devcli::Lines printer;
  const loopHooks& hooks;
  std::string org;
  bool all = false;
  base::Clock& clock;
  devcli::Adapter adapter;
  // What /history opens its own attachment with, and the verbose flag it was given.
  grantRequest request;
  bool verboseFlag = false;
  std::unique_ptr<sdk::sessionAttachment> a;
  std::string markerPath;
  std::int64_t marker = 0;
  bool recapMode = false;
  bool recapShown = false;
  recap missed;  // the events passed over in recap mode
  bool liveAtAttach = false;
  bool setUp = false;
  std::int64_t lastAtReady = 0;
  std::int64_t seen = 0;  // the last event handled, or the marker
  bool staying = false;
  bool disconnected = false;
  bool noticeShown = false;
  std::optional<base::Chan<base::SteadyTime>> disconnectTimerC;
  std::string title;
  std::vector<std::string> published;
  std::string candidateLabel;
  base::Time workingSince;
  base::Time chatSince;
  std::int64_t ticks = 0;
  std::vector<sdk::workSessionRef> followerRows;
  std::vector<queuedGuide> queued;
  std::optional<base::SteadyTime> lastInterrupt;
  std::vector<std::string> pagerRest_;  // the lines of a paged text not shown yet
  bool promptInterrupted_ = false;

  // The pump's batches (set while the loop runs), the batch being handled and the next of
  // its messages.
  base::Chan<batch_t>* msgs_ = nullptr;
  base::Chan<batch_t>* spent_ = nullptr;
  batch_t inbox_;
  size_t inboxAt_ = 0;
  // The batch of the message whose step began a command's wait, which the wait's first
  // take keeps in kept_ (the step still reads its message) until the loop's next turn.
  bool keepInbox_ = false;
  batch_t kept_;
  bool waiting_ = false;  // a command waits for its result and takes messages meanwhile
  bool refreshDue_ = false;
  bool questionsDue_ = false;
  std::optional<loopEnd> endDue_;

  attachIO& io_;
  grantGetter getGrant_;
  base::StringWriter buffer_;  // the rich terminal's output between refreshes
  heldWriter plainOut_;
  afterHeld plainErr_;
  bool markerDirMade_ = false;
};

}  // namespace vorn::session
