#include "session/loop_harness.h"

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <utility>

#include "api/client.h"
#include "base/format.h"
#include "base/select.h"
#include "base/text.h"
#include "sdk/attach.h"
#include "session/fake_loop.h"
#include "session/scenario.h"
#include "support/fake_server.h"
#include "support/harness.h"
#include "support/threads.h"

namespace vorn::testing {

namespace {

// What tells the harness that a task may have moved: a select parked or woken, the fake
// attachment called or returning, the loop ended. Each bumps the count; a step is at rest
// when no task runs and the count held still while that was looked at.
std::mutex restMu;
std::condition_variable restCv;
std::uint64_t restCount = 0;

void moved() {
  std::lock_guard<std::mutex> lock(restMu);
  ++restCount;
  restCv.notify_all();
}

std::uint64_t movedSoFar() {
  std::lock_guard<std::mutex> lock(restMu);
  return restCount;
}

class restWatch final : public base::selectWatch {
 public:
  void parked(const void*) override { moved(); }
  void woken(const void*) override { moved(); }
};

// Never destroyed: a select of another test's task may still hold it when it wakes.
base::selectWatch& watch() {
  static restWatch* w = new restWatch;
  return *w;
}

// A thread that called the attachment (the pump, a command's sender) tells when it ends,
// after its last step: what it handed over then, and the joining thread it wakes.
void threadEnd() {
  struct ending {
    ~ending() { moved(); }
  };
  thread_local ending end;
  (void)end;
}

// The console's bytes with the control sequences taken out, carriage returns too.
std::string plainText(const std::string& bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\r') continue;
    if (c != '\x1b') {
      out += c;
      continue;
    }
    if (i + 1 >= bytes.size()) break;
    const char kind = bytes[++i];
    if (kind == '[') {
      while (++i < bytes.size() && (bytes[i] < 0x40 || bytes[i] > 0x7e)) {
      }
    } else if (kind == ']') {
      while (++i < bytes.size() && bytes[i] != '\a' && !(bytes[i] == '\x1b' && i + 1 < bytes.size())) {
      }
      if (i < bytes.size() && bytes[i] == '\x1b') ++i;
    }
  }
  return out;
}

// The name the next harness takes, and how many harnesses each test made.
std::string& nextName() {
  static std::string name;
  return name;
}
std::map<std::string, int>& harnessesOf() {
  static std::map<std::string, int> n;
  return n;
}

}  // namespace

// The attachment's side: the queue the test pushes into, the commands and what decides
// their results.
struct loopHarness::fake {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<sdk::AttachMessage> queue;
  std::int64_t queued = 0;
  std::optional<base::Error> final;
  bool closed = false;
  std::vector<sdk::Command> commands;
  int refused = 0;
  struct pending {
    sdk::Command cmd;
    sdk::commandPlace* place = nullptr;
    std::optional<base::Result<base::JsonRaw>> result;
  };
  std::deque<std::shared_ptr<pending>> held;
  std::deque<std::shared_ptr<pending>> abandoned;  // their waits ended first

  // Waits under lock until ready or ctx ends; the context's end wakes it.
  template <class P>
  void waitFor(std::unique_lock<std::mutex>& lock, const base::Context& ctx, P ready) {
    lock.unlock();
    auto id = ctx.onDone([this] {
      std::lock_guard<std::mutex> l(mu);
      cv.notify_all();
    });
    lock.lock();
    moved();
    cv.wait(lock, [&] { return ready() || ctx.done(); });
    lock.unlock();
    ctx.removeOnDone(id);
    lock.lock();
    moved();
  }
};

