// The attach loop: following one agent session live. The attach console (made once per
// session command and kept across hand-overs) reads the person's input; the loop opens the
// attachment, replays what the person missed, prints the transcript, rides out reconnects,
// keeps the resume marker and sums the session up at its end. The loop alone owns the
// session's view state; the tasks beside it (the attachment's own, the message pump, the
// console input, the work follower and the commands sent during another's wait) reach it
// only through queues.
//
// Its parts: what it prints (transcriptOut), what it knows of the session (sessionView),
// the console's state (consoleState), a command's wait with the inbox it shares with the
// loop (commandWait), and attachLoop itself, which steering and the slash commands see only
// as loopControl. Whatever the person gives is looked up in the key table through
// attachLoop::dispatch, wherever the loop reads it (its select, a command's wait, a
// confirmation's prompt); the interrupt is looked up first on the signal thread
// (attachIO::interrupt), and a key action on the key reader's, to end a step's request that
// reads no input (attachIO::keyCuts). Lines from a terminal are stamped with what showed when they were
// read (attachIO::readLine, or the live console's key reader); lines piped in are a
// script's, judged when the loop takes them.
//
// Tested in process on loopHarness (tests/session/loop_harness.h): the order of the loop,
// its waits and prompts in loop_order_test.cpp and loop_faults_test.cpp, the key table's
// rows in key_rows_test.cpp, random interleavings in interleavings_test.cpp; the wire and
// the signal end to end in attach_loop_test.cpp (on the session peer), what only a
// terminal shows in the tmux tests.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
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
#include "platform/wake_pipe.h"
#include "sdk/attach.h"
#include "sdk/attach_grant.h"
#include "session/command_wait.h"
#include "session/console_state.h"
#include "session/follower.h"
#include "session/grant.h"
#include "session/loop_control.h"
#include "session/marker_writer.h"
#include "session/session_view.h"
#include "session/transcript_out.h"
#include "session/views.h"
#include "workstate/state.h"

namespace vorn::session {

// The longest typed line, its line end included.
inline constexpr size_t kMaxLine = 65536;

// The attach console: the person's input as queues, and the console's output streams.
class attachIO {
 public:
  ~attachIO();
  attachIO(const attachIO&) = delete;
  attachIO& operator=(const attachIO&) = delete;

  std::unique_ptr<devcli::richTerminal> rt;  // none: plain input and output
  base::Chan<devcli::typedLine> lines{0};    // typed lines; closed when input ends
  base::Chan<bool> sigc{2};                  // interrupts
  // Key actions of the live console: handed over like the lines, so that the loop takes
  // both in the order they were pressed.
  base::Chan<devcli::keyAct> acts{0};
  base::Writer* out = nullptr;  // the rich terminal, or the command's streams
  base::Writer* err = nullptr;
  std::string configDir;  // where resume markers live; "" for none

  // An interrupt, looked up in the key table with the states the loop published: at a
  // confirmation it is the confirmation's, for the prompt in sigc; otherwise it cuts every
  // wait on the server under way short (a command sent during another's wait, and that
  // one) and waits for the loop in sigc (dropped when two wait already), unless the wait
  // it cut is a decision's that takes it as its own (decided).
  void interrupt();
  // The end of the console's input: lines closed, and every wait on the server under way
  // cut short, so that the loop sees it at once. person: Ctrl+D, the person leaving (see
  // leaving).
  void endInput(bool person);
  // Every wait on the server under way ends: an interrupt that the confirmation took as its
  // own, pressed after the one that closed it, acts once it closed.
  void cutAll() {
    std::lock_guard<std::mutex> lock(mu_);
    cutAllLocked();
  }
  // The person is leaving (Ctrl+D read): the waits under way end, and what was typed
  // before it, still to be handed over, is said not to have been sent; endInput follows.
  void leave();
  // The order (typedLine::order, keyAct::order) of the last line or action pressed before
  // the last interrupt (not one a confirmation took): those up to it are not to be handled.
  std::uint64_t typedBefore();
  // The order of the last line or action pressed before the last interrupt a confirmation
  // took.
  std::uint64_t confirmInterruptAfter() {
    std::lock_guard<std::mutex> lock(mu_);
    return confirmInterruptAfter_;
  }
  // The person left with Ctrl+D: nothing typed before it is to be handled.
  bool leaving();
  // The order of the last line or key action the reader has numbered so far.
  std::uint64_t pressedSoFar() const {
    const devcli::richTerminal* keys = keys_.load();
    return keys ? keys->pressed() : plainPressed_.load();
  }
  // The states the loop is in (consoleState::keys), for the interrupt's row.
  void publish(devcli::keyStates states);
  // The order of the last line or key action the loop took.
  void seen(std::uint64_t order) {
    std::lock_guard<std::mutex> lock(mu_);
    seen_ = std::max(seen_, order);
  }
  // What the console shows now: the question and the confirmation (0 for none) a line read
  // from now on was typed at, once they were drawn.
  void shown(std::int64_t question) {
    std::lock_guard<std::mutex> lock(mu_);
    showQuestionLocked(question);
  }
  void shown(std::optional<std::int64_t> question, std::uint64_t confirmation);
  // A line the plain reader read now: numbered, and on a terminal stamped with what showed
  // (a person answers what they saw); a pipe's or a file's line is a script's, judged when
  // the loop takes it, so it carries no stamp.
  devcli::typedLine readLine(std::string text);
  // Where the live console's key reader hands what it read.
  devcli::keyQueues keyQueues();

