// Random interleavings of the person's keys and lines, the session's messages, the commands'
// results and time, run through the whole attach loop on the harness (loop_harness.h) and
// checked after every step against what the console promises. A scenario is data, drawn
// from a chooser (a seeded generator, or a fuzzer's bytes), so a failing one can be replayed,
// cut down and printed as the harness calls of a test case.
//
// What is checked is kept true to the key table (devcli/key_owner.h): where the test cannot
// tell what the console showed or owned, the check gives the console the benefit of the
// doubt rather than flag what the table allows.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/format.h"
#include "base/text.h"
#include "devcli/answer.h"
#include "sdk/records.h"
#include "sdk/ws.h"
#include "session/loop_harness.h"

namespace vorn::testing::interleave {

using strings = std::vector<std::string>;

// ---- what the server says ----

inline std::string asking(const std::string& requests) {
  return base::format(R"({"id":42,"state":"running","runs":[{"id":5,"state":"running"}],"primary_run":5,)"
                      R"("requests":[%s]})",
                      requests);
}
inline std::string asks(std::int64_t seq) {
  return base::format(R"({"type":"event","seq":%d,"kind":"run.waiting_for_human","data":{}})", seq);
}
inline std::string expired(std::int64_t seq, std::int64_t request) {
  return base::format(R"({"type":"event","seq":%d,"kind":"request.expired","data":{"request":%d}})", seq,
                      request);
}
inline constexpr const char* kEnded = R"({"type":"ended","state":"completed"})";

// The k-th opening of request id: its own text and options, so that what was drawn and
// what answers it name that opening alone.
struct questionText {
  std::string text;
  strings options;
};
inline questionText questionOf(std::int64_t id, int k, bool options) {
  questionText q;
  q.text = base::format("Question %d.%d?", id, k);
  if (options) q.options = {base::format("red-%d.%d", id, k), base::format("blue-%d.%d", id, k)};
  return q;
}
inline std::string requestJson(std::int64_t id, const questionText& q) {
  std::string opts;
  for (const auto& o : q.options) opts += (opts.empty() ? "\"" : ",\"") + o + "\"";
  if (q.options.empty()) return base::format(R"({"id":%d,"state":"open","question":"%s"})", id, q.text);
  return base::format(R"({"id":%d,"state":"open","question":"%s","options":[%s]})", id, q.text, opts);
}

// ---- a scenario ----

enum class tokKind : std::uint8_t {
  text,        // a line of its own words, unique in the scenario
  word,        // a lone y, Y, n, yes or no
  digit,       // 1 or 2, then Enter (on the live console an open question's digit picks at once)
  enter,       // an empty Enter
  option,      // the open question's option, typed out
  guideSlash,  // "/guide WORDS", unique
  stop,        // "/stop"
  status,      // "/status"
  help,        // "/help"
  esc,
  ctrlC,   // Ctrl+C on the live console; an interrupt as the signal gives it without
  ctrlC2,  // two in one read (without the live console: two interrupts in one step)
  ctrlD,
  ctrlX,
  ctrlT,
};

struct tok {
  tokKind kind;
  std::string text;  // text, word, guideSlash: the words; digit: the digit; option: its index
};

enum class stepKind : std::uint8_t {
  person,       // toks: one read on the live console, one line (or interrupt, Ctrl+D) without
  endInput,     // the pipe's end
  ask,          // a new question, n its request
  reask,        // the request n asked again
  unask,        // the open question closes
  events,       // n events
  answer,       // the oldest held command of op answered
  answerError,  // ... failed, with a text of its own
  lateReply,    // the reply to the oldest command of op whose bound ran out
  advance,      // n ms
  closeStream,  // the server closes with code n
  end,          // the session ends
};

struct step {
  stepKind kind = stepKind::person;
  std::vector<tok> toks;
  std::string op;
  std::int64_t n = 0;
  bool options = true;
};

struct scenario {
  bool rich = false;
  strings held;  // the ops whose commands wait for the test's answer
  std::vector<step> steps;
};

// Where a scenario's choices come from.
struct chooser {
  virtual ~chooser() = default;
  virtual unsigned below(unsigned n) = 0;  // in [0, n)
  virtual bool done() const { return false; }
  bool chance(unsigned percent) { return below(100) < percent; }
};

struct seededChooser final : chooser {
  explicit seededChooser(std::uint64_t seed) : rng(seed * 0x9E3779B97F4A7C15ull + 1) {}
  unsigned below(unsigned n) override { return n <= 1 ? 0 : static_cast<unsigned>(rng() % n); }
  std::mt19937_64 rng;
};

// A fuzzer's bytes, one a choice; once they run out every choice is the first and the
// scenario ends.
struct bytesChooser final : chooser {
  bytesChooser(const std::uint8_t* d, size_t n) : data(d), size(n) {}
  unsigned below(unsigned n) override {
    if (at >= size) return 0;
    const unsigned b = data[at++];
    return n <= 1 ? 0 : b % n;
  }
  bool done() const override { return at >= size; }
  const std::uint8_t* data;
  size_t size;
  size_t at = 0;
};

inline scenario generate(chooser& c, bool rich, size_t most = 24) {
  scenario s;
  s.rich = rich;
  for (const char* op : {"guide", "answer", "pause", "emergency_stop", "take_over"})
    if (c.chance(35)) s.held.push_back(op);
  // A held refresh holds up the steps that end with one: rare, so that the rest is seen.
  if (c.chance(5)) s.held.push_back("status");
  std::int64_t nextId = 1, openId = 0, lastId = 0;
  bool openOptions = false;
  int texts = 0, after = -1;  // steps still given once the loop is meant to have ended
  bool inputEnded = false;    // nothing is typed after the pipe's end
  const size_t n = 6 + c.below(static_cast<unsigned>(most > 6 ? most - 5 : 1));
  auto heldOp = [&]() -> std::string {
    if (s.held.empty()) return "guide";
    return s.held[c.below(static_cast<unsigned>(s.held.size()))];
  };
  auto textTok = [&](tokKind k) { return tok{k, base::format("note%d", ++texts)}; };
  auto personTok = [&](bool last, bool& ends) -> tok {
    ends = false;
    static const char* words[] = {"y", "Y", "n", "yes", "no"};
    for (;;) {
      const unsigned r = c.below(100);
      if (r < 18) return textTok(tokKind::text);
      if (r < 28) return {tokKind::word, words[c.below(5)]};
      if (r < 35) return {tokKind::digit, c.chance(50) ? "1" : "2"};
      if (r < 41) return {tokKind::enter, ""};
      if (r < 48) {
        if (!openOptions) return textTok(tokKind::text);
        return {tokKind::option, c.chance(50) ? "0" : "1"};
      }
      if (r < 52) return textTok(tokKind::guideSlash);
      if (r < 56) return {tokKind::stop, ""};
      if (r < 59) return {tokKind::status, ""};
      if (r < 60) return {tokKind::help, ""};
      if (r < 68) {
        // A lone Esc only ends a read.
        if (!rich || !last) continue;
        return {tokKind::esc, ""};
      }
      if (r < 76) return {tokKind::ctrlC, ""};
      if (r < 78) {
        if (!last) continue;
        ends = true;
        return {tokKind::ctrlC2, ""};
      }
      if (r < 80) {
        if (!last) continue;
        ends = true;
        return {tokKind::ctrlD, ""};
      }
      if (!rich) continue;
      if (r < 92) return {tokKind::ctrlX, ""};
      return {tokKind::ctrlT, ""};
    }
  };
  for (size_t i = 0; i < n && !c.done() && after != 0; ++i) {
    if (after > 0) --after;
    step st;
    const unsigned r = c.below(100);
    if ((r < 55 || after >= 0) && !inputEnded) {
      st.kind = stepKind::person;
      const unsigned len = rich ? (c.chance(70) ? 1 : c.chance(65) ? 2 : 3) : 1;
      for (unsigned k = 0; k < len; ++k) {
        bool ends = false;
        st.toks.push_back(personTok(k + 1 == len, ends));
        if (ends && after < 0) after = 2;
      }
    } else if (r < 55) {
      continue;
    } else if (r < 64) {
      st.kind = stepKind::ask;
      st.n = nextId++;
      st.options = c.chance(70);
      openId = lastId = st.n;
      openOptions = st.options;
    } else if (r < 67) {
      if (!lastId) continue;
      st.kind = stepKind::reask;
      st.n = lastId;
      st.options = c.chance(70);
      openId = lastId;
      openOptions = st.options;
    } else if (r < 71) {
      if (!openId) continue;
      st.kind = stepKind::unask;
      st.n = openId;
      openId = 0;
      openOptions = false;
    } else if (r < 74) {
      st.kind = stepKind::events;
      st.n = 1 + c.below(3);
    } else if (r < 82) {
      st.kind = stepKind::answer;
      st.op = heldOp();
    } else if (r < 86) {
      st.kind = stepKind::answerError;
      st.op = heldOp();
    } else if (r < 87) {
      st.kind = stepKind::lateReply;
      st.op = heldOp();
    } else if (r < 96) {
      st.kind = stepKind::advance;
      const unsigned t = c.below(10);
      st.n = t < 4 ? 100 + 100 * c.below(9) : t < 7 ? 1000 + 500 * c.below(4) : t < 9 ? 5500 : 31000;
    } else if (r < 97) {
      st.kind = stepKind::end;
      after = 2;
    } else if (r < 98) {
      st.kind = stepKind::closeStream;
      static const int codes[] = {1000, 1011, 4401};
      st.n = codes[c.below(3)];
      after = 2;
    } else if (r < 99 && !rich) {
      st.kind = stepKind::endInput;
      inputEnded = true;
    } else {
      continue;
    }
    s.steps.push_back(std::move(st));
  }
  return s;
}

// ---- printing ----

// A C++ string literal of bytes: control characters as escapes, a hex escape never followed
// by a hex digit in the same literal.
inline std::string literal(std::string_view bytes) {
  std::string out = "\"";
  bool hexOpen = false;
  for (char ch : bytes) {
    const auto u = static_cast<unsigned char>(ch);
    if (hexOpen && std::isxdigit(u)) out += "\" \"";
    hexOpen = false;
    if (ch == '\r') {
      out += "\\r";
    } else if (ch == '"' || ch == '\\') {
      out += '\\';
      out += ch;
    } else if (u < 0x20 || u == 0x7f) {
      out += base::format("\\x%02x", static_cast<int>(u));
      hexOpen = true;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

// ---- running one ----

struct failure {
  size_t step = 0;        // the step (of those run) after which it was seen
  std::string invariant;  // its short name
  std::string what;
  std::string output;  // what the console showed by then
  strings sent;        // every command sent by then, refreshes too
};

class runner {
 public:
  explicit runner(const scenario& s) : s_(s) {}

  // Runs the scenario, then settles what waits and leaves; the first invariant broken. The
  // harness is let go at the end: a process has one live console at a time.
  std::optional<failure> run() {
    auto f = runSteps();
    h_.reset();
    if (!f && harnessFaults() != faults0_) f = fail("7 back to input", "the loop did not end when asked");
    return f;
  }

 private:
  std::optional<failure> runSteps() {
    loopHarness::options o;
    o.rich = s_.rich;
    o.session = asking("");
    h_.emplace(o);
    loopHarness& h = *h_;
    code_.push_back(
        base::format("loopHarness::options o;\no.rich = %s;\no.session = asking(\"\");\n"
                     "loopHarness h(o);",
                     s_.rich ? "true" : "false"));
    for (const auto& op : s_.held) {
      h.hold(op);
      code_.push_back(base::format("h.hold(\"%s\");", op));
      if (op == "status") statusHeld_ = true;
    }
    faults0_ = harnessFaults();
    h.start();
    code_.push_back("h.start();");
    snapshot();
    if (auto f = checkRest("start")) return f;
    for (const step& st : s_.steps) {
      if (ended_) break;
      if (auto f = take(st)) return f;
    }
    // What still waits is answered and every bound runs out: each line held is then sent
    // or said not sent. A confirmation still open is answered no, and what it held up is
    // taken. Then the person leaves.
    auto drain = [&]() -> std::optional<failure> {
      for (int round = 0; round < 64 && !ended_; ++round) {
        const strings w = h.waiting();
        if (w.empty()) break;
        step st;
        st.kind = stepKind::answer;
        st.op = w.front().substr(0, w.front().find(' '));
        if (auto f = take(st)) return f;
      }
      return std::nullopt;
    };
    if (auto f = drain()) return f;
    if (!ended_) {
      step st;
      st.kind = stepKind::advance;
      st.n = 31000;
      if (auto f = take(st)) return f;
    }
    if (auto f = drain()) return f;
    if (!ended_ && mayBeOpen()) {
      step st;
      st.toks.push_back({s_.rich ? tokKind::esc : tokKind::enter, ""});
      if (auto f = take(st)) return f;
      if (auto f = drain()) return f;
    }
    if (auto f = finalChecks()) return f;
    if (!ended_) {
      step st;
      st.toks.push_back({tokKind::ctrlD, ""});
      if (auto f = take(st)) return f;
    }
    return std::nullopt;
  }

 public:
  // The harness calls of what ran, ready to paste into a test.
  std::string code() const { return base::join(code_, "\n"); }

 private:
  struct opening {
    std::int64_t id = 0;
    int k = 0;
    questionText q;
    size_t asked = 0;
    std::optional<size_t> closed, drawn;
  };
  struct typed {
    tok t;
    std::string text;  // the line as typed ("" for a key)
    size_t step = 0;
    size_t pos = 0;  // its place in its read
    std::int64_t ms = 0;
    size_t outAt = 0, errAt = 0;
    int lastDrawn = -1;  // the opening drawn last before its read
    bool used = false;
    bool aliveAt = true;  // the loop ran when it was entered
  };
  struct prompt {
    size_t step = 0;
    std::int64_t ms = 0;
    int lastOpener = -1;  // the place in its step's read of the key that opened it, if one did
    // Plain: the /stop that opened it, by its place in typed_. A script's lines take their
    // turn, so it may have been typed steps before; its answer is the line after it.
    int opener = -1;
    bool used = false;
  };
  struct record {
    std::string line, op;
    size_t step = 0;
    std::int64_t ms = 0;
    bool held = false;
    int state = 0;  // 0 waiting, 1 answered, 2 failed, 3 its wait ended without a result from the test
    int opening = -1;
    int token = -1;
  };

  static bool isLine(tokKind k) {
    switch (k) {
      case tokKind::text:
      case tokKind::word:
      case tokKind::digit:
      case tokKind::enter:
      case tokKind::option:
      case tokKind::guideSlash:
      case tokKind::stop:
      case tokKind::status:
      case tokKind::help:
        return true;
      default:
        return false;
    }
  }
  // What answers or closes a confirmation (Ctrl+X, Ctrl+T at one are dropped).
  static bool closes(tokKind k) {
    return isLine(k) || k == tokKind::esc || k == tokKind::ctrlC || k == tokKind::ctrlC2 ||
           k == tokKind::ctrlD;
  }
  static bool opens(tokKind k) { return k == tokKind::ctrlX || k == tokKind::stop; }

  static int harnessFaults() {
    const auto* u = ::testing::UnitTest::GetInstance();
    const ::testing::TestResult* r =
        u->current_test_info() ? u->current_test_info()->result() : &u->ad_hoc_test_result();
    int n = 0;
    for (int i = 0; i < r->total_part_count(); ++i)
      if (r->GetTestPartResult(i).failed()) ++n;
    return n;
  }

  static size_t count(const std::string& text, std::string_view what, size_t from = 0) {
    size_t n = 0;
    for (size_t at = text.find(what, from); at != std::string::npos; at = text.find(what, at + what.size()))
      ++n;
    return n;
  }

  std::string lineText(const tok& t) const {
    switch (t.kind) {
      case tokKind::text:
      case tokKind::word:
      case tokKind::digit:
        return t.text;
      case tokKind::option: {
        const int o = openNow_;
        if (o < 0 || openings_[o].q.options.empty()) return "red";
        return openings_[o].q.options[static_cast<size_t>(std::stoi(t.text)) % openings_[o].q.options.size()];
      }
      case tokKind::guideSlash:
        return "/guide " + t.text;
      case tokKind::stop:
        return "/stop";
      case tokKind::status:
        return "/status";
      case tokKind::help:
        return "/help";
      default:
        return "";
    }
  }

  static std::string keyBytes(tokKind k) {
    switch (k) {
      case tokKind::esc:
        return "\x1b";
      case tokKind::ctrlC:
        return "\x03";
      case tokKind::ctrlC2:
        return "\x03\x03";
      case tokKind::ctrlD:
        return "\x04";
      case tokKind::ctrlX:
        return "\x18";
      case tokKind::ctrlT:
        return "\x14";
      default:
        return "";
    }
  }

  void snapshot() {
    // The end first: a loop that ended has written all it will, so what it showed is read
    // whole after it (read before it, the last lines of a loop ending meanwhile are missed).
    ended_ = h_->ended();
    out_ = h_->out();
    err_ = h_->err();
    sent_ = h_->sentAll();
    waiting_ = h_->waiting();
    refused_ = h_->refused();
  }

  // The held commands no longer waiting, their waits ended by a bound, an interrupt or a
  // close: of those of one line, the youngest are taken to wait on (a bound ends the oldest
  // first, and one sent again once the first's wait ended still waits).
  void reconcile() {
    std::map<std::string, size_t> left;
    for (const auto& w : waiting_) ++left[w];
    for (auto it = records_.rbegin(); it != records_.rend(); ++it) {
      record& r = *it;
      if (!r.held || r.state != 0) continue;
      if (left[r.line] > 0) {
        --left[r.line];
      } else {
        r.state = 3;
      }
    }
  }

  // The opening drawn last in what the console showed so far.
  int lastDrawn() const {
    int best = -1;
    size_t bestAt = 0;
    for (size_t i = 0; i < openings_.size(); ++i) {
      const size_t at = out_.rfind(openings_[i].q.text);
      if (at != std::string::npos && (best < 0 || at > bestAt)) {
        best = static_cast<int>(i);
        bestAt = at;
      }
    }
    return best;
  }

  // A confirmation may be open: one showed, and no key, end or close since closed it.
  bool mayBeOpen() const {
    if (prompts_.empty()) return false;
    const prompt& p = prompts_.back();
    for (const typed& t : typed_)
      if (t.step > p.step && closes(t.t.kind)) return false;
    for (size_t e : ends_)
      if (e > p.step) return false;
    return true;
  }

  // Closed between the prompt and the token: a key that answers it, the session's or the
  // connection's end, or (when unsure counts) a bound that ran out while a wait held it.
  bool closedBefore(const prompt& p, const typed& t, bool unsure) const {
    if (!s_.rich && p.opener >= 0) {
      const typed* answer = scriptAnswer(p);
      if (answer && answer < &t) return true;
    }
    for (const typed& o : typed_) {
      if (&o == &t) break;
      if (!closes(o.t.kind)) continue;
      // Typed ahead in its own read: judged by what showed before it (a page, a question), it
      // may have left the confirmation open.
      if (o.step > p.step || (o.step == p.step && static_cast<int>(o.pos) > p.lastOpener && unsure))
        return true;
    }
    for (size_t e : ends_)
      if (e >= p.step && e < t.step) return true;
    if (unsure)
      for (size_t b : bounds_)
        if (b >= p.step && b < t.step) return true;
    return false;
  }

  // Plain: the /stop that opened a confirmation shown now: the one in its step's read, else
  // the first typed after the last one's answer.
  int scriptOpener(const prompt& p) const {
    int after = -1;
    if (!prompts_.empty() && prompts_.back().opener >= 0) {
      after = prompts_.back().opener;
      if (const typed* a = scriptAnswer(prompts_.back())) after = static_cast<int>(a - typed_.data());
    }
    for (size_t i = 0; i < typed_.size(); ++i) {
      const typed& t = typed_[i];
      if (p.lastOpener >= 0 ? t.step == p.step && static_cast<int>(t.pos) == p.lastOpener
                            : static_cast<int>(i) > after && t.t.kind == tokKind::stop)
        return static_cast<int>(i);
    }
    return -1;
  }
  // Plain: what answered a confirmation: the line or key after its /stop.
  const typed* scriptAnswer(const prompt& p) const {
    if (p.opener < 0) return nullptr;
    for (size_t i = static_cast<size_t>(p.opener) + 1; i < typed_.size(); ++i)
      if (closes(typed_[i].t.kind)) return &typed_[i];
    return nullptr;
  }

  // The confirmation surely open when the token was read: shown before its read, not closed since.
  const prompt* openAt(const typed& t) const {
    for (auto it = prompts_.rbegin(); it != prompts_.rend(); ++it)
      if (it->step < t.step) return closedBefore(*it, t, true) ? nullptr : &*it;
    return nullptr;
  }

  failure fail(std::string inv, std::string what) const {
    return failure{ran_, std::move(inv), std::move(what), out_ + err_, sent_};
  }

  std::optional<failure> checkRest(const char* what) {
    if (harnessFaults() != faults0_)
      return fail("7 back to input", base::format("the loop did not come to rest after %s", what));
    return std::nullopt;
  }

  std::string describe(const step& st) {
    loopHarness& h = *h_;
    switch (st.kind) {
      case stepKind::person: {
        std::vector<typed> ts;
        std::string bytes;
        for (size_t i = 0; i < st.toks.size(); ++i) {
          typed t;
          t.t = st.toks[i];
          t.text = lineText(st.toks[i]);
          t.step = ran_;
          t.pos = i;
          t.ms = ms_;
          t.outAt = out_.size();
          t.errAt = err_.size();
          t.lastDrawn = lastDrawn();
          t.aliveAt = !ended_;
          typed_.push_back(t);
          if (s_.rich) bytes += isLine(t.t.kind) ? t.text + "\r" : keyBytes(t.t.kind);
        }
        if (s_.rich) {
          h.keys(bytes);
          return "h.keys(" + literal(bytes) + ");";
        }
        const tok& t = st.toks.front();
        if (t.kind == tokKind::ctrlC) {
          h.interrupt();
          return "h.interrupt();";
        }
        if (t.kind == tokKind::ctrlC2) {
          h.interrupt();
          h.interrupt();
          return "h.interrupt();\nh.interrupt();";
        }
        if (t.kind == tokKind::ctrlD) {
          h.ctrlD();
          return "h.ctrlD();";
        }
        h.line(typed_.back().text);
        return "h.line(" + literal(typed_.back().text) + ");";
      }
      case stepKind::endInput:
        h.endInput();
        return "h.endInput();";
      case stepKind::ask:
      case stepKind::reask: {
        if (openNow_ >= 0) openings_[openNow_].closed = ran_;
        opening o;
        o.id = st.n;
        o.k = ++opened_[st.n];
        o.q = questionOf(o.id, o.k, st.options);
        o.asked = ran_;
        openings_.push_back(o);
        openNow_ = static_cast<int>(openings_.size()) - 1;
        const std::string json = requestJson(o.id, o.q);
        h.setSession(asking(json));
        h.push(asks(++seq_));
        return base::format("h.setSession(asking(R\"(%s)\"));\nh.push(asks(%d));", json, seq_);
      }
      case stepKind::unask: {
        if (openNow_ < 0) return "";
        const std::int64_t id = openings_[openNow_].id;
        openings_[openNow_].closed = ran_;
        openNow_ = -1;
        h.setSession(asking(""));
        h.push(expired(++seq_, id));
        return base::format("h.setSession(asking(\"\"));\nh.push(expired(%d, %d));", seq_, id);
      }
      case stepKind::events: {
        const std::int64_t from = seq_ + 1;
        seq_ += st.n;
        h.events(from, seq_);
        return base::format("h.events(%d, %d);", from, seq_);
      }
      case stepKind::answer:
      case stepKind::answerError: {
        // The harness answers the oldest of op that still waits: that record's result.
        const auto w = h.waiting();
        auto it = std::find_if(w.begin(), w.end(), [&](const std::string& l) {
          return l == st.op || base::hasPrefix(l, st.op + " ");
        });
        const bool ok = st.kind == stepKind::answer;
        const std::string text = base::format("refused #%d", ++errors_);
        const bool done =
            ok ? h.answer(st.op) : h.answerError(st.op, sdk::makeError({409, "conflict", text}));
        if (done && it != w.end()) {
          for (record& r : records_)
            if (r.held && r.state == 0 && r.line == *it) {
              r.state = ok ? 1 : 2;
              break;
            }
          // A status refresh that fails changes nothing and is not reported.
          if (!ok && st.op != "status") decidedErrors_.push_back(text);
        }
        if (ok) return base::format("h.answer(\"%s\");", st.op);
        return base::format("h.answerError(\"%s\", sdk::makeError({409, \"conflict\", \"%s\"}));", st.op,
                            text);
      }
      case stepKind::lateReply:
        h.lateReply(st.op, base::JsonRaw("{}"));
        return base::format("h.lateReply(\"%s\", base::JsonRaw(\"{}\"));", st.op);
      case stepKind::advance:
        ms_ += st.n;
        h.advance(std::chrono::milliseconds(st.n));
        return base::format("h.advance(%dms);", st.n);
      case stepKind::closeStream:
        closed_ = true;
        ends_.push_back(ran_);
        h.closeStream(sdk::makeCloseError({static_cast<int>(st.n), "closed"}));
        return base::format("h.closeStream(sdk::makeCloseError({%d, \"closed\"}));", st.n);
      case stepKind::end:
        endedSession_ = true;
        ends_.push_back(ran_);
        h.push(kEnded);
        return "h.push(kEnded);";
    }
    return "";
  }

  // One step and every check after it.
  std::optional<failure> take(const step& st) {
    ++ran_;
    const bool aliveBefore = !ended_, openBefore = mayBeOpen(), closedBefore = closed_ || endedSession_;
    const std::string outBefore = out_, errBefore = err_;
    const size_t sentBefore = sent_.size();
    const strings waitingBefore = waiting_;
    const int refusedBefore = refused_;
    const size_t firstTok = typed_.size();
    std::map<std::string, std::int64_t> youngestBefore;
    for (const record& r : records_)
      if (r.held && r.state == 0) youngestBefore[r.line] = std::max(youngestBefore[r.line], r.ms);
    // A bound ran out: whatever a wait held open may have closed with it.
    if (st.kind == stepKind::advance && st.n >= 30000 && !waitingBefore.empty()) bounds_.push_back(ran_);
    const std::string call = describe(st);
    if (call.empty()) {
      --ran_;
      return std::nullopt;
    }
    code_.push_back(call);
    if (auto f = checkRest(call.c_str())) return f;
    snapshot();
    if (aliveBefore && ended_) {
      endedBy_ = base::format("step %d, %s", ran_, call);
      endedAt_ = ran_;
    }
    const std::string all = out_ + err_, allBefore = outBefore + errBefore;

    // What was drawn now.
    for (auto& o : openings_)
      if (!o.drawn && out_.find(o.q.text) != std::string::npos) o.drawn = ran_;
    // A confirmation shown.
    if (count(all, "[y/N]") > count(allBefore, "[y/N]")) {
      prompt p;
      p.step = ran_;
      p.ms = ms_;
      // The key that opened it: at an open confirmation /stop is its answer and Ctrl+X dropped.
      // A Ctrl+X read in the same read as the confirmation it follows is that one's, and is
      // dropped when it closes: it opens none.
      bool open = openBefore, atPrompt = openBefore;
      for (size_t i = firstTok; i < typed_.size(); ++i) {
        const tokKind k = typed_[i].t.kind;
        if (open && closes(k)) {
          open = false;
        } else if (!open && opens(k) && !(atPrompt && k == tokKind::ctrlX)) {
          open = atPrompt = true;
          p.lastOpener = static_cast<int>(typed_[i].pos);
        }
      }
      if (!s_.rich) p.opener = scriptOpener(p);
      prompts_.push_back(p);
      // A script's lines held behind a wait may open and answer several in one step.
      for (size_t n = count(all, "[y/N]") - count(allBefore, "[y/N]"); !s_.rich && n > 1; --n) {
        p.lastOpener = -1;
        p.opener = scriptOpener(p);
        prompts_.push_back(p);
      }
    }

    // (1), (2), (6): every command sent is one the person entered, once, against what it answers.
    if (sent_.size() < sentBefore) return fail("harness", "the commands sent went back");
    for (size_t i = sentBefore; i < sent_.size(); ++i) {
      if (!aliveBefore)
        return fail("2 nothing twice", "a command went out after the loop ended: " + sent_[i]);
      record r;
      r.line = sent_[i];
      r.op = r.line.substr(0, r.line.find(' '));
      r.step = ran_;
      r.ms = ms_;
      r.held = std::find(s_.held.begin(), s_.held.end(), r.op) != s_.held.end();
      r.state = r.held ? 0 : 1;
      if (r.op != "status") {
        if (auto f = account(r)) return f;
      }
      records_.push_back(r);
    }
    reconcile();

    // (3) reported once.
    for (const auto& text : decidedErrors_)
      if (count(all, text) > 1) return fail("3 reported once", "the error \"" + text + "\" was shown twice");
    size_t mayHave = 0;
    for (const record& r : records_)
      if (r.held && (r.op != "status" || statusHeld_)) ++mayHave;
    if (count(all, "Maybe sent") > mayHave)
      return fail("3 reported once", base::format("%d \"Maybe sent\" for %d commands that could be",
                                                  count(all, "Maybe sent"), mayHave));
    // One refused as the person left never reached the attachment, to be counted there.
    auto notSentOut = [&](const std::string& text) {
      return count(text, "Not sent:") - count(text, "Not sent: you detached first.");
    };
    const size_t notSent = notSentOut(all) - notSentOut(allBefore);
    if (notSent > static_cast<size_t>(refused_ - refusedBefore) && st.kind != stepKind::end &&
        st.kind != stepKind::closeStream)
      return fail("3 reported once", "\"Not sent\" said of a command that went out");
    // A confirmation opened inside the wait holds it: it ends, "Maybe sent", once that closed.
    if (st.kind == stepKind::advance && aliveBefore && !ended_ && !statusHeld_ && !openBefore &&
        !mayBeOpen()) {
      // Each wait whose bound ran out ends, "Maybe sent".
      size_t gone = 0;
      for (const auto& [line, youngest] : youngestBefore) {
        if (ms_ - youngest < 30000) continue;
        // The same command sent again once the first's wait ended (a line held behind it)
        // waits on its own.
        const auto again =
            std::count(sent_.begin() + static_cast<std::ptrdiff_t>(sentBefore), sent_.end(), line);
        if (std::count(waiting_.begin(), waiting_.end(), line) > again)
          return fail("3 reported once", "the bound ran out and \"" + line + "\" still waits");
        gone += static_cast<size_t>(std::count(waitingBefore.begin(), waitingBefore.end(), line));
      }
      if (count(all, "Maybe sent") < count(allBefore, "Maybe sent") + gone)
        return fail("3 reported once",
                    base::format("%d waits ran out and not each said \"Maybe sent\"", gone));
    }

    // (5) acts in the next step.
    if (aliveBefore && !closedBefore && st.kind == stepKind::person && st.toks.size() == 1) {
      const tokKind k = st.toks[0].kind;
      bool paused = false;
      for (size_t i = sentBefore; i < sent_.size(); ++i) paused |= sent_[i] == "pause";
      const bool prompted = !prompts_.empty() && prompts_.back().step == ran_;
      if (k == tokKind::esc && !openBefore && !paused)
        return fail("5 at once", "Esc sent no pause in its step");
      if (k == tokKind::ctrlC) {
        const std::int64_t since = lastInterrupt_ ? ms_ - *lastInterrupt_ : 1 << 30;
        // At a confirmation it is the first of two: its no.
        if (since < 1900 && !openBefore && !ended_)
          return fail("5 at once", "a second Ctrl+C within 2 s did not detach");
        if (since > 2100 && !openBefore && !paused)
          return fail("5 at once", "Ctrl+C sent no pause in its step");
      }
      if ((k == tokKind::ctrlC2 || k == tokKind::ctrlD) && !ended_)
        return fail("5 at once", k == tokKind::ctrlD ? "Ctrl+D did not leave in its step"
                                                     : "two Ctrl+C in one read did not detach");
      // A script's /stop takes its turn behind the commands that wait.
      const bool stops = k == tokKind::ctrlX || (k == tokKind::stop && (s_.rich || waitingBefore.empty()));
      if (stops && !openBefore && !prompted && !ended_)
        return fail("5 at once", "the stop's confirmation did not show in its step");
    }
    if (st.kind == stepKind::end && aliveBefore && !statusHeld_ && !ended_)
      return fail("5 at once", "the session's end did not end the loop in its step");
    for (size_t i = firstTok; i < typed_.size(); ++i)
      if (typed_[i].t.kind == tokKind::ctrlC || typed_[i].t.kind == tokKind::ctrlC2) lastInterrupt_ = ms_;
    return std::nullopt;
  }

  // A question put after the confirmation showed was what the console showed last when the
  // token was read (rich: drawn since, the console learning of it only then), or was open
  // when it was taken (plain).
  bool putSince(const prompt& p, const typed& t) const {
    if (s_.rich) {
      if (t.lastDrawn < 0) return false;
      const opening& o = openings_[static_cast<size_t>(t.lastDrawn)];
      return o.asked > p.step || (o.drawn && *o.drawn >= p.step);
    }
    for (const opening& o : openings_)
      if (o.asked > p.step && o.asked <= t.step && (!o.closed || *o.closed >= t.step)) return true;
    return false;
  }

  // Why the line cannot have gone to the agent as guidance, or "".
  // sentMs: when the guidance went out. A script's line is judged when the loop takes it,
  // which is when it went out: its window runs from the confirmation to then.
  std::string guidanceFault(const typed& t, std::int64_t sentMs) const {
    if (const prompt* p = openAt(t))
      return base::format("\"%s\", typed at the confirmation shown in step %d, went to the agent", t.text,
                          p->step);
    // A lone y or n typed soon after a confirmation closed was meant for it (or, with a
    // question shown since, for that question): never guidance.
    const std::string w = base::toLower(t.text);
    if (w != "y" && w != "n" && w != "yes" && w != "no") return "";
    for (const prompt& p : prompts_) {
      if (p.step > t.step || (p.step == t.step && static_cast<int>(t.pos) < p.lastOpener)) continue;
      // A question put since, and showing when the word was read, ends the window.
      if (putSince(p, t)) continue;
      const std::int64_t at = s_.rich ? t.ms : sentMs;
      if (at - p.ms < 5000)
        return base::format(
            "\"%s\", %s %d ms after the confirmation of step %d showed, went to the agent as "
            "guidance",
            t.text, s_.rich ? "typed" : "taken", at - p.ms, p.step);
    }
    return "";
  }

  // The token a command sent came from, used once; a fault when none can be.
  std::optional<failure> account(record& r) {
    auto unused = [&](auto&& fits) -> typed* {
      for (typed& t : typed_)
        if (!t.used && t.aliveAt && fits(t)) return &t;
      return nullptr;
    };
    auto lineOf = [&](const std::string& part) {
      const size_t at = r.line.find(part);
      return at == std::string::npos ? std::string() : r.line.substr(at + part.size());
    };
    typed* from = nullptr;
    if (r.op == "pause") {
      from = unused([](const typed& t) {
        return t.t.kind == tokKind::esc || t.t.kind == tokKind::ctrlC || t.t.kind == tokKind::ctrlC2;
      });
      if (!from) return fail("2 nothing twice", "a pause no Esc or Ctrl+C asked for");
    } else if (r.op == "take_over") {
      from = unused([](const typed& t) { return t.t.kind == tokKind::ctrlT; });
      if (!from) return fail("2 nothing twice", "a take-over no Ctrl+T asked for");
    } else if (r.op == "emergency_stop") {
      for (prompt& p : prompts_) {
        if (p.used) continue;
        const typed* answer = s_.rich ? nullptr : scriptAnswer(p);
        from = unused([&](const typed& t) {
          if (!s_.rich && p.opener >= 0)
            return &t == answer && t.t.kind == tokKind::word && (t.text == "y" || t.text == "Y");
          return t.t.kind == tokKind::word && (t.text == "y" || t.text == "Y") && t.step > p.step &&
                 !closedBefore(p, t, false);
        });
        if (from) {
          p.used = true;
          break;
        }
      }
      if (!from)
        return fail("1 entered after shown",
                    "the stop went out with no \"y\" typed at its confirmation after it showed");
    } else if (r.op == "guide") {
      const std::string body = lineOf("body=");
      auto sameText = [&](const typed& t) {
        return isLine(t.t.kind) && (t.text == body || (t.t.kind == tokKind::guideSlash && t.t.text == body));
      };
      // Of the lines with its words, one that could be guidance; else the first, and why not.
      from = unused([&](const typed& t) { return sameText(t) && guidanceFault(t, r.ms).empty(); });
      if (!from) {
        from = unused(sameText);
        if (!from) return fail("2 nothing twice", "guidance no line left to send: " + r.line);
        return fail("1 entered after shown", guidanceFault(*from, r.ms));
      }
    } else if (r.op == "answer") {
      const std::int64_t id = std::stoll(lineOf("request="));
      const std::string answer = lineOf("answer=");
      // The asking it answers: the latest of that request, unless one was answered already.
      int oi = -1;
      for (size_t i = 0; i < openings_.size(); ++i)
        if (openings_[i].id == id && openings_[i].asked <= r.step) oi = static_cast<int>(i);
      if (oi < 0) return fail("1 entered after shown", "an answer to a question never asked: " + r.line);
      for (const record& e : records_)
        if (e.opening == oi && e.state == 1)
          return fail("2 nothing twice", "a question answered again, not asked again since: " + r.line);
      const opening& o = openings_[static_cast<size_t>(oi)];
      sdk::HumanRequest q;
      q.ID = o.id;
      q.Question = o.q.text;
      q.Options = o.q.options;
      from = unused([&](const typed& t) {
        if (!isLine(t.t.kind) || t.t.kind == tokKind::guideSlash || t.t.kind == tokKind::stop ||
            t.t.kind == tokKind::status || t.t.kind == tokKind::help)
          return false;
        if (s_.rich) {
          // Typed at that request, as drawn when the read came.
          if (t.lastDrawn < 0 || openings_[static_cast<size_t>(t.lastDrawn)].id != id) return false;
        } else {
          // Taken while it was open: some asking of it open after the line came.
          bool open = false;
          for (const auto& e : openings_)
            open |= e.id == id && e.asked <= r.step && (!e.closed || *e.closed >= t.step);
          if (!open) return false;
        }
        if (t.t.kind == tokKind::enter) return !o.q.options.empty() && o.q.options.front() == answer;
        auto a = devcli::Answer(q, t.text);
        return a.ok() && *a == answer;
      });
      if (!from)
        return fail("1 entered after shown", s_.rich
                                                 ? "an answer with no line typed at that question after it "
                                                   "showed: " +
                                                       r.line
                                                 : "an answer with no line typed while that question was "
                                                   "open: " +
                                                       r.line);
      r.opening = oi;
    } else {
      return fail("2 nothing twice", "a command nobody asked for: " + r.line);
    }
    from->used = true;
    r.token = static_cast<int>(from - typed_.data());
    // (6) the lines go out in the order entered.
    if (from->t.kind == tokKind::text || from->t.kind == tokKind::guideSlash) {
      for (const record& e : records_)
        if (e.token > r.token &&
            (typed_[e.token].t.kind == tokKind::text || typed_[e.token].t.kind == tokKind::guideSlash))
          return fail("6 in order", base::format("\"%s\" went out after \"%s\", typed after it", from->text,
                                                 typed_[e.token].text));
    }
    return std::nullopt;
  }

  // (3) every error decided was shown; (4) every line entered was sent or said not sent.
  std::optional<failure> finalChecks() {
    const std::string all = out_ + err_;
    for (const auto& text : decidedErrors_)
      if (count(all, text) != 1) return fail("3 reported once", "the error \"" + text + "\" was never shown");
    for (const typed& t : typed_) {
      if (t.used || !t.aliveAt || (t.t.kind != tokKind::text && t.t.kind != tokKind::guideSlash)) continue;
      // Typed after the key that left, in the same read: the person had gone.
      bool afterLeaving = false;
      for (const typed& o : typed_)
        afterLeaving |=
            o.step == t.step && o.pos < t.pos && o.step == endedAt_ &&
            (o.t.kind == tokKind::ctrlC || o.t.kind == tokKind::ctrlC2 || o.t.kind == tokKind::ctrlD);
      if (afterLeaving) continue;
      auto said = [&](std::string_view what) {
        return out_.find(what, t.outAt) != std::string::npos || err_.find(what, t.errAt) != std::string::npos;
      };
      if (said("\"" + t.text + "\"") || said("\"/guide " + t.t.text + "\"") ||
          said("answer with one of the options") || said("You answered:") || said("Not sent:") ||
          said("Not answered:") || said("that's a no"))
        continue;
      bool atConfirmation = false;
      for (const prompt& p : prompts_)
        atConfirmation |=
            (p.step <= t.step && !closedBefore(p, t, false)) || (!s_.rich && scriptAnswer(p) == &t);
      if (atConfirmation) continue;
      return fail("4 held said",
                  base::format("\"%s\" (step %d) was neither sent nor said not sent%s", t.text, t.step,
                               endedBy_.empty() ? std::string() : " (the loop ended at " + endedBy_ + ")"));
    }
    return std::nullopt;
  }

  const scenario& s_;
  std::optional<loopHarness> h_;
  strings code_;
  size_t ran_ = 0;
  int faults0_ = 0;
  std::int64_t ms_ = 0, seq_ = 0;
  int errors_ = 0;
  std::map<std::int64_t, int> opened_;
  std::vector<opening> openings_;
  int openNow_ = -1;
  std::vector<typed> typed_;
  std::vector<prompt> prompts_;
  std::vector<record> records_;
  strings decidedErrors_;
  std::vector<size_t> ends_, bounds_;
  std::string endedBy_;
  size_t endedAt_ = 0;
  std::optional<std::int64_t> lastInterrupt_;
  bool statusHeld_ = false, closed_ = false, endedSession_ = false;
  // What the harness showed after the last step.
  std::string out_, err_;
  strings sent_, waiting_;
  bool ended_ = false;
  int refused_ = 0;
};

// ---- cutting a failure down ----

// The scenario without the steps that the failure does not need: the same invariant still
// breaks. Bounded by tries, each a whole run.
inline scenario shrink(scenario s, const std::string& invariant, int tries = 80) {
  auto fails = [&](const scenario& c) {
    runner r(c);
    auto f = r.run();
    return f && f->invariant == invariant;
  };
  bool cut = true;
  while (cut && tries > 0) {
    cut = false;
    for (size_t chunk = std::max<size_t>(1, s.steps.size() / 2); chunk >= 1 && tries > 0; chunk /= 2) {
      for (size_t at = 0; at + chunk <= s.steps.size() && tries > 0;) {
        scenario c = s;
        c.steps.erase(c.steps.begin() + static_cast<long>(at),
                      c.steps.begin() + static_cast<long>(at + chunk));
        --tries;
        if (fails(c)) {
          s = std::move(c);
          cut = true;
        } else {
          at += chunk;
        }
      }
      if (chunk == 1) break;
    }
    for (size_t i = 0; i < s.held.size() && tries > 0;) {
      scenario c = s;
      c.held.erase(c.held.begin() + static_cast<long>(i));
      --tries;
      if (fails(c)) {
        s = std::move(c);
        cut = true;
      } else {
        ++i;
      }
    }
  }
  return s;
}

}  // namespace vorn::testing::interleave