// What the loop owns and closes: the fake's own state stays with the harness.
class loopHarness::proxy final : public sdk::sessionAttachment {
 public:
  explicit proxy(loopHarness& h) : h_(h) {}
  base::Error Close() override {
    std::lock_guard<std::mutex> lock(h_.fake_->mu);
    h_.fake_->closed = true;
    h_.fake_->cv.notify_all();
    return {};
  }
  base::Result<base::JsonRaw> Command(const base::Context& ctx, const sdk::Command& command,
                                      sdk::commandPlace* place) override {
    return h_.decided(command, place, ctx);
  }
  base::Result<sdk::AttachMessage> Next(const base::Context& ctx) override {
    threadEnd();
    fake& f = *h_.fake_;
    std::unique_lock<std::mutex> lock(f.mu);
    if (f.queue.empty() && !f.final && !f.closed && !ctx.done())
      f.waitFor(lock, ctx, [&] { return !f.queue.empty() || f.final || f.closed; });
    if (!f.queue.empty()) {
      sdk::AttachMessage m = std::move(f.queue.front());
      f.queue.pop_front();
      return m;
    }
    if (f.final) return *f.final;
    if (ctx.done()) return ctx.err();
    return base::Error("the attachment is closed");
  }

 private:
  loopHarness& h_;
};

// The reader's hand-over: lines and key actions go to the loop one at a time, in the order
// given, from a task of its own, as the console's readers hand theirs.
struct loopHarness::feeder {
  explicit feeder(session::attachIO& io) : io(io) {
    auto [c, s] = base::withCancel(base::Context::background());
    ctx = c;
    stop = s;
    task = std::thread([this] { run(); });
  }
  ~feeder() {
    {
      std::lock_guard<std::mutex> lock(mu);
      stopping = true;
      cv.notify_all();
    }
    stop();
    if (task.joinable()) task.join();
  }
  void give(std::optional<devcli::typedLine> line, devcli::keyAct act) {
    std::lock_guard<std::mutex> lock(mu);
    items.push_back({std::move(line), std::move(act)});
    cv.notify_all();
  }
  // The end of a pipe: the lines closed once every one was taken.
  void closeAfter() {
    std::lock_guard<std::mutex> lock(mu);
    closing = true;
    cv.notify_all();
  }
  void drop() {
    std::lock_guard<std::mutex> lock(mu);
    items.clear();
  }
  // Ctrl+D at a terminal: the person leaves; what was read before it still goes to the loop
  // (to be said not sent), then the input ends, as the plain reader's end does.
  void leaveAfter() {
    io.leave();
    std::lock_guard<std::mutex> lock(mu);
    closing = leaving = true;
    cv.notify_all();
  }
  void run() {
    for (;;) {
      item it;
      {
        std::unique_lock<std::mutex> lock(mu);
        cv.wait(lock, [&] { return stopping || !items.empty() || closing; });
        if (stopping) return;
        if (items.empty()) {
          closing = false;
          const bool left = std::exchange(leaving, false);
          lock.unlock();
          if (left) {
            io.endInput(true);
          } else {
            io.lines.close();
          }
          continue;
        }
        it = std::move(items.front());
        items.pop_front();
      }
      if (it.line) {
        (void)io.lines.send(ctx, std::move(*it.line));
      } else {
        (void)io.acts.send(ctx, std::move(it.act));
      }
    }
  }
  struct item {
    std::optional<devcli::typedLine> line;
    devcli::keyAct act;
  };
  session::attachIO& io;
  std::mutex mu;
  std::condition_variable cv;
  std::deque<item> items;
  bool stopping = false, closing = false, leaving = false;
  base::Context ctx = base::Context::background();
  std::function<void()> stop;
  std::thread task;
};