  // Runs f with a context that ends with parent, after kServerWait, or at an interrupt.
  // byKeys: a wait that reads no input (a request of a step), which what acts at once while
  // something waits ends too (keyCuts).
  template <class F>
  auto bounded(const base::Context& parent, F&& f, bool byKeys = false) {
    auto [ctx, cancel] = base::withTimeout(parent, kServerWait);
    return cutShort(ctx, cancel, false, nullptr, std::forward<F>(f), byKeys);
  }

  // Like bounded, with no time limit of its own: for a step that waits on the person
  // between its requests (each bounded by the API client's own limit).
  template <class F>
  auto interruptible(const base::Context& parent, F&& f, bool byKeys = false) {
    auto [ctx, cancel] = base::withCancel(parent);
    return cutShort(ctx, cancel, false, nullptr, std::forward<F>(f), byKeys);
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

  // Gives the interrupts back, restores the console and ends the input task. Once.
  void close();

 private:
  friend std::unique_ptr<attachIO> openAttachIO(base::Reader&, base::Writer&, base::Writer&, bool,
                                                const base::Env&, base::Clock&);
  friend std::unique_ptr<attachIO> openFedAttachIO(std::unique_ptr<devcli::richTerminal>, base::Writer&,
                                                   base::Writer&, bool, base::Clock*);
  attachIO() = default;
  // Runs f(ctx) with cancel as what an interrupt calls meanwhile (an interrupt that keeps
  // it for its own when keep, telling *spent whether one did); cancels ctx afterwards. A
  // wait inside another (a request made while a command's wait handles the stream) is on
  // top of it: an interrupt or the person's leaving cuts both.
  template <class F>
  auto cutShort(const base::Context& ctx, const std::function<void()>& cancel, bool keep, bool* spent, F&& f,
                bool byKeys = false) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      waits_.push_back({cancel, keep, false, byKeys});
      // An interrupt pressed before the wait began, and not acted on yet, ends it as one
      // pressed a moment later would: the wait would hold it up to its whole bound. A
      // decision's wait is not the one it was meant for; nor is a confirmation's. So does a
      // key that ends a request, pressed after what the loop took last (keyCuts).
      if (leaving_ || (!keep && !states_.has(devcli::keyState::confirmation) && sigc.size() > 0) ||
          (byKeys && cutPressed_ > seen_))
        cancel();
    }
    auto result = f(ctx);
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (spent) *spent = waits_.back().spent;
      waits_.pop_back();
    }
    cancel();
    return result;
  }
  // Cuts every wait under way. Holds mu_.
  void cutAllLocked() {
    for (auto& w : waits_) w.cancel();
  }
  void readLines(base::Reader& in, base::Writer& err);
  // The question shown from now on, and since when (a new one). Holds mu_.
  void showQuestionLocked(std::int64_t question) {
    if (question != 0 && question != shownQuestion_ && clock_) shownSince_ = clock_->now();
    shownQuestion_ = question;
  }

  std::mutex mu_;
  // The waits on the server under way, the innermost last: what an interrupt calls, whether
  // the wait keeps its interrupt (a decision's), and whether it has kept one.
  struct waitFrame {
    std::function<void()> cancel;
    bool keep = false;
    bool spent = false;
    bool byKeys = false;  // it reads no input: a key that acts at once ends it
  };
  // A key action read now that acts at once while something waits (Esc, Ctrl+X, Ctrl+T,
  // Ctrl+R) ends the innermost waits that read no input, so that the loop takes it at once
  // rather than after a request's whole bound (and a line typed before it, held for after
  // the request, does not hold it up). Ctrl+O, which changes only what is shown, waits for
  // them.
  void keyCuts(const devcli::keyAct& act);
  std::uint64_t cutPressed_ = 0;  // the last key keyCuts found to end a request, by its order
  std::vector<waitFrame> waits_;
  devcli::keyStates states_;  // as the loop published them
  std::uint64_t typedBefore_ = 0;
  std::uint64_t seen_ = 0;                   // as the loop told it (seen)
  std::uint64_t confirmInterruptAfter_ = 0;  // what was pressed before the last one a confirmation took
  bool leaving_ = false;
  std::atomic<std::uint64_t> plainPressed_{0};  // the plain reader's lines so far
  bool consoleInput_ = false;                   // the plain reader reads a terminal
  base::Clock* clock_ = nullptr;                // when its lines were read
  std::int64_t shownQuestion_ = 0;
  base::SteadyTime shownSince_{};  // when that question first showed
  std::uint64_t shownConfirmation_ = 0;
  // The live console's key reader, once made: the interrupt (on the signal thread) reads
  // what was pressed before it.
  std::atomic<const devcli::richTerminal*> keys_{nullptr};
  base::Context inputCtx_ = base::Context::background();
  std::function<void()> stopInput_;
  std::thread input_;
  std::optional<platform::wakePipe> wake_;  // the plain reader's, woken by close
  std::once_flag closeOnce_;
};

