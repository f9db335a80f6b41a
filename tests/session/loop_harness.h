// loopHarness: the whole attach loop in process, with no server, peer or terminal program.
// The attachment is a fake given through loopHooks::open: the test pushes the session's
// messages, decides each command's result (at once by op, or held until the test answers,
// fails or lets its wait run out), and ends the stream. The person's side is the reader's:
// plain lines as the line reader hands them over; on a live console (a pseudo-terminal the
// harness keeps) each call's bytes are one read of the console's own key reader
// (richTerminal::keyFeed), its line editor and hand-over. Interrupts come as the signal's.
// Every bound runs on a FakeClock that only the test moves.
//
// Every step of the test brings the loop to rest before it returns: every other thread of
// the process blocked, read from /proc (one in a write counts as busy), twice with nothing
// moved meanwhile (the selects tell when they park and wake, the fake attachment when it is
// called and when a thread that called it ends), so what a test sees after a step is all
// the step did. How the tasks took turns within a step is the scheduler's: a race may show
// on one run and not on the next, which is why scripts/test runs these tests again on one
// core and the interleavings tester (interleavings.h) draws random orders of inputs. A
// step that does not come to rest within kRestBound fails the test, and so does a loop
// that does not end when its end is asked for: no fault hangs it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/io.h"
#include "base/json.h"
#include "devcli/console.h"
#include "devcli/keys.h"
#include "sdk/attach_grant.h"
#include "sdk/records.h"
#include "session/attach_loop.h"
#include "session/steer.h"
#include "support/pty.h"

namespace vorn::testing {

// The longest a step may take to come to rest, or the loop to end, in real time.
inline constexpr std::chrono::seconds kRestBound{10};

// Lines beginning "!page N" page N lines, as a long view does; every other goes to the
// session's own steering.
class pagingSteering final : public session::steering {
 public:
  std::optional<session::loopEnd> line(session::loopControl& loop, const std::string& l) override;
  std::optional<session::loopEnd> submitted(session::loopControl& loop, const devcli::typedLine& l) override;
  std::optional<session::loopEnd> key(session::loopControl& loop, const devcli::keyAct& act) override {
    return real.key(loop, act);
  }

 private:
  session::sessionSteering real;
};

class loopHarness {
 public:
  struct options {
    bool rich = false;  // the live console; else --plain
    // --plain with a terminal as its input: a line is stamped with what showed as it was
    // read (else the lines are a pipe's: a script's, judged when the loop takes them).
    bool plainConsole = false;
    int cols = 100, rows = 30;
    // The session record of the ready message (and of the status refresh, until
    // setSession).
    std::string session =
        R"({"id":42,"state":"running","runs":[{"id":5,"state":"running"}],"primary_run":5})";
    bool mayAct = true;
    std::int64_t lastSeq = 0;
    // The steering the lines and keys go to: the session's own when none.
    session::steering* steer = nullptr;
  };

  loopHarness() : loopHarness(options{}) {}
  explicit loopHarness(options o);
  ~loopHarness();
  loopHarness(const loopHarness&) = delete;
  loopHarness& operator=(const loopHarness&) = delete;

  // Attaches: the ready message is the first one, and the loop comes to rest after it.
  void start();

  // ---- the server ----
  // A message of the stream, as its JSON ("type" and the rest); events of agent.text
  // "event N" with events(from, to).
  void push(std::string_view json);
  void events(std::int64_t from, std::int64_t to);
  // The stream ends with this error after what was pushed (a close of the server's); the
  // commands still waiting fail with it, as sent, and later ones go nowhere (not sent).
  void closeStream(base::Error final);
  // What the status refresh gives from now on.
  void setSession(std::string json);
  // Commands of op wait for the test's answer; others are answered at once, with the
  // replies given for op in order, then "{}" (status: the session).
  void hold(const std::string& op);
  void reply(const std::string& op, std::string json);
  void fail(const std::string& op, base::Error e);
  // Answers the oldest held command of op with json (or fails it with e), its result
  // after every message pushed so far; false when none of op waits.
  // A held status refresh is answered, by default, with what setSession gave.
  bool answer(const std::string& op, std::string json = "{}");
  bool answerError(const std::string& op, base::Error e);
  // The server's reply to the oldest command of op whose wait ended at its bound before it
  // came, as the attachment takes it (a late reply, queued after what was pushed so far);
  // false when none ended so.
  bool lateReply(const std::string& op, base::Result<base::JsonRaw> result);
  // Commands of op do not go out until releaseSend(op), which then waits for the loop to
  // come to rest: as a sender slow to reach the connection.
  void holdSend(const std::string& op);
  void releaseSend(const std::string& op);
  // The held commands still waiting, as commandLine gives them.
  std::vector<std::string> waiting();