loopHarness::loopHarness(options o)
    : opts_(std::move(o)), status_(opts_.session), fake_(std::make_unique<fake>()) {
  name_ = std::exchange(nextName(), "");
  if (name_.empty()) {
    if (const auto* t = ::testing::UnitTest::GetInstance()->current_test_info()) {
      const int n = ++harnessesOf()[std::string(t->test_suite_name()) + "." + t->name()];
      name_ = base::format("%s.%s", t->test_suite_name(), t->name());
      if (n > 1) name_ += base::format(".%d", n);
    }
  }
  note(opts_.rich ? "console live" : opts_.plainConsole ? "console plain-terminal" : "console plain");
  if (opts_.rich && (opts_.cols != 100 || opts_.rows != 30))
    note(base::format("size %d %d", opts_.cols, opts_.rows));
  if (opts_.session != options{}.session) note("session " + opts_.session);
  if (!opts_.mayAct) note("may-act no");
  if (opts_.lastSeq != 0) note(base::format("last-seq %d", opts_.lastSeq));
  if (opts_.steer) {
    if (dynamic_cast<pagingSteering*>(opts_.steer)) {
      note("steer paging");
    } else {
      unsaid("a steering of its own");
    }
  }
  base::watchSelects(&watch());
  if (opts_.rich) {
    pty_ = std::make_unique<Pty>(opts_.cols, opts_.rows);
    pty_->drain();
    ptyIn_ = std::make_unique<base::FdReader>(pty_->slave());
    ptyOut_ = std::make_unique<base::FdWriter>(pty_->slave());
    auto env = envOf({{"TERM", "xterm-256color"}, {"NO_COLOR", "1"}});
    auto rt = devcli::openRich(*ptyIn_, *ptyOut_, false, env, clock);
    EXPECT_TRUE(rt) << "no live console on the pseudo-terminal";
    // Every frame at once: paced, what a step prints would wait for a clock that only the
    // test moves. The pace is the terminal's own, tested with it.
    if (rt) rt->SetPace({});
    io_ = session::openFedAttachIO(std::move(rt), out_, err_);
    // The shipping key reader's own steps, over the bytes the test gives as one read each.
    if (io_->rt) keyFeed_ = std::make_unique<devcli::richTerminal::keyFeed>(*io_->rt, io_->keyQueues());
  } else {
    io_ = session::openFedAttachIO(nullptr, out_, err_, opts_.plainConsole, &clock);
  }
  feeder_ = std::make_unique<feeder>(*io_);
  auto [ctx, stop] = base::withCancel(base::withClock(base::Context::background(), clock));
  ctx_ = ctx;
  stop_ = stop;
}

loopHarness::~loopHarness() {
  capture();
  endLoop();
  // A hand-over under way ends once the lines and the key actions are closed (the real
  // console's input context ends it; this one's reader is the harness).
  io_->lines.close();
  io_->acts.close();
  keyFeed_.reset();
  feeder_.reset();
  io_->close();
  io_.reset();
  ptyIn_.reset();
  ptyOut_.reset();
  pty_.reset();
  base::watchSelects(nullptr);
}

void loopHarness::start() {
  note("start");
  started_ = inStart_ = true;
  push(base::format(R"({"type":"ready","last_seq":%d,"person":7,"capabilities":[%s],"session":%s})",
                    opts_.lastSeq, opts_.mayAct ? R"("session.guide")" : "", opts_.session));
  inStart_ = false;
  startLoop();
  settle();
}

void loopHarness::startLoop() {
  loop_ = std::thread([this] {
    auto c = api::newClient(base::format("http://127.0.0.1:%d", closedPort()), "test-token");
    if (!c.ok()) {
      ADD_FAILURE() << c.error().text();
      return;
    }
    session::grantGetter grant = []() -> std::optional<sdk::attachGrant> {
      sdk::attachGrant g;
      g.Grant.Session = 42;
      g.Org = "acme";
      g.Repository = "app";
      g.People = {{7, "Ann"}};
      return g;
    };
    session::loopHooks hooks;
    hooks.steer = opts_.steer ? opts_.steer : &steer_;
    bool opened = false;
    hooks.open = [this, &opened](
                     const base::Context&,
                     sdk::AttachOptions) -> base::Result<std::unique_ptr<sdk::sessionAttachment>> {
      if (std::exchange(opened, true)) return base::Error("the harness has one attachment");
      return std::unique_ptr<sdk::sessionAttachment>(new proxy(*this));
    };
    auto end = session::attachSession(ctx_, *c, "acme", 42, false, false, session::grantRequest{}, grant,
                                      *io_, hooks);
    // As the session command's end closes the console: what the reader still hands over goes
    // nowhere, and a reader waiting to hand it over (Ctrl+D after a detach) is let go.
    io_->lines.close();
    {
      std::lock_guard<std::mutex> lock(endMu_);
      ended_ = true;
      code_ = end.code;
    }
    moved();
  });
}