// Sets the console up once: interrupts taken over (they no longer cancel the command's
// context), the live console when it can be used (showing time left by the clock), else a
// plain line reader.
std::unique_ptr<attachIO> openAttachIO(base::Reader& in, base::Writer& out, base::Writer& err, bool plain,
                                       const base::Env& env, base::Clock& clock);

// For tests: the console with no reader of its own, rt its live console (none: plain lines
// on out and err, read from a terminal when consoleInput, else from a pipe). The caller is
// the reader: it hands lines over on lines (made with readLine) and key actions on acts, or
// feeds the live console's keys through a devcli::richTerminal::keyFeed over keyQueues, and
// calls interrupt and endInput as a reader does.
std::unique_ptr<attachIO> openFedAttachIO(std::unique_ptr<devcli::richTerminal> rt, base::Writer& out,
                                          base::Writer& err, bool consoleInput = false,
                                          base::Clock* clock = nullptr);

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
                      std::int64_t session, bool all, bool verbose, const grantRequest& grant,
                      const grantGetter& getGrant, attachIO& io, const loopHooks& hooks = {});

// The most messages the pump hands the loop at once.
inline constexpr size_t kPumpBatch = 256;

// The person's guidance waiting for the notice that it reached the agent.
struct queuedGuide {
  std::int64_t id = 0;
  devcli::Item item;
};

// How a prompt's answer closes the confirmation, and how the last close reads to steering
// (loopControl::justAnswered): one rule for the loop and for fakeLoop, on their consoleState.
consoleState::closedBy promptClosing(const loopControl::answer& a);
std::optional<loopControl::promptClosed> promptJustClosed(const consoleState& state);

// The loop: its sources (the console's, the message pump's, the follower's, the ticker),
// the stream's steps and the shared steps; the session view and the transcript output are
// parts of its own. Made by attachSession; the steering works on it through loopControl.
// run is the set-up, the loop and a teardown that every way out runs (ticker stopped,
// marker saved, follower stopped, output flushed, pump ended, commands still waiting on
// their own tasks ended, attachment closed). Each turn takes, in order: an end a step
// inside a wait returned, a pending interrupt, the messages a wait left behind its result,
// what it put off, what the person typed meanwhile, then the select over its sources.
class attachLoop final : public loopControl, private waitHost {
 public:
  attachLoop(const base::Context& ctx, const api::client& c, std::string org, std::int64_t followed, bool all,
             bool verbose, const grantGetter& getGrant, attachIO& io, loopHooks hooks);
  attachLoop(const attachLoop&) = delete;
  attachLoop& operator=(const attachLoop&) = delete;
  ~attachLoop() override;