  // ---- the person ----
  // A typed line: on the live console its keys and an Enter, in one read.
  void line(std::string_view text);
  // Lines read at once (one read of a terminal or a pipe), before the loop takes any;
  // --plain, the loop takes them takenAfter later by the clock (as real time runs on
  // between a read and the loop's step).
  void lines(const std::vector<std::string>& texts, std::chrono::nanoseconds takenAfter = {});
  // Bytes read from the live console in one read, as the key reader decodes them (a lone
  // Esc at their end is one: the person stopped there).
  void keys(std::string_view bytes);
  // An interrupt as the signal gives it (Ctrl+C outside the live console's keys).
  void interrupt();
  // The input ends: a pipe's end (every line handed over first), or the person's Ctrl+D
  // at a console (without the live console what was read before it is still handed over,
  // the person leaving, as the plain reader does; on it what was not handed over yet is
  // dropped, as the key reader's end drops it).
  void endInput();
  void ctrlD();
  // The live console's input ends (the terminal is gone), as its key reader ends then.
  void keysEnd();

  // ---- time ----
  void advance(std::chrono::nanoseconds d);

  // Waits until the loop is at rest; fails the test when it does not come to rest in time.
  void settle();

  // ---- what happened ----
  base::FakeClock clock;
  // The commands sent, in order, as commandLine gives them; status refreshes left out.
  std::vector<std::string> sent() const;
  std::vector<std::string> sentAll() const;
  // The commands as the server received them, refreshes too.
  std::vector<sdk::Command> received() const;
  // How many commands the attachment refused without sending them (its connection gone).
  int refused() const;
  // What was printed: plain, the standard output and error; on the live console, the
  // console's bytes with the control sequences taken out (lines as they were written,
  // the live area's text among them).
  std::string out() const;
  std::string err() const;
  // On the live console: its bytes as written, control sequences and all.
  std::string rawOut() const;
  // Whether the loop ended, and its exit code; finish waits for it (bounded).
  bool ended() const;
  int finish();

  // ---- its scenario ----
  // What this harness was given so far, as a scenario (scenario.h); nullopt once it was
  // given what the format cannot say. With VORN_SCENARIO_CAPTURE naming a folder, a harness
  // that started writes it there as it ends, named after its test (or nameNext).
  std::optional<std::string> scenarioText() const;
  // The name the next harness made writes its scenario under.
  static void nameNext(std::string name);

 private:
  struct fake;
  class proxy;
  struct feeder;
  void startLoop();
  void give(std::optional<devcli::typedLine> line, devcli::keyAct act);
  void endLoop();
  // Notes an input given, in the scenario's words; unsaid, the scenario cannot say it.
  void note(std::string line);
  void unsaid(std::string_view why);
  // Notes head and the error in the scenario's words, or that it cannot say the error.
  void noteError(const std::string& head, const base::Error& e);
  void capture();
  bool decide(const std::string& op, base::Result<base::JsonRaw> result);
  base::Result<base::JsonRaw> decided(const sdk::Command& cmd, sdk::commandPlace* place,
                                      const base::Context& ctx);

  options opts_;
  std::string status_;
  std::map<std::string, bool> held_;
  std::set<std::string> sendHeld_;  // under fake_->mu
  std::map<std::string, std::deque<base::Result<base::JsonRaw>>> replies_;
  std::unique_ptr<fake> fake_;
  std::unique_ptr<feeder> feeder_;
  std::unique_ptr<Pty> pty_;
  std::unique_ptr<base::FdReader> ptyIn_;
  std::unique_ptr<base::FdWriter> ptyOut_;
  base::StringWriter out_, err_;
  std::unique_ptr<session::attachIO> io_;
  session::sessionSteering steer_;
  std::unique_ptr<devcli::richTerminal::keyFeed> keyFeed_;
  base::Context ctx_ = base::Context::background();
  std::function<void()> stop_;
  std::thread loop_;
  mutable int marks_ = 0;
  std::vector<std::string> journal_;
  std::string unsaid_;  // why the scenario cannot say what this harness was given
  std::string name_;
  bool started_ = false;
  bool inStart_ = false;
  mutable std::mutex endMu_;
  bool ended_ = false;
  int code_ = -1;
};

}  // namespace vorn::testing