void loopHarness::settle() {
  const auto deadline = std::chrono::steady_clock::now() + kRestBound;
  for (int spins = 0;; ++spins) {
    // Two looks with nothing moved from the first's start to the second's end: a thread
    // that woke another as the first looked, after the look had passed it, runs by the
    // second.
    const std::uint64_t before = movedSoFar();
    if (othersBlocked() && othersBlocked() && movedSoFar() == before) return;
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the attach loop did not come to rest within " << kRestBound.count() << " s";
      return;
    }
    if (spins < 100) {
      std::this_thread::yield();
    } else {
      // A task that runs wakes nothing here when it blocks again: look again soon.
      std::unique_lock<std::mutex> lock(restMu);
      restCv.wait_for(lock, std::chrono::microseconds(200));
    }
  }
}

void loopHarness::push(std::string_view json) {
  if (json.find('\n') != std::string_view::npos) unsaid("a message of more than one line");
  // The ready message is start's.
  if (!inStart_) note("push " + std::string(json));
  sdk::AttachMessage m;
  if (auto e = base::jsonDecode(json, m)) {
    ADD_FAILURE() << e.text() << ": " << json;
    return;
  }
  {
    std::lock_guard<std::mutex> lock(fake_->mu);
    m.Queued = ++fake_->queued;
    fake_->queue.push_back(std::move(m));
    fake_->cv.notify_all();
  }
  moved();
  if (loop_.joinable()) settle();
}

void loopHarness::events(std::int64_t from, std::int64_t to) {
  note(base::format("events %d %d", from, to));
  std::vector<sdk::AttachMessage> ms;
  for (std::int64_t n = from; n <= to; ++n) {
    sdk::AttachMessage m;
    const std::string json =
        base::format(R"({"type":"event","seq":%d,"kind":"agent.text","data":{"text":"event %d"}})", n, n);
    if (auto e = base::jsonDecode(json, m)) {
      ADD_FAILURE() << e.text();
      return;
    }
    ms.push_back(std::move(m));
  }
  {
    std::lock_guard<std::mutex> lock(fake_->mu);
    for (auto& m : ms) {
      m.Queued = ++fake_->queued;
      fake_->queue.push_back(std::move(m));
    }
    fake_->cv.notify_all();
  }
  moved();
  if (loop_.joinable()) settle();
}

void loopHarness::closeStream(base::Error final) {
  noteError("close ", final);
  {
    std::lock_guard<std::mutex> lock(fake_->mu);
    // As the attachment does: the commands waiting fail with the connection, sent.
    for (auto& p : fake_->held) p->result = sdk::droppedError(final, true);
    fake_->held.clear();
    fake_->final = std::move(final);
    fake_->cv.notify_all();
  }
  moved();
  settle();
}

base::Result<base::JsonRaw> loopHarness::decided(const sdk::Command& cmd, sdk::commandPlace* place,
                                                 const base::Context& ctx) {
  threadEnd();
  fake& f = *fake_;
  std::unique_lock<std::mutex> lock(f.mu);
  // As the attachment does once its connection is gone for good: nothing goes out.
  if (f.final) {
    ++f.refused;
    return sdk::droppedError(*f.final, false);
  }
  // Held before it goes out: what is sent meanwhile goes out first, or waits its turn.
  if (sendHeld_.count(cmd.Op) > 0) {
    f.waitFor(lock, ctx, [&] { return sendHeld_.count(cmd.Op) == 0; });
    if (sendHeld_.count(cmd.Op) > 0) return ctx.err();
  }
  f.commands.push_back(cmd);
  moved();
  if (place) place->sent.store(f.queued);
  if (place && place->wentOut) place->wentOut();
  if (!held_[cmd.Op]) {
    if (place) place->result.store(f.queued);
    auto& rs = replies_[cmd.Op];
    if (!rs.empty()) {
      auto r = std::move(rs.front());
      rs.pop_front();
      return r;
    }
    if (cmd.Op == "status") return base::JsonRaw(status_);
    return base::JsonRaw("{}");
  }
  auto p = std::make_shared<fake::pending>();
  p->cmd = cmd;
  p->place = place;
  f.held.push_back(p);
  // Whether the wait was at its bound as its context ended, when the attachment's reader,
  // woken by that end, may look: not once the loop has moved on.
  std::atomic<bool> boundAtEnd{false};
  const auto id = ctx.onDone([&] { boundAtEnd.store(place && place->bound.load()); });
  f.waitFor(lock, ctx, [&] { return p->result.has_value(); });
  ctx.removeOnDone(id);
  if (p->result) return std::move(*p->result);
  std::erase(f.held, p);
  // As the attachment does: only a wait that ended at its bound gets a late reply.
  if (place && (boundAtEnd.load() || ctx.err().is<base::DeadlineExceeded>())) f.abandoned.push_back(p);
  return base::Error::tag(sdk::Unanswered{}, ctx.err());
}