  // Opens the attachment with request (from the resume marker, afresh when the marker is
  // past the session's end) and runs the loop; a failed open is reported on the console's
  // standard error.
  loopEnd follow(const grantRequest& request);
  // Set-up, the loop and the teardown, after the attachment opened.
  loopEnd run(std::unique_ptr<sdk::sessionAttachment> a, base::Result<sdk::AttachMessage> first);

  void setMayAct(bool may) { view_.setMayAct(may); }  // for tests: the ready message sets it

  // loopControl.
  const sessionView& view() const override { return view_; }
  bool rich() const override { return out_.rich(); }
  base::Paint paint() const override { return out_.paint(); }
  void print(std::string_view text) override { out_.print(text); }
  void line(std::string_view text) override { out_.line(text); }
  using loopControl::printError;
  void printError(const base::Error& err) override { out_.printError(err); }
  void flushTools() override { out_.flushTools(); }
  void flush() override { out_.flush(); }
  bool toggleVerbose() override { return out_.toggleVerbose(); }
  renderer& views() override { return views_; }
  void commandError(const base::Error& err) override;
  void requestError(const base::Error& err) override;
  void pageLines(std::vector<std::string> lines) override;
  bool paging() const override { return state_.paging(); }
  void nextPage() override;
  void stopPaging() override;
  answer ask(std::string_view question) override;
  std::optional<promptClosed> justAnswered() override;
  devcli::keyStates keyStates() override;
  std::uint64_t timesAsked(std::int64_t request) const override { return state_.timesAsked(request); }
  base::Result<base::JsonRaw> command(sdk::Command cmd) override;
  void useRun(std::int64_t run) override { view_.useRun(run); }
  bool ending() const override { return ctx_.done(); }
  void liveRefresh() override;
  void statusRefresh() override;
  base::Result<std::optional<workstate::State>> refetchWorkState(const sdk::attachGrant& g) override;
  base::Error replayHistory(std::int64_t from) override;

 protected:
  void wait(waitKind kind, const std::function<void(const base::Context&)>& f) override;

 private:
  std::optional<sdk::attachGrant> grant() const { return view_.grant(); }
  void say(std::string_view cls, std::string text) { out_.say(cls, std::move(text)); }
  void rolePick();
  // The console's rows; 0 without the live console.
  int height() const;
  // The console's state changed: the interrupt and the live console see it.
  void publish();
  // The question a line read now was typed at: without the live console, the one printed
  // last while it is still open (one that replaced it unprinted was never seen), none once
  // no question is open; nullopt: it stays what it was.
  std::optional<std::int64_t> shownQuestion() const;
  // What a prompt waits for, as ask says.
  answer nextAnswer();

