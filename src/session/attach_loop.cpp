#include "session/attach_loop.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/decimal.h"
#include "base/format.h"
#include "base/report.h"
#include "base/select.h"
#include "base/text.h"
#include "base/url.h"
#include "devcli/classify.h"
#include "devcli/hand_over.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/signals.h"
#include "session/commands.h"
#include "session/live_content.h"
#include "session/steer.h"
#include "workstate/state_text_next.h"
#include "workstate/workstate.h"

namespace vorn::session {

using namespace std::chrono_literals;

// ---- the attach console ----

attachIO::~attachIO() { close(); }

void attachIO::interrupt() {
  const devcli::richTerminal* keys = keys_.load();
  const std::uint64_t pressed = keys ? keys->pressed() : plainPressed_.load();
  std::lock_guard<std::mutex> lock(mu_);
  // Under the lock, so that a wait beginning after it sees it waiting (cutShort).
  switch (devcli::keyDoesIn(states_, devcli::keyKind::ctrlC)) {
    case devcli::keyDoes::confirmInterrupt:
      // The confirmation's answer, and nothing more: no wait is cut, nothing typed dropped.
      confirmInterruptAfter_ = pressed;
      sigc.offer(true);
      return;
    case devcli::keyDoes::interrupt:
    case devcli::keyDoes::interruptWait:
      // Pressed after the person left: the leaving cut every wait already, and no pause
      // is to go out after it. One pressed before goes out (attachLoop::interrupted).
      if (leaving_) return;
      break;
    default:
      return;
  }
  // What was typed ahead and not handled yet is not sent after the interrupt, whether a
  // wait was cut or the loop had not taken it yet. A pipe's or a file's lines are a
  // script's, not typed at the keys: they are taken in order after it.
  if (keys || consoleInput_) typedBefore_ = std::max(typedBefore_, pressed);
  // A decision's wait takes the first interrupt as its own: it ends, with what waits
  // inside it, and asks for no pause.
  for (size_t i = waits_.size(); i-- > 0;) {
    if (!waits_[i].keep) continue;
    if (waits_[i].spent) break;
    waits_[i].spent = true;
    for (size_t j = i; j < waits_.size(); j++) waits_[j].cancel();
    return;
  }
  // interruptWait: every wait under way ends at once.
  cutAllLocked();
  sigc.offer(true);
}

void attachIO::publish(devcli::keyStates states) {
  std::lock_guard<std::mutex> lock(mu_);
  states_ = states;
}

void attachIO::shown(std::optional<std::int64_t> question, std::uint64_t confirmation) {
  std::lock_guard<std::mutex> lock(mu_);
  if (question) showQuestionLocked(*question);
  shownConfirmation_ = confirmation;
}

devcli::typedLine attachIO::readLine(std::string text) {
  devcli::typedLine l{std::move(text), std::nullopt, std::nullopt};
  l.order = ++plainPressed_;
  if (consoleInput_) {
    std::lock_guard<std::mutex> lock(mu_);
    l.question = shownQuestion_;
    l.confirmation = shownConfirmation_;
    if (clock_) {
      l.readAt = clock_->now();
      // Read sooner after the question first showed than anyone reads one: typed ahead of it.
      l.tooSoon = shownQuestion_ != 0 && *l.readAt - shownSince_ < devcli::kReadingTime;
    }
  }
  return l;
}

void attachIO::keyCuts(const devcli::keyAct& act) {
  if (act.act == devcli::ActionVerbose ||
      devcli::keyDoesIn({devcli::keyState::command}, actKind(act.act)) != devcli::keyDoes::atOnce)
    return;
  std::lock_guard<std::mutex> lock(mu_);
  // A confirmation's prompt reads it.
  if (states_.has(devcli::keyState::confirmation)) return;
  // A request that begins before the loop took it ends at once too (cutShort).
  cutPressed_ = std::max(cutPressed_, act.order);
  for (size_t i = waits_.size(); i-- > 0 && waits_[i].byKeys;) waits_[i].cancel();
}

devcli::keyQueues attachIO::keyQueues() {
  devcli::keyQueues q;
  q.line = [this](devcli::typedLine l) { return !lines.send(inputCtx_, std::move(l)); };
  q.interrupt = [this] { interrupt(); };
  q.action = [this](devcli::keyAct a) { return !acts.send(inputCtx_, std::move(a)); };
  // As it is read: a line before it that waits for the loop does not hold it up.
  q.pressed = [this](const devcli::keyAct& a) { keyCuts(a); };
  q.closeLines = [this] { endInput(false); };
  q.leave = [this] { leave(); };
  q.detach = [this] { endInput(true); };
  return q;
}

void attachIO::leave() {
  std::lock_guard<std::mutex> lock(mu_);
  leaving_ = true;
  cutAllLocked();
}

void attachIO::endInput(bool person) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (person) leaving_ = true;
  }
  lines.close();
  std::lock_guard<std::mutex> lock(mu_);
  // detachWait: the waits under way end at once, so that the loop sees the end; detach
  // (nothing waits, or a confirmation takes it as the input's end) cuts them as well.
  switch (devcli::keyDoesIn(states_, devcli::keyKind::ctrlD)) {
    case devcli::keyDoes::detach:
    case devcli::keyDoes::detachWait:
      cutAllLocked();
      break;
    default:
      break;
  }
}

std::uint64_t attachIO::typedBefore() {
  std::lock_guard<std::mutex> lock(mu_);
  return typedBefore_;
}

bool attachIO::leaving() {
  std::lock_guard<std::mutex> lock(mu_);
  return leaving_;
}

void attachIO::close() {
  std::call_once(closeOnce_, [this] {
    platform::setInterruptListener(nullptr);
    if (rt) rt->restore();
    if (stopInput_) stopInput_();
    if (wake_) wake_->wake();
    if (input_.joinable()) input_.join();
    lines.close();
  });
}

void attachIO::readLines(base::Reader& in, base::Writer& err) {
  // The lines wait for the loop in a hand-over of their own, so that the end of input is
  // seen while the loop is busy.
  std::function<bool(devcli::typedLine)> take = [this](devcli::typedLine l) {
    return !lines.send(inputCtx_, std::move(l));
  };
  std::function<bool(devcli::keyAct)> noActs = [](devcli::keyAct) { return true; };
  devcli::lineHandOver handOver(take, noActs);
  auto give = [&](std::string& l) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    return handOver.give({readLine(std::move(l)), {}});
  };
  auto tooLong = [&] { (void)base::reportError(err, base::Error("line too long; it was not sent")); };
  const int fd = in.fd();
  std::string pending;
  bool skipping = false;  // the rest of a line too long to send
  bool woken = false;
  char chunk[16384];
  for (;;) {
    if (fd >= 0 && wake_ && wake_->fd() >= 0) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {wake_->fd(), POLLIN, 0}};
      int r = poll(fds, 2, -1);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 || fds[1].revents) {
        woken = true;
        break;
      }
    }
    auto n = in.read(chunk, sizeof chunk);
    if (!n.ok() || *n == 0) break;
    std::string_view data(chunk, *n);
    while (!data.empty()) {
      size_t nl = data.find('\n');
      if (nl == std::string_view::npos) {
        if (!skipping) pending.append(data);
        if (pending.size() >= kMaxLine) {
          tooLong();
          pending.clear();
          skipping = true;
        }
        break;
      }
      if (skipping) {
        skipping = false;
      } else {
        pending.append(data.substr(0, nl));
        if (pending.size() + 1 > kMaxLine) {
          tooLong();
        } else if (!give(pending)) {
          return lines.close();
        }
      }
      pending.clear();
      data.remove_prefix(nl + 1);
    }
  }
  if (woken) return lines.close();
  // Ctrl+D at a console is the person leaving: what was typed before it and not taken yet
  // is not sent after it, and goes to the loop to be said so, as the live console's does.
  // A pipe's or a file's lines are all read, in order.
  if (fd >= 0 && platform::isConsole(fd)) {
    leave();
    handOver.drain();
    return endInput(true);
  }
  if (!skipping && !pending.empty()) give(pending);
  handOver.drain();
  lines.close();
}