void loopHarness::holdSend(const std::string& op) {
  note("hold-send " + op);
  std::lock_guard<std::mutex> lock(fake_->mu);
  sendHeld_.insert(op);
}

void loopHarness::releaseSend(const std::string& op) {
  note("release-send " + op);
  {
    std::lock_guard<std::mutex> lock(fake_->mu);
    sendHeld_.erase(op);
    fake_->cv.notify_all();
  }
  moved();
  settle();
}

void loopHarness::setSession(std::string json) {
  if (json.find('\n') != std::string::npos) unsaid("a session of more than one line");
  note("set-session " + json);
  std::lock_guard<std::mutex> lock(fake_->mu);
  status_ = std::move(json);
}

void loopHarness::hold(const std::string& op) {
  note("hold " + op);
  std::lock_guard<std::mutex> lock(fake_->mu);
  held_[op] = true;
}

void loopHarness::reply(const std::string& op, std::string json) {
  if (json.find('\n') != std::string::npos) unsaid("a reply of more than one line");
  note("reply " + op + " " + json);
  std::lock_guard<std::mutex> lock(fake_->mu);
  replies_[op].push_back(base::JsonRaw(std::move(json)));
}

void loopHarness::fail(const std::string& op, base::Error e) {
  noteError("fail " + op + " ", e);
  std::lock_guard<std::mutex> lock(fake_->mu);
  replies_[op].push_back(std::move(e));
}

bool loopHarness::answerError(const std::string& op, base::Error e) {
  noteError("answer-error " + op + " ", e);
  return decide(op, std::move(e));
}

bool loopHarness::answer(const std::string& op, std::string json) {
  if (json.find('\n') != std::string::npos) unsaid("a reply of more than one line");
  note(json == "{}" ? "answer " + op : "answer " + op + " " + json);
  if (op == "status" && json == "{}") {
    std::lock_guard<std::mutex> lock(fake_->mu);
    json = status_;
  }
  return decide(op, base::JsonRaw(std::move(json)));
}

bool loopHarness::decide(const std::string& op, base::Result<base::JsonRaw> result) {
  {
    std::lock_guard<std::mutex> lock(fake_->mu);
    auto it =
        std::find_if(fake_->held.begin(), fake_->held.end(), [&](const auto& p) { return p->cmd.Op == op; });
    if (it == fake_->held.end()) return false;
    if ((*it)->place) (*it)->place->result.store(fake_->queued);
    (*it)->result = std::move(result);
    fake_->held.erase(it);
    fake_->cv.notify_all();
  }
  moved();
  settle();
  return true;
}