  using batch_t = messageBatch;
  // Handles the inbox's messages in order.
  std::optional<loopEnd> drainInbox();
  // Sends a command during another's wait: its outcome comes to later_, bounded as every
  // wait on the server is; the result now is a commandLater.
  base::Result<base::JsonRaw> sendLater(sdk::Command cmd);
  // A command's turn to go out: after the one sent before it, though each goes out from a
  // task of its own (a key that acts at once during the pause it followed would otherwise
  // race it to the server).
  struct sendTurn {
    std::optional<base::Chan<bool>> after;  // closed once the one before went out, or failed to
    base::Chan<bool> out{1};                // closed once this one did
    base::Result<base::JsonRaw> send(sdk::sessionAttachment& a, const base::Context& ctx,
                                     const sdk::Command& cmd, sdk::commandPlace* place) const;
  };
  sendTurn nextTurn();
  // command, for what the person gave before they left (beforeLeaving), which goes out
  // even once they left, waiting for nothing.
  base::Result<base::JsonRaw> commandAs(sdk::Command cmd, bool beforeLeaving);
  // Sends in its turn and waits for nothing: the person left after pressing what sent it.
  base::Result<base::JsonRaw> sendUnwaited(const sdk::Command& cmd);
  // Ends those still waiting (the loop ends).
  void endLaters();
  // An interrupt ends those still waiting at once, each said as it ends.
  void cutLaters();
  // Shows the outcomes that came and were not taken yet.
  void arrivedLaters();
  // The session's end (or the connection's, streamEnded): those still waiting end, each
  // said to maybe have been sent.
  void laterCutOff(bool streamEnded);
  // Ends and joins every one of them.
  void joinLaters();
  // The number a command sent gets: the refreshes the loop sends by itself are not what the
  // person sent, and share the number of the last one.
  std::uint64_t numberSent(const std::string& op) { return op == "status" ? sentCount_ : ++sentCount_; }
  // A command's outcome that came after its wait: shown as its sender would, a refusal
  // naming the command when another went out since.
  void lateOutcome(const std::string& op, const base::Result<base::JsonRaw>& r);
  // Says that what follows is about the earlier command of op, another having gone out since.
  void aboutEarlier(std::string_view op);
  // What a command's wait put off: the status refresh, and the open questions printed
  // after it.
  void deferred();
  // A status result as the session's record (the question it shows open, or not).
  void takeStatus(const base::JsonRaw& result);
  // The open questions, unless a view printed the open one already.
  void printQuestions();
  // The agent asked while a command waits: the person sees the question when it comes, not
  // once the command has its result. A refresh of its own goes out now, and the questions
  // it gives are printed (without the live console) or drawn in the live area
  // (questionsNow).
  void askedDuringWait();
  void questionsNow(const base::JsonRaw& result);

  // waitHost: what a command's wait asks of the loop.
  std::optional<loopEnd> handle(const sdk::AttachMessage& m) override { return message(m); }
  std::optional<loopEnd> atOnce(const heldInput& in) override { return dispatch(in); }
  bool take(heldInput& in, std::optional<loopEnd>& end) override;
  void later(laterReply r) override;
  // The live console's buffer too: a line printed before the command went out (Ctrl+C's
  // "Pause requested") would otherwise show only once it has its result.
  void release() override {
    out_.release();
    out_.flush();
  }
  // Everything the person gives (a line, a key action, an interrupt, the end of the
  // input), wherever it is read (the loop, a command's wait, a prompt): its row of the key
  // table in the console's state, and what the row does. A line read without the live
  // console is stamped first with what showed when it was read. held, when given, is set
  // for what is to wait for a command's result (else it is handled as the state under the
  // command's).
  std::optional<loopEnd> dispatch(heldInput in, bool* held = nullptr);
  // A line without the live console's stamps gets them: the question and the confirmation
  // that showed as it was read.
  void stamp(heldInput& in);
  // What the loop took is no longer on its way from the reader; behind an interrupt still to
  // be taken, it waits for that one.
  void taken(heldInput& in, bool behindInterrupt);
  // Keeps what the loop took among what is held (behind an interrupt still to be taken, or
  // in order behind what waits already): it is no longer on its way from the reader.
  void keepTaken(heldInput in, bool behindInterrupt);
  // A line stamped with its question gets the asking of it it was typed at.
  void stampAsked(heldInput& in) const;
  // What the confirmation's rows do with what the person gave at it.
  void confirmationTakes(devcli::keyDoes does, const heldInput& in);
  // A line typed while a confirmation showed that is closed now.
  bool atClosedConfirmation(const devcli::typedLine& l) const;
  // A line typed at the confirmation an interrupt closed, before that interrupt.
  bool typedBeforeItsInterrupt(const devcli::typedLine& l) const;
  // What was typed before an interrupt and not handled yet, or before the person left:
  // true when it is not to be handled (a line says so, but after the person left).
  bool typedAhead(const heldInput& in);
  // Takes what was pressed before the detach and is still on its way, as held.
  void inFlight();
  // The lines held behind a wait that the loop's end leaves unsent, each said, and why.
  void unsent(std::string_view why = "the session ended first");

  // The stream's messages; a result ends the loop.
  std::optional<loopEnd> message(const sdk::AttachMessage& m);
  std::optional<loopEnd> ready(const sdk::AttachMessage& m);
  std::optional<loopEnd> event(const sdk::AttachMessage& m);
  std::optional<loopEnd> ended(const sdk::AttachMessage& m);
  void disconnectTimer();