std::unique_ptr<attachIO> openAttachIO(base::Reader& in, base::Writer& out, base::Writer& err, bool plain,
                                       const base::Env& env, base::Clock& clock) {
  std::unique_ptr<attachIO> io(new attachIO());
  auto [ictx, stop] = base::withCancel(base::Context::background());
  io->inputCtx_ = ictx;
  if (auto dir = platform::userConfigDir(env); dir.ok()) io->configDir = std::move(dir).value();
  io->stopInput_ = stop;
  attachIO* self = io.get();
  io->rt = devcli::openRich(in, out, plain, env, clock);
  // Only once rt is set: the signal thread's interrupt reads it, and the listener's lock is
  // what hands it over.
  platform::setInterruptListener([self] { self->interrupt(); });
  if (io->rt) {
    io->keys_.store(io->rt.get());
    io->rt->SetCommands(slashCommands());
    io->out = io->err = io->rt.get();
    io->input_ = std::thread([self, &in, q = io->keyQueues()] { self->rt->readKeys(in, q); });
  } else {
    io->out = &out;
    io->err = &err;
    io->consoleInput_ = in.fd() >= 0 && platform::isConsole(in.fd());
    io->clock_ = &clock;
    io->wake_.emplace();
    io->input_ = std::thread([self, &in, &err] { self->readLines(in, err); });
  }
  return io;
}

std::unique_ptr<attachIO> openFedAttachIO(std::unique_ptr<devcli::richTerminal> rt, base::Writer& out,
                                          base::Writer& err, bool consoleInput, base::Clock* clock) {
  std::unique_ptr<attachIO> io(new attachIO());
  io->consoleInput_ = consoleInput && !rt;
  io->clock_ = clock;
  io->rt = std::move(rt);
  if (io->rt) {
    io->keys_.store(io->rt.get());
    io->rt->SetCommands(slashCommands());
    io->out = io->err = io->rt.get();
  } else {
    io->out = &out;
    io->err = &err;
  }
  return io;
}

// ---- the marker ----

std::string lastSeqFile(std::string_view configDir, std::string_view org, std::int64_t session) {
  if (configDir.empty()) return "";
  std::string name;
  for (unsigned char ch : org) {
    if (ch == '%' || ch == '/' || ch == '\\' || ch < 0x20 || ch == 0x7f) {
      name += base::format("%%%02X", static_cast<int>(ch));
    } else {
      name += static_cast<char>(ch);
    }
  }
  return base::format("%s/vorn/sessions/%s-%d", configDir, name, session);
}

namespace {

std::int64_t readMarker(const std::string& path) {
  if (path.empty()) return 0;
  auto text = platform::readFile(path, 64);
  if (!text.ok()) return 0;
  auto n = base::parseDecimal(base::trimSpace(*text));
  return n && *n > 0 ? *n : 0;
}

struct workTitle {
  std::string Title;
};
VORN_JSON(workTitle, (Title, "title"))

}  // namespace

void attachLoop::saveMarker() {
  if (markerOut_) markerOut_->save(seen_);
}

// ---- the loop ----