bool loopHarness::lateReply(const std::string& op, base::Result<base::JsonRaw> result) {
  if (result.ok()) {
    const std::string& json = result->text();
    if (json.empty() || (json.front() != '{' && json.front() != '[') || json.find('\n') != std::string::npos)
      unsaid("a late reply it cannot say");
    note("late-reply " + op + " " + json);
  } else {
    noteError("late-reply " + op + " ", result.error());
  }
  {
    std::lock_guard<std::mutex> lock(fake_->mu);
    auto it = std::find_if(fake_->abandoned.begin(), fake_->abandoned.end(),
                           [&](const auto& p) { return p->cmd.Op == op; });
    if (it == fake_->abandoned.end()) return false;
    sdk::AttachMessage m;
    m.Type = std::string(sdk::kLateReplyMessage);
    m.Op = (*it)->cmd.Op;
    if (result.ok()) {
      m.Result = std::move(result).value();
    } else {
      m.Err = result.error();
    }
    fake_->abandoned.erase(it);
    m.Queued = ++fake_->queued;
    fake_->queue.push_back(std::move(m));
    fake_->cv.notify_all();
  }
  moved();
  settle();
  return true;
}

std::vector<std::string> loopHarness::waiting() {
  std::lock_guard<std::mutex> lock(fake_->mu);
  std::vector<std::string> v;
  for (const auto& p : fake_->held) v.push_back(commandLine(p->cmd));
  return v;
}

std::vector<std::string> loopHarness::sentAll() const {
  std::lock_guard<std::mutex> lock(fake_->mu);
  std::vector<std::string> v;
  for (const auto& c : fake_->commands) v.push_back(commandLine(c));
  return v;
}

std::vector<sdk::Command> loopHarness::received() const {
  std::lock_guard<std::mutex> lock(fake_->mu);
  return fake_->commands;
}

int loopHarness::refused() const {
  std::lock_guard<std::mutex> lock(fake_->mu);
  return fake_->refused;
}

std::vector<std::string> loopHarness::sent() const {
  std::lock_guard<std::mutex> lock(fake_->mu);
  std::vector<std::string> v;
  for (const auto& c : fake_->commands)
    if (c.Op != "status") v.push_back(commandLine(c));
  return v;
}

void loopHarness::give(std::optional<devcli::typedLine> line, devcli::keyAct act) {
  feeder_->give(std::move(line), std::move(act));
}

void loopHarness::line(std::string_view text) {
  if (opts_.rich) return keys(std::string(text) + "\r");
  note("line " + base::quote(text));
  give(io_->readLine(std::string(text)), {});
  settle();
}

std::optional<session::loopEnd> pagingSteering::line(session::loopControl& loop, const std::string& l) {
  return submitted(loop, devcli::typedLine{l, std::nullopt, std::nullopt});
}

std::optional<session::loopEnd> pagingSteering::submitted(session::loopControl& loop,
                                                          const devcli::typedLine& l) {
  if (!base::hasPrefix(l.text, "!page ")) return real.submitted(loop, l);
  std::string text;
  for (int i = 1; i <= std::stoi(l.text.substr(6)); ++i) text += base::format("line %d\n", i);
  session::page(loop, text);
  loop.liveRefresh();
  return std::nullopt;
}

void loopHarness::lines(const std::vector<std::string>& texts, std::chrono::nanoseconds takenAfter) {
  if (opts_.rich) {
    std::string bytes;
    for (const auto& t : texts) bytes += t + "\r";
    return keys(bytes);
  }
  std::string said = "lines " + scenario::duration(takenAfter);
  for (const auto& t : texts) said += " " + base::quote(t);
  note(said);
  std::vector<devcli::typedLine> read;
  for (const auto& t : texts) read.push_back(io_->readLine(t));
  if (takenAfter.count() > 0) clock.advance(takenAfter);
  for (auto& l : read) give(std::move(l), {});
  settle();
}

void loopHarness::keys(std::string_view bytes) {
  note("keys " + base::quote(bytes));
  if (!keyFeed_) {
    ADD_FAILURE() << "keys need the live console, and no Ctrl+D before them";
    return;
  }
  // A lone Esc at the end of the read is one: the person stopped there.
  bool more = keyFeed_->read(bytes);
  if (more && keyFeed_->wait()) more = keyFeed_->expire();
  // Ctrl+D: the reader ends as the console's own does.
  if (!more) {
    keyFeed_->end(false);
    keyFeed_.reset();
  }
  settle();
}