  // The other sources.
  std::optional<loopEnd> detached();
  std::optional<loopEnd> interrupted();
  // A key action that came while a prompt waited and that its rows ignore: dropped, saying so.
  void ignoredAtPrompt(const devcli::keyAct& act);
  std::optional<loopEnd> finalError(const base::Error& err);
  void notice(std::string text);
  void update(workUpdate u);
  void tick() override;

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

  base::Context ctx_;
  base::Clock& clock_;
  attachIO& io_;
  loopHooks hooks_;
  std::string org_;
  bool all_ = false;
  bool verbose_ = false;  // the verbose flag given, which /history's replay keeps
  grantRequest request_;  // what /history opens its own attachment with
  sessionView view_;
  transcriptOut out_;
  renderer views_;
  devcli::Adapter adapter_;
  std::unique_ptr<sdk::sessionAttachment> a_;

  // The marker and the replay.
  std::optional<markerWriter> markerOut_;
  std::int64_t marker_ = 0;
  std::int64_t seen_ = 0;  // the last event handled, or the marker
  bool recapMode_ = false;
  bool recapShown_ = false;
  recap missed_;  // the events passed over in recap mode
  bool liveAtAttach_ = false;
  bool readied_ = false;  // the first ready's set-up ran
  std::int64_t lastAtReady_ = 0;
  bool staying_ = false;

  // The console's state, and the prompt's answer while one waits.
  consoleState state_;
  std::int64_t printedQuestion_ = 0;  // without the live console: the question printed last
  std::optional<answer> prompt_;
  bool promptDone_ = false;

  // The connection, the work and the live area.
  bool noticeShown_ = false;
  std::optional<base::timer> disconnectTimer_;
  std::string title_;
  std::vector<std::string> published_;
  std::string candidateLabel_;
  base::Time workingSince_;
  base::Time chatSince_;
  std::int64_t ticks_ = 0;
  std::vector<sdk::workSessionRef> followerRows_;
  std::vector<queuedGuide> queued_;

  // The person's side.
  std::optional<base::SteadyTime> lastInterrupt_;
  // The last confirmation an interrupt closed, and the order of what was pressed before that
  // interrupt: a line among them, typed at it, was its answer.
  std::uint64_t interruptedConfirmation_ = 0;
  std::uint64_t interruptedAfter_ = 0;
  std::uint64_t seenOrder_ = 0;    // the last line or key action the loop took, by its order
  std::uint64_t dispatching_ = 0;  // the order of what the person gave that is being handled

  // The pump's batches (set while the loop runs) and the handled ones going back to it, and
  // its final error.
  base::Chan<batch_t>* msgs_ = nullptr;
  base::Chan<batch_t>* spent_ = nullptr;
  base::Chan<base::Error>* finalErr_ = nullptr;
  bool streamOver_ = false;                                 // the pump's batches ended
  const base::Chan<base::SteadyTime>* tickChan_ = nullptr;  // the live area's clock, while the loop runs
  // A command's wait, with the inbox it shares with the loop.
  commandWait wait_;
  bool endingStep_ = false;       // the session's end is handled: commands take nothing more
  bool commandWaitNext_ = false;  // the next wait is a command's, which reads the keys itself
  bool attachmentEnded_ = false;  // a command failed with the close that ends the attachment
  // The commands sent during another's wait, each waiting on a task of its own.
  struct laterTask;
  std::vector<std::unique_ptr<laterTask>> laters_;
  size_t laterPending_ = 0;  // their outcomes not taken yet
  // The commands sent so far, and those whose answer may still come, with their number.
  struct sentCommand {
    std::string op;
    std::uint64_t n = 0;
  };
  std::uint64_t sentCount_ = 0;
  std::deque<sentCommand> unanswered_;
  std::optional<base::Chan<bool>> lastOut_;  // the last command sent: its sendTurn::out
  std::string waitingOp_;                    // the op of the command whose wait is under way
  std::size_t questionRefreshes_ = 0;        // the refreshes askedDuringWait sent, unanswered
  // Room for every outcome: a task that ended has always handed its outcome over.
  base::Chan<laterReply> later_{1024};
  base::Context laterCtx_ = base::Context::background();
  std::function<void()> stopLaters_;
};

}  // namespace vorn::session