// A task of the loop's: told to stop and joined on every way out, so that no way out leaves
// it running.
class attachLoop::task {
 public:
  task() = default;
  task(const task&) = delete;
  task& operator=(const task&) = delete;
  ~task() { end(); }
  template <class F>
  void start(std::function<void()> stop, F&& body) {
    stop_ = std::move(stop);
    thread_ = std::thread(std::forward<F>(body));
  }
  void end() {
    if (stop_) stop_();
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::function<void()> stop_;
  std::thread thread_;
};

// A command sent during another's wait, waiting for its outcome.
struct attachLoop::laterTask {
  task run;
  std::atomic<bool> done{false};
};

attachLoop::~attachLoop() = default;

// What the loop waits on besides the console, and the tasks that feed it.
struct attachLoop::sources {
  // The pump's batches, and the handled ones going back to it.
  base::Chan<batch_t> msgs{2};
  base::Chan<batch_t> spent{4};
  base::Chan<base::Error> finalErr{1};
  base::Chan<std::string> notices{8};
  base::Chan<workUpdate> updates{1};
  std::shared_ptr<base::Ticker> ticker;
  task pump;
  task follower;
};

attachLoop::attachLoop(const base::Context& ctx, const api::client& c, std::string org, std::int64_t followed,
                       bool all, bool verbose, const grantGetter& getGrant, attachIO& io, loopHooks hooks)
    : ctx_(ctx),
      clock_(ctx.clock()),
      io_(io),
      hooks_(std::move(hooks)),
      org_(std::move(org)),
      all_(all),
      verbose_(verbose),
      view_(c, followed, getGrant),
      out_(io.rt.get(), io.out, io.err, clock_, verbose),
      state_(clock_),
      wait_(*this, clock_) {
  auto [lctx, stop] = base::withCancel(ctx_);
  laterCtx_ = lctx;
  stopLaters_ = stop;
  wait_.inbox().recycle = [this](batch_t b) {
    if (spent_) spent_->offer(std::move(b));
  };
  views_.out = &out_.out();
  views_.width = rich() ? io.rt->Width() : 0;
  if (!rich()) {
    views_.printed = [this](std::int64_t question) {
      printedQuestion_ = question;
      io_.shown(question);
    };
  }
}

void attachLoop::wait(waitKind kind, const std::function<void(const base::Context&)>& f) {
  out_.release();
  auto run = [&](const base::Context& ctx) {
    f(ctx);
    return true;
  };
  // A command's own wait reads the keys itself.
  const bool byKeys = !std::exchange(commandWaitNext_, false);
  switch (kind) {
    case waitKind::bounded:
      (void)io_.bounded(ctx_, run, byKeys);
      return;
    case waitKind::interruptible:
      (void)io_.interruptible(ctx_, run, byKeys);
      return;
    case waitKind::decided: {
      // The interrupt that ends a decision counts as the first of two that detach.
      bool spent = false;
      (void)io_.decided(ctx_, spent, run);
      if (spent) lastInterrupt_ = clock_.now();
      return;
    }
  }
}

int attachLoop::height() const { return rich() ? io_.rt->height() : 0; }

std::optional<std::int64_t> attachLoop::shownQuestion() const {
  if (rich() || state_.question() == 0) return state_.question();
  if (state_.question() == printedQuestion_) return printedQuestion_;
  return std::nullopt;
}

void attachLoop::publish() {
  const devcli::keyStates keys = keyStates();
  io_.publish(keys);
  io_.shown(shownQuestion(), state_.confirmation());
  if (!rich()) return;
  io_.rt->SetMore(keys.has(devcli::keyState::page));
  io_.rt->SetConfirming(keys.has(devcli::keyState::confirmation), state_.confirmation());
}

devcli::keyStates attachLoop::keyStates() {
  const sdk::HumanRequest* q = sdk::openRequest(view_.session());
  state_.questionOpen(q);
  if (auto shown = shownQuestion()) io_.shown(*shown);
  return state_.keys();
}

attachLoop::answer attachLoop::nextAnswer() {
  const std::uint64_t opener = dispatching_;
  prompt_.emplace();
  promptDone_ = false;
  bool acts = true;
  auto batches = [&] { return msgs_ && !streamOver_; };
  auto interrupt = [&] {
    heldInput in;
    in.what = heldInput::other::interrupt;
    (void)dispatch(std::move(in));
  };
  // An interrupt overtakes the reader's hand-over: one not taken yet that was pressed before
  // what the select picked closes the confirmation first, and what came after it waits for
  // the loop, as one typed after the answer does.
  auto person = [&](heldInput in) {
    bool s;
    if (in.order() != 0 && in.order() > io_.confirmInterruptAfter() &&
        io_.sigc.tryRecv(s) == base::Chan<bool>::Poll::Value) {
      interrupt();
      if (promptDone_) return keepTaken(std::move(in), true);
    }
    (void)dispatch(std::move(in));
  };
  while (!promptDone_) {
    // What was held behind a command's wait after the line that asks came before what the
    // reader hands over now: a script's "y" after it is this confirmation's answer (one
    // typed ahead at a terminal is refused by its stamp). What was held before that line
    // (a confirmation opened inside the wait) waits on for the loop.
    if (auto in = wait_.takeHeldAfter(opener)) {
      person(std::move(*in));
      continue;
    }
    base::Select sel;
    sel.recv(io_.lines, [&](std::optional<devcli::typedLine> l) {
      heldInput in;
      if (l) {
        in.line = std::move(*l);
      } else {
        in.what = heldInput::other::end;
      }
      person(std::move(in));
    });
    sel.recv(io_.sigc, [&](std::optional<bool>) { interrupt(); });
    if (acts) {
      sel.recv(io_.acts, [&](std::optional<devcli::keyAct> k) {
        acts = k.has_value();
        if (k) person({std::nullopt, std::move(*k)});
      });
    }
    // The session's end, or the attachment's, closes the confirmation: what it would send
    // would go to a session that is over. Its messages are handled once it closed.
    if (batches()) {
      sel.recv(*msgs_, [&](std::optional<batch_t> b) {
        if (!b) {
          streamOver_ = true;
          return;
        }
        auto& inbox = wait_.inbox();
        inbox.take(std::move(*b));
        if (!inbox.holds(sdk::kEndedMessage)) return;
        print("\n");
        line("Vorn> The session ended: that's a no, and it was not sent.");
        prompt_->ended = prompt_->said = promptDone_ = true;
      });
    }
    if (finalErr_) {
      sel.recv(*finalErr_, [&](std::optional<base::Error> e) {
        if (e) (void)finalErr_->offer(std::move(*e));  // for the loop, once the prompt closed
        print("\n");
        line("Vorn> The connection to the session ended: that's a no, and it was not sent.");
        prompt_->ended = prompt_->said = promptDone_ = true;
      });
    }
    if (tickChan_) sel.recv(*tickChan_, [&](std::optional<base::SteadyTime>) { tick(); });
    if (sel.wait(ctx_)) prompt_->ended = promptDone_ = true;
  }
  // The keys pressed before the answer are the prompt's too, whichever the loop saw first:
  // none of them acts once it is answered, and an Esc among them makes the answer a no.
  devcli::keyAct k;
  while (io_.acts.tryRecv(k) == base::Chan<devcli::keyAct>::Poll::Value) (void)dispatch({std::nullopt, k});
  answer a = std::move(*prompt_);
  prompt_.reset();
  if (a.interrupted) lastInterrupt_ = clock_.now();
  return a;
}

attachLoop::answer attachLoop::ask(std::string_view question) {
  // The confirmation owns every key: no digit, arrow or Enter picks the agent's option,
  // and an Enter on the empty line is submitted as its no; a line begun before it showed is
  // its no, said.
  state_.openConfirmation(dispatching_);
  // An interrupt from now on is its no: one pressed as it is drawn cuts no wait under it.
  io_.publish(keyStates());
  print(question);
  // Shown now, though a batch's output is held (a confirmation opened from a message's wait):
  // the person answers what they can see.
  release();
  // Keys read from the moment it is drawn on are typed at it (those read before were not).
  publish();
  answer a = nextAnswer();
  if (a.interrupted) {
    interruptedConfirmation_ = state_.confirmation();
    interruptedAfter_ = io_.confirmInterruptAfter();
  }
  state_.closeConfirmation(promptClosing(a), io_.pressedSoFar());
  publish();
  // An interrupt the confirmation did not take (one after the one that closed it) was
  // looked up while it showed: it reaches the loop now, whatever waits under it.
  if (io_.sigc.size() > 0) io_.cutAll();
  return a;
}

std::optional<attachLoop::promptClosed> attachLoop::justAnswered() {
  (void)keyStates();  // the question open now
  return promptJustClosed(state_);
}

consoleState::closedBy promptClosing(const loopControl::answer& a) {
  using closedBy = consoleState::closedBy;
  // One the session's end closed was a no as one typed is: a lone y after it was meant for it
  // (the console may stay, to chat).
  return a.early || a.said                        ? closedBy::answered
         : a.ended || (!a.line && !a.interrupted) ? closedBy::ended
         : a.interrupted                          ? closedBy::interrupted
                                                  : closedBy::answered;
}

std::optional<loopControl::promptClosed> promptJustClosed(const consoleState& state) {
  switch (state.justAnswered().value_or(consoleState::closedBy::ended)) {
    case consoleState::closedBy::answered:
      return loopControl::promptClosed::answered;
    case consoleState::closedBy::interrupted:
      return loopControl::promptClosed::interrupted;
    case consoleState::closedBy::ended:
      break;
  }
  return std::nullopt;
}

void attachLoop::ignoredAtPrompt(const devcli::keyAct& act) {
  std::string text = "Vorn> Not followed: chosen while a question was open.";
  for (const keyHelpRow& k : keyHelpRows()) {
    if (k.act == devcli::ActionNone || k.act != act.act) continue;
    text = base::format("Vorn> %s ignored: pressed while a question was open.", k.keys);
  }
  line(text);
  flush();
}

void attachLoop::confirmationTakes(devcli::keyDoes does, const heldInput& in) {
  answer& a = *prompt_;
  // After the answer only an Esc among the keys pressed before it counts: it makes it a no.
  if (promptDone_) {
    if (does == devcli::keyDoes::confirmNo && !in.line && !a.ended && !a.interrupted) {
      a.line = "";
      a.escaped = true;
    } else if (does == devcli::keyDoes::ignored && !in.line) {
      ignoredAtPrompt(in.act);
    }
    return;
  }
  // A line begun before the confirmation showed (typed ahead of it, or read before it was
  // drawn) is not its answer: it is its no, said.
  if (in.line && in.line->confirmation != state_.confirmation()) {
    print("\n");
    line("Vorn> Typed before the question showed: that's a no, and nothing was sent.");
    // A no like any other: a lone y or n typed just after it was meant for it too.
    a.ended = a.early = promptDone_ = true;
    return;
  }
  switch (does) {
    case devcli::keyDoes::confirmAnswer:
      a.line = in.line->text;
      promptDone_ = true;
      return;
    case devcli::keyDoes::confirmNo:
      if (in.line) {
        a.line = in.line->text;
      } else {
        a.line = "";
        a.escaped = true;
      }
      promptDone_ = true;
      return;
    case devcli::keyDoes::confirmInterrupt:
      a.interrupted = promptDone_ = true;
      return;
    case devcli::keyDoes::detach:
      // No answer: the loop sees the input's end again, and detaches.
      promptDone_ = true;
      return;
    case devcli::keyDoes::ignored:
      if (!in.line) ignoredAtPrompt(in.act);
      return;
    default:
      return;
  }
}

void attachLoop::liveRefresh() {
  (void)keyStates();  // the question open now
  flush();
  if (!rich()) return;
  int width = io_.rt->Width();
  out_.printer().width = width;
  views_.width = width;
  liveInput in;
  in.session = view_.session();
  in.run = view_.currentRun();
  in.mayAct = view_.mayAct();
  in.disconnected = state_.connection() != consoleState::link::up;
  for (const auto& q : queued_) in.queued.push_back(q.item.Text);
  in.tools = out_.printer().pendingSummary();
  in.workingSince = workingSince_;
  in.chatSince = chatSince_;
  in.ticks = ticks_;
  auto g = grant();
  if (g) in.key = g->Key;
  in.candidate = candidateLabel_;
  in.followerRows = followerRows_;
  in.followed = view_.followed();
  in.state = view_.workState();
  in.role = view_.role();
  in.now = base::timeOf(clock_);
  io_.rt->SetLive(buildLive(in));
}

void attachLoop::statusRefresh() {
  // Asked for by an event handled while a command waits: once that command has its result,
  // whatever the command (a status command's result may predate the event).
  if (wait_.active()) {
    wait_.refreshDue();
    return;
  }
  sdk::Command cmd;
  cmd.Op = "status";
  auto r = command(cmd);
  if (r.ok()) takeStatus(*r);
}

void attachLoop::takeStatus(const base::JsonRaw& result) {
  sdk::Session s;
  if (base::jsonDecode(result.text(), s)) return;
  view_.setSession(std::move(s));
  (void)keyStates();  // the question it shows open, or not
}

void attachLoop::printQuestions() {
  // Once: a view that printed them since they were due (/status) printed them already.
  const sdk::HumanRequest* q = sdk::openRequest(view_.session());
  if (q && views_.printedQuestion == q->ID) return;
  out_.printer().Flush();
  views_.questions(view_.session(), view_.workState(), view_.role());
}

void attachLoop::deferred() {
  const auto due = wait_.takeDue();
  if (due.refresh) statusRefresh();
  if (due.questions) printQuestions();
  liveRefresh();
}

void attachLoop::commandError(const base::Error& e) {
  // Its outcome is said when it comes.
  if (e.is<commandLater>()) return;
  // What the person gave just before Ctrl+D, taken as they left.
  if (e.is<personLeft>()) {
    say(base::cls::warning, "Not sent: you detached first.");
    return;
  }
  // Out of time after it went out, a command sent during another's wait too: the server may
  // have it, whatever the connection did.
  if (e.is<sdk::Unanswered>() && e.is<base::DeadlineExceeded>()) {
    say(base::cls::warning, kStalled);
    return;
  }
  if (const auto* c = e.as<commandCutOff>()) {
    if (c->streamEnded) {
      say(base::cls::warning, c->sent ? "Maybe sent: the connection ended before Vorn answered. Attach "
                                        "again and look at the transcript before you send it again."
                                      : "Not sent: the connection ended.");
    } else {
      say(base::cls::warning, c->sent ? "Maybe sent: the session ended before Vorn answered. Look at the "
                                        "transcript before you send it again."
                                      : "Not sent: the session ended.");
    }
    return;
  }
  // Cut short by an interrupt, or by the person's leaving, after it went out (not by the
  // loop's end): it may have reached the agent.
  if (e.is<sdk::Unanswered>() && e.is<base::Cancelled>() && !ctx_.done()) {
    say(base::cls::warning,
        "Maybe sent: you stopped waiting for Vorn's answer after it went out. Look at the transcript before "
        "you send it again.");
    return;
  }
  out_.commandError(e);
}

void attachLoop::requestError(const base::Error& e) { out_.requestError(e); }

void attachLoop::rolePick() {
  view_.pickRole();
  out_.printer().quiet = view_.role() == sdk::kDesigner;
  if (rich()) io_.rt->SetCommands(menuFor(view_.role()));
}

base::Result<base::JsonRaw> attachLoop::command(sdk::Command cmd) { return commandAs(std::move(cmd), false); }

base::Result<base::JsonRaw> attachLoop::commandAs(sdk::Command cmd, bool beforeLeaving) {
  // The person left with Ctrl+D: what a step still asks for (a refresh put off by a wait, a
  // confirmation's own) would go out after it and hold the leaving up while it waits.
  if (io_.leaving()) {
    if (!beforeLeaving) return base::Error::with(personLeft{}, "the person left");
    return sendUnwaited(cmd);
  }
  if (cmd.Op != "status" && view_.usedRun() != 0) cmd.Run = view_.usedRun();
  // A command inside another's wait goes out at once and is not waited for: no wait nests
  // in another, so the keys, the stream and the session's end are taken as they come.
  if (wait_.active()) return sendLater(std::move(cmd));
  // One in the step of the session's end takes nothing from the stream (nothing after the
  // end is handled).
  struct waiting {
    attachLoop& loop;
    explicit waiting(attachLoop& l) : loop(l) {
      loop.state_.commandWaits();
      loop.publish();
    }
    ~waiting() {
      loop.state_.commandDone();
      loop.publish();
    }
  } on{*this};
  commandWaitNext_ = true;
  sendTurn turn = nextTurn();
  if (endingStep_ || !msgs_)
    return bounded([&](const base::Context& wctx) {
      // With a place, an answer that comes after the bound is queued as a late reply.
      sdk::commandPlace place;
      return turn.send(*a_, wctx, cmd, &place);
    });
  const std::uint64_t n = numberSent(cmd.Op);
  waitingOp_ = cmd.Op;
  auto r = interruptible([&](const base::Context& ictx) {
    return wait_.run(ictx, [&](const base::Context& sctx, sdk::commandPlace* place) {
      return turn.send(*a_, sctx, cmd, place);
    });
  });
  waitingOp_.clear();
  // A close that ends the attachment can fail a command before its final error reaches the
  // loop: what is held meanwhile would go to an attachment that is over.
  if (!r.ok())
    if (const auto* c = r.error().as<sdk::CloseError>(); c && c->endsAttachment()) attachmentEnded_ = true;
  // Its answer may still come, as a late reply.
  if (!r.ok() && (r.error().is<commandStalled>() || r.error().is<sdk::Unanswered>()))
    unanswered_.push_back({cmd.Op, n});
  // Its refusal, said after another command went out meanwhile, names what it refuses (as a
  // late one does): read alone, it would seem the later one's.
  if (!r.ok() && n < sentCount_ && r.error().is<sdk::Error>()) aboutEarlier(cmd.Op);
  return r;
}

void attachLoop::lateOutcome(const std::string& op, const base::Result<base::JsonRaw>& r) {
  auto it =
      std::find_if(unanswered_.begin(), unanswered_.end(), [&](const sentCommand& c) { return c.op == op; });
  std::uint64_t n = sentCount_;
  if (it != unanswered_.end()) {
    n = it->n;
    unanswered_.erase(it);
  }
  const bool forQuestions = op == "status" && questionRefreshes_ > 0;
  if (forQuestions) --questionRefreshes_;
  if (r.ok()) {
    if (forQuestions) return questionsNow(*r);
    return showResult(*this, op, *r);
  }
  // Still unanswered at its bound: a late reply may follow.
  if (r.error().is<sdk::Unanswered>()) unanswered_.push_back({op, n});
  // What it stood for is due again, for once the wait ends.
  if (forQuestions && wait_.active()) {
    wait_.refreshDue();
    if (!rich()) wait_.questionsDue();
  }
  // A status refresh that fails changes nothing and is not reported, late or not.
  if (op == "status") return;
  if (n < sentCount_) aboutEarlier(op);
  commandError(r.error());
}

void attachLoop::aboutEarlier(std::string_view op) {
  static const std::pair<std::string_view, std::string_view> names[] = {
      {"guide", "guidance"},      {"chat", "chat message"},        {"answer", "answer"},
      {"take_over", "take-over"}, {"return_control", "hand-back"}, {"pause", "pause"},
      {"resume", "resume"},       {"emergency_stop", "stop"},      {"cancel", "cancel"},
  };
  std::string_view name = op;
  for (const auto& [o, said] : names)
    if (o == op) name = said;
  out_.printer().Flush();
  line(base::format("Vorn> About your earlier %s:", name));
}

void attachLoop::askedDuringWait() {
  // A status command's own result gives the question, printed after it without the live
  // console.
  if (waitingOp_ == "status") {
    if (!rich()) wait_.questionsDue();
    return;
  }
  ++questionRefreshes_;
  sdk::Command cmd;
  cmd.Op = "status";
  (void)sendLater(std::move(cmd));
  // Not a second refresh once the wait ends: the session would be asked for one more time
  // than the events call for.
  wait_.dueSent();
}

void attachLoop::questionsNow(const base::JsonRaw& result) {
  takeStatus(result);
  // The live console shows it in its area (the refresh after this draws it).
  if (!rich() && sdk::openRequest(view_.session())) printQuestions();
}

base::Result<base::JsonRaw> attachLoop::sendUnwaited(const sdk::Command& cmd) {
  auto [ctx, cancel] = base::withCancel(ctx_);
  cancel();
  sdk::commandPlace place;
  return nextTurn().send(*a_, ctx, cmd, &place);
}

attachLoop::sendTurn attachLoop::nextTurn() {
  sendTurn t;
  t.after = std::exchange(lastOut_, t.out);
  return t;
}

base::Result<base::JsonRaw> attachLoop::sendTurn::send(sdk::sessionAttachment& a, const base::Context& ctx,
                                                       const sdk::Command& cmd,
                                                       sdk::commandPlace* place) const {
  // Bounded by the command's own wait: one that never went out before it holds it no longer.
  if (after) (void)after->recv(ctx);
  place->wentOut = [gone = out] { gone.close(); };
  auto r = a.Command(ctx, cmd, place);
  out.close();
  return r;
}

base::Result<base::JsonRaw> attachLoop::sendLater(sdk::Command cmd) {
  // Those done are joined as another goes: a session sends few while others wait.
  std::erase_if(laters_, [](const std::unique_ptr<laterTask>& t) {
    if (!t->done.load()) return false;
    t->run.end();
    return true;
  });
  unanswered_.push_back({cmd.Op, numberSent(cmd.Op)});
  ++laterPending_;
  auto [lctx, cancel] = base::withTimeout(laterCtx_, kServerWait);
  auto t = std::make_unique<laterTask>();
  laterTask* self = t.get();
  t->run.start(cancel, [this, self, cmd = std::move(cmd), lctx = lctx, turn = nextTurn()] {
    laterReply r;
    r.op = cmd.Op;
    // An answer that comes after its wait ended, at its bound or cut short, is queued as a
    // late reply.
    sdk::commandPlace place;
    place.bound.store(true);
    r.result = turn.send(*a_, lctx, cmd, &place);
    (void)later_.send(laterCtx_, std::move(r));
    self->done.store(true);
  });
  laters_.push_back(std::move(t));
  return base::Error::with(commandLater{}, "its outcome shows when it comes");
}

void attachLoop::later(laterReply r) {
  if (laterPending_ > 0) --laterPending_;
  out_.printer().Flush();
  lateOutcome(r.op, r.result);
  liveRefresh();
}

void attachLoop::joinLaters() {
  for (auto& t : laters_) t->run.end();
  laters_.clear();
}

void attachLoop::cutLaters() {
  joinLaters();
  arrivedLaters();
}

void attachLoop::laterCutOff(bool streamEnded) {
  // Their outcomes that came are shown as they are; those cut short now may have reached the
  // session, as the wait the end cut off may have.
  joinLaters();
  laterReply r;
  while (later_.tryRecv(r) == base::Chan<laterReply>::Poll::Value) {
    if (!r.result.ok() && r.result.error().is<sdk::Unanswered>() && r.result.error().is<base::Cancelled>())
      r.result = base::Error::with(
          commandCutOff{true, streamEnded},
          streamEnded ? "the stream ended before the result" : "the session ended before the result");
    later(std::move(r));
  }
}

void attachLoop::arrivedLaters() {
  laterReply r;
  while (later_.tryRecv(r) == base::Chan<laterReply>::Poll::Value) later(std::move(r));
}

void attachLoop::endLaters() {
  stopLaters_();
  joinLaters();
}

std::optional<loopEnd> attachLoop::drainInbox() {
  auto& inbox = wait_.inbox();
  while (!inbox.empty())
    if (auto end = message(inbox.pop())) return end;
  return std::nullopt;
}

void attachLoop::taken(heldInput& in, bool behindInterrupt) {
  seenOrder_ = std::max(seenOrder_, in.order());  // no longer on its way
  in.behindInterrupt = behindInterrupt;
}

void attachLoop::keepTaken(heldInput in, bool behindInterrupt) {
  taken(in, behindInterrupt);
  wait_.keep(std::move(in));
}

bool attachLoop::take(heldInput& in, std::optional<loopEnd>& end) {
  stampAsked(in);  // held, it is judged later against the asking it was typed at
  // Judged as the state is now; one held is judged again when the loop takes it, a script's
  // line by what shows then (it carries no stamp of its own). An interrupt not taken yet was
  // pressed before it (it overtakes the reader's hand-over) and cut this wait short: what
  // came after it waits for the loop's turn, which takes the interrupt first.
  if (io_.sigc.size() > 0 && in.what == heldInput::other::none) {
    taken(in, true);
    return false;
  }
  bool held = false;
  end = dispatch(in, &held);
  return !held;
}

namespace {
// What waits behind a question's own refresh: a script's line (it carries no question), a
// terminal's typed at a question, and a script's end after its lines.
bool byTheQuestion(const heldInput& in) {
  return in.line ? in.line->question.value_or(-1) != 0 : in.what == heldInput::other::end;
}

bool lineAtConfirmation(devcli::keyKind k) {
  using devcli::keyKind;
  return k == keyKind::text || k == keyKind::slashLine || k == keyKind::stopLine || k == keyKind::quitWord ||
         k == keyKind::answerWord;
}
}  // namespace

void attachLoop::stampAsked(heldInput& in) const {
  if (in.line && in.line->asked == 0 && in.line->question.value_or(0) != 0)
    in.line->asked = state_.timesAsked(*in.line->question);
}

void attachLoop::stamp(heldInput& in) {
  stampAsked(in);
  if (in.line) {
    // Without the live console a line is judged by what showed when it was read.
    devcli::typedLine& l = *in.line;
    if (!l.question) {
      const sdk::HumanRequest* q = sdk::openRequest(view_.session());
      l.question = q ? q->ID : 0;
    }
    if (!l.confirmation) l.confirmation = state_.confirmation();
    l.text = std::string(base::trimSpace(l.text));
  }
}

std::optional<loopEnd> attachLoop::dispatch(heldInput in, bool* held) {
  using devcli::keyDoes;
  using devcli::keyState;
  stamp(in);
  seenOrder_ = std::max(seenOrder_, in.order());
  io_.seen(seenOrder_);
  // What it opens (a confirmation) knows what opened it; a prompt's own input comes inside.
  struct opener {
    std::uint64_t& at;
    std::uint64_t was;
    ~opener() { at = was; }
  } by{dispatching_, std::exchange(dispatching_, in.order())};
  // The person left: nothing typed before it is handled, a confirmation's answer neither;
  // a line says so. The end itself, and an interrupt, still come.
  if (in.what == heldInput::other::none && io_.leaving()) {
    (void)typedAhead(in);
    return std::nullopt;
  }
  // A key pressed while a confirmation showed that is closed now was that one's: it acts no
  // more than one the prompt took before it closed.
  if (!in.line && in.what == heldInput::other::none && in.act.confirmation != 0 &&
      in.act.confirmation != state_.confirmation()) {
    ignoredAtPrompt(in.act);
    return std::nullopt;
  }
  const devcli::keyKind kind = inputKind(in);
  // A line typed on a terminal meets the window after a confirmation as it was when typed;
  // one typed while a confirmation showed, which a line before it answered, was meant for
  // that one too (however long it had shown).
  devcli::keyStates states = keyStates();
  if (in.line && in.line->readAt)
    states.set(keyState::answered,
               state_.justAnswered(in.line->readAt, in.line->question, in.line->order).has_value() ||
                   atClosedConfirmation(*in.line));
  keyDoes does = devcli::keyDoesIn(states, kind);
  // A line typed at a confirmation before the interrupt that closed it was that one's answer,
  // though the interrupt reached the loop first: neither guidance nor a command.
  if (!prompt_ && in.line && typedBeforeItsInterrupt(*in.line) && lineAtConfirmation(kind))
    does = keyDoes::heldBack;
  // A script's line takes its turn: only a person's key, which cannot wait, overtakes a wait.
  if (does == keyDoes::atOnce && in.line && !in.line->readAt) does = keyDoes::afterResult;
  switch (does) {
    case keyDoes::afterResult:
      if (held) {
        *held = true;
        return std::nullopt;
      }
      [[fallthrough]];
    case keyDoes::atOnce:
    case keyDoes::interruptWait:
    case keyDoes::detachWait:
      // Acts at once, as in the state under the command's.
      does = devcli::keyDoesIn(states.set(keyState::command, false), kind);
      break;
    default:
      break;
  }
  switch (does) {
    case keyDoes::confirmAnswer:
    case keyDoes::confirmNo:
    case keyDoes::confirmInterrupt:
    case keyDoes::ignored:
      if (prompt_) confirmationTakes(does, in);
      return std::nullopt;
    case keyDoes::detach:
      if (prompt_) {
        confirmationTakes(does, in);
        return std::nullopt;
      }
      return detached();
    case keyDoes::interrupt:
      return interrupted();
    default:
      break;
  }
  if (prompt_) {
    confirmationTakes(does, in);
    return std::nullopt;
  }
  if (typedAhead(in)) return std::nullopt;
  if (!hooks_.steer) return std::nullopt;
  switch (does) {
    case keyDoes::nothing:
      // But an option picked from a question that closed since: the steering says so.
      if (!in.line || !in.line->picked) return std::nullopt;
      break;
    case keyDoes::pause:
    case keyDoes::act:
    case keyDoes::keysHelp:
      if (!in.line) return hooks_.steer->key(*this, in.act);
      break;
    default:
      break;
  }
  if (in.line) return hooks_.steer->does(*this, does, *in.line);
  return hooks_.steer->key(*this, in.act);
}

bool attachLoop::atClosedConfirmation(const devcli::typedLine& l) const {
  return l.confirmation.value_or(0) != 0 && *l.confirmation != state_.confirmation();
}

bool attachLoop::typedBeforeItsInterrupt(const devcli::typedLine& l) const {
  return interruptedConfirmation_ != 0 && l.confirmation.value_or(0) == interruptedConfirmation_ &&
         l.order != 0 && l.order <= interruptedAfter_;
}

bool attachLoop::typedAhead(const heldInput& in) {
  if (io_.leaving()) {
    // Held behind a wait: the person saw it go in, so it is said to stay out.
    if (in.line && !base::trimSpace(in.line->text).empty())
      printError(base::format("%q was not sent: you detached first", base::trimSpace(in.line->text)));
    return true;
  }
  const std::uint64_t order = in.order();
  if (order == 0 || order > io_.typedBefore()) return false;
  if (in.line && in.line->text.empty()) return true;
  if (in.line) {
    printError(base::format("%q was not sent: it was typed before Ctrl+C", base::trimSpace(in.line->text)));
  } else {
    printError("a key pressed before Ctrl+C was not acted on");
  }
  return true;
}

base::Result<std::optional<workstate::State>> attachLoop::refetchWorkState(const sdk::attachGrant& g) {
  return bounded([&](const base::Context& wctx) { return view_.refetchWorkState(wctx, g); });
}

base::Error attachLoop::replayHistory(std::int64_t from) {
  flushTools();
  const std::int64_t to = view_.replayStart();
  // An interrupt cuts the whole replay short, between two waits as well as during one.
  base::Error e = interruptible([&](const base::Context& hctx) -> base::Error {
    auto wait = [&](auto&& f) {
      auto [wctx, cancel] = base::withTimeout(hctx, kServerWait);
      auto r = f(wctx);
      cancel();
      return r;
    };
    auto opened = wait([&](const base::Context& wctx) {
      sdk::AttachOptions o;
      o.Grant = request_;
      o.After = from;
      o.Stay = false;
      o.Server = view_.client().server;
      return openAttachment(wctx, hooks_.open, std::move(o));
    });
    // Cut short, the dial or the handshake fails in words of its own: nothing was sent, and
    // no connection dropped.
    if (!opened.ok()) return hctx.done() ? hctx.err() : opened.error();
    sdk::sessionAttachment& att = **opened;
    devcli::Adapter replay;
    replay.Me = adapter_.Me;
    replay.People = adapter_.People;
    replay.Workspace = adapter_.Workspace;
    devcli::Lines replayed;
    replayed.out = &out_.out();
    replayed.verbose = verbose_;
    (void)base::fprintf(out_.out(), "── events %d to %d ──\n", from + 1, to);
    std::int64_t last = from;
    for (;;) {
      auto m = wait([&](const base::Context& wctx) { return att.Next(wctx); });
      if (!m.ok()) {
        replayed.Flush();
        (void)att.Close();
        return m.error();
      }
      if (m->Type == sdk::kEndedMessage || (m->Type == sdk::kEventMessage && m->Seq > to)) break;
      // The events come in order: one that goes back is a replay begun again, which a server
      // could send for ever; what came is all it gives.
      if (m->Type == sdk::kEventMessage && m->Seq <= last) break;
      if (m->Type == sdk::kEventMessage) last = m->Seq;
      for (const auto& item : replay.Adapt(*m)) replayed.Item(item);
      if (m->Type == sdk::kEventMessage && m->Seq == to) break;
    }
    replayed.Flush();
    (void)out_.out().write("── now ──\n");
    (void)att.Close();
    return {};
  });
  if (!e) view_.setReplayStart(from);
  return e;
}

void attachLoop::pageLines(std::vector<std::string> lines) {
  state_.page().page(out_, std::move(lines), rich() ? pageSize(height()) : 0);
  publish();
}

void attachLoop::nextPage() { pageLines(state_.page().take()); }

void attachLoop::stopPaging() {
  state_.page().stop();
  publish();
}

std::optional<loopEnd> attachLoop::detached() {
  out_.printer().Flush();
  // A script's end comes after its lines: what they sent is awaited, each up to its bound.
  // The person leaving waits for nothing.
  while (!io_.leaving() && laterPending_ > 0) {
    auto r = later_.recv(ctx_);
    if (!r.ok() || !*r) break;
    later(std::move(**r));
  }
  // A script's end after the close that ended its attachment: it ends as that close does,
  // whichever of the two reached the loop first (the final error follows the close).
  if (!io_.leaving() && finalErr_ && (attachmentEnded_ || finalErr_->size() > 0)) {
    batch_t b;
    while (msgs_ && msgs_->tryRecv(b) == base::Chan<batch_t>::Poll::Value) {
      wait_.inbox().take(std::move(b));
      if (auto end = drainInbox()) return end;
    }
    auto [fctx, cancel] = base::withTimeout(ctx_, kServerWait);
    auto e = finalErr_->recv(fctx);
    cancel();
    if (e.ok() && *e) return finalError(**e);
  }
  // Outcomes that came before the person left (a confirmation held them) are shown; those
  // still waiting end now, each said.
  if (io_.leaving()) {
    cutLaters();
  } else {
    arrivedLaters();
  }
  unsent("you detached first");
  line("Detached.");
  return loopEnd{};
}

void attachLoop::inFlight() {
  // An interrupt never waits behind the lines: those typed before the detach may still be
  // on their way from the reader, for a moment at most.
  const std::uint64_t before = std::max(io_.typedBefore(), io_.pressedSoFar());
  auto [ctx, cancel] = base::withTimeout(base::Context::background(), 1s);
  while (seenOrder_ < before) {
    base::Select sel;
    bool got = false;
    sel.recv(io_.lines, [&](std::optional<devcli::typedLine> l) {
      if (!l) return;
      got = true;
      seenOrder_ = std::max(seenOrder_, l->order);
      wait_.keep({std::move(*l), {}});
    });
    sel.recv(io_.acts, [&](std::optional<devcli::keyAct> a) {
      if (!a) return;
      got = true;
      seenOrder_ = std::max(seenOrder_, a->order);
    });
    if (sel.wait(ctx) || !got) break;
  }
  cancel();
}

void attachLoop::unsent(std::string_view why) {
  // Those read and not taken yet too (a step that takes nothing from the input, as the
  // end's own refresh, may have left them), though the reader is still handing them over.
  inFlight();
  while (auto in = wait_.takeHeld()) {
    if (!in->line || base::trimSpace(in->line->text).empty()) continue;
    const bool before = in->order() != 0 && in->order() <= io_.typedBefore();
    printError(base::format("%q was not sent: %s", base::trimSpace(in->line->text),
                            before ? std::string_view("it was typed before Ctrl+C") : why));
  }
}

std::optional<loopEnd> attachLoop::interrupted() {
  out_.printer().Flush();
  auto now = clock_.now();
  if (lastInterrupt_ && now - *lastInterrupt_ < 2s) {
    inFlight();
    arrivedLaters();
    unsent("you detached first");
    line("\nDetached.");
    return loopEnd{};
  }
  // Every wait on the server ends at once: a command sent during another's too.
  cutLaters();
  lastInterrupt_ = now;
  line("\nPause requested… (^x stops it at once; Ctrl+C again detaches)");
  sdk::Command cmd;
  cmd.Op = "pause";
  // Pressed before the person left, whenever they left: its pause goes out, and the
  // leaving ends its wait.
  if (auto r = commandAs(cmd, true); !r.ok()) commandError(r.error());
  return std::nullopt;
}

std::optional<loopEnd> attachLoop::finalError(const base::Error& e) {
  out_.printer().Flush();
  laterCutOff(true);
  unsent("the connection ended first");
  auto k = devcli::Classify(e);
  if (!k.Ok) return loopEnd{};
  return loopEnd{base::reportError(out_.err(), classed(k)), 0};
}

void attachLoop::notice(std::string text) {
  say(base::cls::vorn, std::move(text));
  liveRefresh();
}

void attachLoop::update(workUpdate u) {
  followerRows_ = std::move(u.rows);
  if (u.state) {
    const workstate::State* prev = view_.workState();
    bool blocked = u.state->Attention.Level == "BLOCKED";
    for (auto& l : workstate::transition(prev, &*u.state))
      say(blocked ? base::cls::warning : base::cls::state, std::move(l));
    view_.setWorkState(std::move(u.state));
    if (view_.role().empty()) rolePick();
  }
  liveRefresh();
}

void attachLoop::tick() {
  ++ticks_;
  if (rich()) {
    liveRefresh();
  } else if (ticks_ % 6 == 0) {
    out_.printer().Flush();
  }
}

std::optional<sdk::attachGrant> attachLoop::prepare() {
  markerOut_.emplace(lastSeqFile(io_.configDir, org_, view_.followed()));
  seen_ = marker_;
  // The work item and its state.
  auto g = grant();
  if (!g || g->Work <= 0) return std::nullopt;
  if (auto st = refetchWorkState(*g); st.ok() && *st) {
    title_ = view_.workState()->Work.Title;
  } else {
    workTitle w;
    std::string path = "/repos/" + base::escapePathSegment(g->Org) + "/" +
                       base::escapePathSegment(g->Repository) + "/work/" + std::to_string(g->Work);
    if (!io_.bounded(ctx_, [&](const base::Context& wctx) {
          return view_.client().do_(wctx, "GET", path, nullptr, &w);
        }))
      title_ = w.Title;
  }
  return g;
}

void attachLoop::startPump(sources& src) {
  // The message pump. It hands over what the attachment holds at once as one batch, so
  // that a replay costs a hand-over (and a wake-up of the loop) per batch, not per message;
  // the marker counts only what the loop has handled, so nothing in it is lost. The final
  // error goes out after the last batch, and the loop takes the batches before it. The
  // loop gives handled batches back empty, their room kept: a replay then allocates no
  // batch of its own after the first few.
  msgs_ = &src.msgs;
  spent_ = &src.spent;
  finalErr_ = &src.finalErr;
  streamOver_ = false;
  // The live area's time goes on while a command or a confirmation waits.
  tickChan_ = rich() ? &src.ticker->c() : nullptr;
  wait_.setSources({&src.msgs, &io_.lines, &io_.acts, &later_, tickChan_});
  auto [pumpCtx, stopPump] = base::withCancel(ctx_);
  src.pump.start(stopPump, [this, &src, pumpCtx = pumpCtx] {
    // An ended context: Next with it takes only what is already there.
    auto [now, end] = base::withCancel(base::Context::background());
    end();
    for (;;) {
      // The batches end after the final error is in: a wait sees the stream end.
      auto m = a_->Next(pumpCtx);
      if (!m.ok()) {
        src.finalErr.offer(m.error());
        src.msgs.close();
        return;
      }
      batch_t batch;
      (void)src.spent.tryRecv(batch);
      batch.push_back(std::move(*m));
      base::Error final;
      while (batch.size() < kPumpBatch) {
        auto more = a_->Next(now);
        if (!more.ok()) {
          if (!more.error().is<base::Cancelled>()) final = more.error();
          break;
        }
        batch.push_back(std::move(*more));
      }
      if (src.msgs.send(pumpCtx, std::move(batch))) return;
      if (final) {
        src.finalErr.offer(final);
        src.msgs.close();
        return;
      }
    }
  });
}

void attachLoop::startFollower(sources& src, const sdk::attachGrant& g) {
  workFollow f;
  f.c = view_.client();
  f.g = g;
  f.following = view_.followed();
  f.poll = hooks_.followPoll;
  f.backoff = hooks_.followBackoff;
  f.maxBackoff = hooks_.followMaxBackoff;
  auto [followCtx, stopFollow] = base::withCancel(ctx_);
  src.follower.start(stopFollow, [f = std::move(f), followCtx = followCtx, notices = src.notices,
                                  updates = src.updates]() mutable { f.run(followCtx, notices, updates); });
}

loopEnd attachLoop::run(std::unique_ptr<sdk::sessionAttachment> att, base::Result<sdk::AttachMessage> first) {
  a_ = std::move(att);
  const auto workGrant = prepare();
  sources src;
  // Every way out from here, an exception's too, runs the teardown.
  struct teardownGuard {
    attachLoop& loop;
    sources& src;
    ~teardownGuard() { loop.teardown(src); }
  } guard{*this, src};
  src.ticker = clock_.ticker(1s);
  startPump(src);
  if (workGrant) startFollower(src, *workGrant);
  rolePick();
  return loop(src, std::move(first));
}

loopEnd attachLoop::loop(sources& src, base::Result<sdk::AttachMessage> first) {
  auto& inbox = wait_.inbox();
  std::optional<loopEnd> end;
  // The messages of a batch print as one write; the other sources come between batches.
  auto handle = [&] {
    out_.hold();
    end = drainInbox();
    out_.release(false);
  };
  // A line or key action taken while an interrupt waits too comes after it, as the turn's
  // order says: the select may have picked either.
  auto interrupt = [] {
    heldInput in;
    in.what = heldInput::other::interrupt;
    return in;
  };
  auto person = [&](heldInput in) {
    if (bool s; io_.sigc.tryRecv(s) == base::Chan<bool>::Poll::Value) {
      // It waits behind the interrupt as a held line does: said not sent if the interrupt
      // detaches, judged after it otherwise. Taken, it is not on its way any longer.
      keepTaken(std::move(in), true);
      end = dispatch(interrupt());
      return;
    }
    end = dispatch(std::move(in));
  };
  if (first.ok()) {
    batch_t b;
    b.push_back(std::move(*first));
    inbox.take(std::move(b));
    handle();
  } else {
    end = finalError(first.error());
  }
  // Nobody reads a loop whose output failed: it ends, quietly when the reader went away.
  auto outputFailed = [&] {
    if (const base::Error& e = out_.failed()) end = loopEnd{base::reportError(out_.err(), e), 0};
    return end.has_value();
  };
  while (!end) {
    if (outputFailed()) break;
    inbox.settle();
    if ((end = wait_.takeEnd())) break;
    // An interrupt acts when pressed, before what was typed after it; what was typed
    // before it is dropped as it comes.
    if (bool s; io_.sigc.tryRecv(s) == base::Chan<bool>::Poll::Value) {
      end = dispatch(interrupt());
      continue;
    }
    // What a command's wait left: the messages behind its result first, then what it put
    // off, then what the person typed meanwhile.
    if (!inbox.empty()) {
      handle();
      continue;
    }
    if (wait_.anyDue()) {
      deferred();
      continue;
    }
    // The attachment is over: what was held for after a result would go nowhere.
    if (attachmentEnded_ || (finalErr_ && finalErr_->size() > 0)) unsent("the connection ended first");
    // A question asked during a wait is refreshed on its own: a script's lines after it, and
    // a terminal's typed at a question, are judged once its outcome came (bounded as every
    // command is), not against the asking it replaced. Others wait for nothing.
    const bool refreshing = questionRefreshes_ > 0;
    if (const heldInput* next = wait_.nextHeld(); next && !(refreshing && byTheQuestion(*next))) {
      end = dispatch(std::move(*wait_.takeHeld()));
      continue;
    }
    base::Select sel;
    sel.recv(io_.lines, [&](std::optional<devcli::typedLine> l) {
      heldInput in;
      if (l) {
        in.line = std::move(*l);
      } else {
        in.what = heldInput::other::end;
      }
      // Meanwhile those lines wait behind the refresh, in order, and a script's end after
      // them; the person leaving does not wait. So does what comes behind a held one.
      if ((refreshing && (l ? byTheQuestion(in) : !io_.leaving())) || (l && wait_.nextHeld()))
        return keepTaken(std::move(in), false);
      // The end too comes after an interrupt pressed before it.
      person(std::move(in));
    });
    if (!streamOver_) {
      sel.recv(src.msgs, [&](std::optional<batch_t> b) {
        if (!b) {
          streamOver_ = true;
          return;
        }
        inbox.take(std::move(*b));
        handle();
      });
    }
    sel.recv(io_.sigc, [&](std::optional<bool> s) {
      if (s) end = dispatch(interrupt());
    });
    sel.recv(src.finalErr, [&](std::optional<base::Error> e) {
      // The messages before the error first: the session's end before the close after it.
      batch_t b;
      while (!end && src.msgs.tryRecv(b) == base::Chan<batch_t>::Poll::Value) {
        inbox.take(std::move(b));
        handle();
      }
      if (e && !end) end = finalError(*e);
    });
    sel.recv(src.notices, [&](std::optional<std::string> n) {
      if (n) notice(std::move(*n));
    });
    if (disconnectTimer_) {
      sel.recv(disconnectTimer_->c(), [&](std::optional<base::SteadyTime>) { disconnectTimer(); });
    }
    sel.recv(io_.acts, [&](std::optional<devcli::keyAct> k) {
      if (k) person({std::nullopt, std::move(*k)});
    });
    sel.recv(src.updates, [&](std::optional<workUpdate> u) {
      if (u) update(std::move(*u));
    });
    sel.recv(src.ticker->c(), [&](std::optional<base::SteadyTime>) { tick(); });
    sel.recv(later_, [&](std::optional<laterReply> r) {
      if (r) later(std::move(*r));
    });
    // What the turn printed shows before the loop waits, not at the next tick: the note on
    // a line typed before Ctrl+C, or a line's refusal.
    flush();
    if (outputFailed()) break;
    if (sel.wait(ctx_)) end = loopEnd{};
  }
  return *end;
}

void attachLoop::teardown(sources& src) {
  if (src.ticker) src.ticker->stop();
  saveMarker();
  src.follower.end();
  out_.release(false);
  flush();
  src.pump.end();
  // What still waits for an answer went out; the person, or the session, is gone.
  endLaters();
  wait_.setSources({});
  tickChan_ = nullptr;
  msgs_ = spent_ = nullptr;
  finalErr_ = nullptr;
  // The final save, handed over first, is on disk before the attachment goes.
  if (markerOut_) markerOut_->finish();
  (void)a_->Close();
}

base::Result<std::unique_ptr<sdk::sessionAttachment>> openAttachment(const base::Context& ctx,
                                                                     const attachOpener& open,
                                                                     sdk::AttachOptions options) {
  if (open) return open(ctx, std::move(options));
  auto r = sdk::Attach(ctx, std::move(options));
  if (!r.ok()) return r.error();
  return std::unique_ptr<sdk::sessionAttachment>(std::move(*r));
}

loopEnd attachLoop::follow(const grantRequest& request) {
  auto failed = [&](const base::Error& e) { return loopEnd{base::reportError(*io_.err, e), 0}; };
  request_ = request;
  marker_ = all_ ? 0 : readMarker(lastSeqFile(io_.configDir, org_, view_.followed()));
  auto open = [&](std::int64_t after) {
    sdk::AttachOptions o;
    o.Grant = request_;
    o.After = after;
    o.Stay = io_.rt != nullptr;
    o.Server = view_.client().server;
    return io_.bounded(
        ctx_, [&](const base::Context& wctx) { return openAttachment(wctx, hooks_.open, std::move(o)); });
  };
  auto a = open(marker_);
  if (!a.ok()) return failed(a.error());
  auto first = io_.bounded(ctx_, [&](const base::Context& wctx) { return (*a)->Next(wctx); });
  if (first.ok() && first->Type == sdk::kReadyMessage && marker_ > first->LastSeq) {
    // A marker past the session's end (a reset server, a number used again) would hide
    // every event until the session passed it: start afresh.
    (void)(*a)->Close();
    marker_ = 0;
    a = open(0);
    if (!a.ok()) return failed(a.error());
    first = io_.bounded(ctx_, [&](const base::Context& wctx) { return (*a)->Next(wctx); });
  }
  return run(std::move(*a), std::move(first));
}

loopEnd attachSession(const base::Context& ctx, const api::client& c, const std::string& org,
                      std::int64_t session, bool all, bool verbose, const grantRequest& grant,
                      const grantGetter& getGrant, attachIO& io, const loopHooks& hooks) {
  attachLoop loop(ctx, c, org, session, all, verbose, getGrant, io, hooks);
  return loop.follow(grant);
}

}  // namespace vorn::session