void loopHarness::interrupt() {
  note("interrupt");
  io_->interrupt();
  settle();
}

void loopHarness::endInput() {
  note("end-input");
  feeder_->closeAfter();
  settle();
}

void loopHarness::keysEnd() {
  note("keys-end");
  if (!keyFeed_) return ADD_FAILURE() << "keysEnd is the live console's";
  // As the key reader's end at the end of its input: what was read goes to the loop first.
  keyFeed_->end(true);
  keyFeed_.reset();
  settle();
}

void loopHarness::ctrlD() {
  note("ctrl-d");
  if (!opts_.rich) {
    feeder_->leaveAfter();
    settle();
    return;
  }
  // What was not handed over yet is dropped, as the key reader's end drops it.
  feeder_->drop();
  io_->endInput(true);
  keyFeed_.reset();
  settle();
}

void loopHarness::advance(std::chrono::nanoseconds d) {
  note("advance " + scenario::duration(d));
  clock.advance(d);
  settle();
}

std::string loopHarness::out() const {
  if (!pty_) return out_.str();
  return plainText(rawOut());
}

std::string loopHarness::rawOut() const {
  if (!pty_) return out_.str();
  // The console's bytes reach the other side of the pseudo-terminal through the kernel's
  // own task: what came before a mark written now is all there once the mark is.
  const std::string mark = base::format("\x1b]mark;%d\a", ++marks_);
  if (::write(pty_->slave(), mark.data(), mark.size()) != static_cast<ssize_t>(mark.size()) ||
      !pty_->shows(mark, kRestBound))
    ADD_FAILURE() << "the console's output did not come through";
  return pty_->output();
}

void loopHarness::note(std::string line) { journal_.push_back(std::move(line)); }

void loopHarness::noteError(const std::string& head, const base::Error& e) {
  if (auto said = scenario::describe(e)) return note(head + *said);
  unsaid("an error it cannot say: " + e.text());
}

void loopHarness::unsaid(std::string_view why) {
  if (unsaid_.empty()) unsaid_ = std::string(why);
}

std::optional<std::string> loopHarness::scenarioText() const {
  if (!unsaid_.empty()) return std::nullopt;
  return base::join(journal_, "\n") + "\n";
}

void loopHarness::nameNext(std::string name) { nextName() = std::move(name); }

void loopHarness::capture() {
  const char* dir = std::getenv("VORN_SCENARIO_CAPTURE");
  if (!dir || !*dir || !started_ || name_.empty()) return;
  auto text = scenarioText();
  if (!text) {
    std::ofstream(std::string(dir) + "/unsaid.txt", std::ios::app) << name_ << ": " << unsaid_ << "\n";
    return;
  }
  std::ofstream(std::string(dir) + "/" + name_ + ".scenario") << *text;
}

std::string loopHarness::err() const { return pty_ ? "" : err_.str(); }

bool loopHarness::ended() const {
  std::lock_guard<std::mutex> lock(endMu_);
  return ended_;
}

int loopHarness::finish() {
  std::unique_lock<std::mutex> lock(restMu);
  const bool done = restCv.wait_for(lock, kRestBound, [&] { return ended(); });
  lock.unlock();
  if (!done) {
    ADD_FAILURE() << "the attach loop did not end within " << kRestBound.count() << " s";
    return -1;
  }
  if (loop_.joinable()) loop_.join();
  std::lock_guard<std::mutex> l(endMu_);
  return code_;
}

void loopHarness::endLoop() {
  if (!loop_.joinable()) return;
  if (!ended()) {
    // The person leaves and the loop's context ends: every wait it has ends with them.
    io_->endInput(true);
    stop_();
  }
  std::unique_lock<std::mutex> lock(restMu);
  const bool done = restCv.wait_for(lock, kRestBound, [&] { return ended(); });
  lock.unlock();
  if (!done) {
    // Its tasks still use what this object holds: nothing can be let go safely.
    ADD_FAILURE() << "the attach loop did not end at its context's end";
    std::fflush(nullptr);
    std::abort();
  }
  loop_.join();
}

}  // namespace vorn::testing
