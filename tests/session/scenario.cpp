/*
 * Reads a scenario's text into inputs, plays them one at a time on a loop harness, and builds the
 * record of what came of each. Small readers take words, quoted strings, numbers, durations and
 * errors off the front of a string_view, so the order of the calls is the grammar. A player keeps
 * what it has already recorded of the output, the screen and the received commands, and after each
 * step writes only the difference. Option lines must come before the others, because the first
 * line that is not an option makes the harness from the options gathered so far.
 */
#include "session/scenario.h"

#include <gtest/gtest.h>

#include <cctype>
#include <charconv>
#include <cstdint>
#include <memory>
#include <utility>

#include "base/format.h"
#include "base/json.h"
#include "base/text.h"
#include "sdk/attach.h"
#include "sdk/ws.h"
#include "session/loop_harness.h"
#include "session/screen.h"

namespace vorn::testing::scenario {

namespace {

// Gives -1 for a character that is no hex digit, which the caller must test before using the
// value.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Only the space character counts; a tab stays and becomes part of a word.
std::string_view skipSpace(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  return s;
}

// The next word of text, taken off it.
std::string word(std::string_view& text) {
  // Spaces on both sides of the word go too, so a caller can test text.empty() for the end of the
  // line. An exhausted text gives an empty word.
  text = skipSpace(text);
  size_t n = text.find(' ');
  if (n == std::string_view::npos) n = text.size();
  std::string w(text.substr(0, n));
  text.remove_prefix(n);
  text = skipSpace(text);
  return w;
}

// The whole text must be the number: "12x", "+5", an empty text and a value too large for long
// long all give nullopt. A leading minus is accepted.
std::optional<long long> number(std::string_view text) {
  long long v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || p != text.data() + text.size() || text.empty()) return std::nullopt;
  return v;
}

}  // namespace

// On failure text has lost at most its leading spaces, because the quoted part is taken off only
// once its closing quote is found. Spaces after that quote are taken too, so several strings in a
// row can be read in a loop.
std::optional<std::string> unquote(std::string_view& text) {
  text = skipSpace(text);
  if (text.empty() || text.front() != '"') return std::nullopt;
  std::string out;
  size_t i = 1;
  for (; i < text.size() && text[i] != '"'; ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    // A backslash as the last character has nothing to escape.
    if (++i >= text.size()) return std::nullopt;
    switch (text[i]) {
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'a':
        out += '\a';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'v':
        out += '\v';
        break;
      case 'x':
      case 'u':
      case 'U': {
        // A byte, or a code point of four or eight hex digits.
        const size_t digits = text[i] == 'x' ? 2 : text[i] == 'u' ? 4 : 8;
        // The digits may not reach the end of text, since a closing quote must still follow them.
        if (i + digits >= text.size()) return std::nullopt;
        std::uint32_t v = 0;
        for (size_t k = 1; k <= digits; ++k) {
          const int d = hexDigit(text[i + k]);
          if (d < 0) return std::nullopt;
          // For \x41 the digits 4 and 1 give 4 * 16 + 1 = 65, the letter A.
          v = v * 16 + static_cast<std::uint32_t>(d);
        }
        if (digits == 2) {
          // Goes in as one raw byte, so a string that is not valid UTF-8 can be written as well.
          out += static_cast<char>(v);
        } else {
          base::appendRune(out, static_cast<char32_t>(v));
        }
        // Leaves i on the last digit; the loop's own ++i then steps past it.
        i += digits;
        break;
      }
      // The character stands for itself, which covers the escaped quote and the escaped backslash.
      default:
        out += text[i];
    }
  }
  // The loop ran off the end without meeting a closing quote.
  if (i >= text.size()) return std::nullopt;
  text.remove_prefix(i + 1);
  text = skipSpace(text);
  return out;
}

// Takes the largest unit that divides the duration exactly, so nothing is rounded and
// parseDuration gives the same value back: 1500000000ns is "1500ms", 2000000000ns is "2s" and zero
// is "0s".
std::string duration(std::chrono::nanoseconds d) {
  const auto n = d.count();
  if (n % 1000000000 == 0) return base::format("%ds", static_cast<std::int64_t>(n / 1000000000));
  if (n % 1000000 == 0) return base::format("%dms", static_cast<std::int64_t>(n / 1000000));
  return base::format("%dns", static_cast<std::int64_t>(n));
}

// The units are tried in order and "s" must be last, since "ms" and "ns" end in it too: "5ms"
// tried against "s" first would leave "5m", which is no number. A text with no unit gives nullopt.
std::optional<std::chrono::nanoseconds> parseDuration(std::string_view text) {
  for (auto [unit, scale] :
       {std::pair<std::string_view, long long>{"ms", 1000000}, {"ns", 1}, {"s", 1000000000}}) {
    if (!base::hasSuffix(text, unit)) continue;
    auto n = number(text.substr(0, text.size() - unit.size()));
    if (!n) return std::nullopt;
    return std::chrono::nanoseconds(*n * scale);
  }
  return std::nullopt;
}

// Writes the error out, reads that back with parseError and compares the two, so a form the format
// cannot carry is refused and not recorded wrongly. A dropped connection holds its cause,
// described by recursion, as in: dropped sent close 1006 "gone". If the cause cannot be said,
// neither can the whole.
std::optional<std::string> describe(const base::Error& e) {
  std::string said;
  if (const auto* d = e.as<sdk::ConnectionDropped>(); d && e.cause()) {
    auto inner = describe(*e.cause());
    if (!inner) return std::nullopt;
    said = std::string("dropped ") + (d->sent ? "sent " : "unsent ") + *inner;
  } else if (const auto* c = e.as<sdk::CloseError>()) {
    said = base::format("close %d %s", c->Code, base::quote(c->Reason));
  } else if (const auto* r = e.as<base::Refusal>()) {
    // An empty code is written "-" because the fields are split at spaces and a missing one would
    // shift the message into its place. parseError turns "-" back into an empty code.
    said =
        base::format("refusal %d %s %s", r->Status, r->Code.empty() ? "-" : r->Code, base::quote(r->Message));
  } else {
    said = "error " + base::quote(e.text());
  }
  // Said so only if it comes back as it was.
  auto back = parseError(said);
  // Equal text is not enough, since a plain error can carry the same words as a refusal; the kinds
  // must agree as well. The last three kinds have no form in the format and are refused whatever
  // their text.
  if (!back || back->text() != e.text() ||
      back->is<sdk::ConnectionDropped>() != e.is<sdk::ConnectionDropped>() ||
      back->is<sdk::CloseError>() != e.is<sdk::CloseError>() ||
      back->is<base::Refusal>() != e.is<base::Refusal>() || e.is<sdk::Unanswered>() ||
      e.is<base::Cancelled>() || e.is<base::DeadlineExceeded>())
    return std::nullopt;
  return said;
}

// Takes the kind first, then its fields in order. Anything left after the last field makes the
// line invalid; for "dropped" the inner call makes that check, because the inner error runs to the
// end of the line.
std::optional<base::Error> parseError(std::string_view text) {
  const std::string kind = word(text);
  if (kind == "dropped") {
    const std::string sent = word(text);
    if (sent != "sent" && sent != "unsent") return std::nullopt;
    auto inner = parseError(text);
    if (!inner) return std::nullopt;
    return sdk::droppedError(*inner, sent == "sent");
  }
  if (kind == "close") {
    // The view of word's temporary string is good here, since number returns a plain value before
    // the temporary goes.
    auto code = number(word(text));
    auto reason = unquote(text);
    if (!code || !reason || !text.empty()) return std::nullopt;
    return sdk::makeCloseError({static_cast<int>(*code), *reason});
  }
  if (kind == "refusal") {
    auto status = number(word(text));
    std::string code = word(text);
    auto message = unquote(text);
    if (!status || code.empty() || !message || !text.empty()) return std::nullopt;
    return sdk::makeError({static_cast<int>(*status), code == "-" ? "" : code, *message});
  }
  if (kind == "error") {
    auto t = unquote(text);
    if (!t || !text.empty()) return std::nullopt;
    return base::Error(*t);
  }
  return std::nullopt;
}

std::vector<input> parse(std::string_view text) {
  std::vector<input> out;
  int n = 0;
  for (std::string_view rest = text; !rest.empty();) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    // Counted before blank lines and comments are skipped, so lineNo is the line's place in the
    // whole text.
    ++n;
    // Done before the test for "#", so an indented comment is a comment too.
    line = skipSpace(line);
    if (line.empty() || line.front() == '#') continue;
    input in;
    in.lineNo = n;
    in.word = word(line);
    in.rest = std::string(line);
    out.push_back(std::move(in));
  }
  return out;
}

namespace {

// What a step added to what was printed, a line of the record each line of output.
void addPrinted(std::string& record, const char* stream, const std::string& now, std::string& before) {
  std::string added;
  // Output normally only grows, so the step's part is what follows the old text. From "a\n" to
  // "a\nb\nc" the record gains one entry for "b\n" and one for "c", the missing newline showing
  // that the last line is unfinished.
  if (base::hasPrefix(now, before)) {
    added = now.substr(before.size());
  } else {
    // The old text is no longer the start of the new one, so there is no tail to cut off and all
    // of it is recorded again.
    record += std::string(stream) + " (rewritten)\n";
    added = now;
  }
  before = now;
  for (size_t at = 0; at < added.size();) {
    size_t nl = added.find('\n', at);
    const size_t end = nl == std::string::npos ? added.size() : nl + 1;
    record += std::string(stream) + " " + base::quote(std::string_view(added).substr(at, end - at)) + "\n";
    at = end;
  }
}

// The live area's dot blinks at each tick the loop takes, and the ticker drops a tick the
// loop has not taken yet: which of its two looks a step leaves is the scheduler's, so the
// record shows it lit whichever way it blinked.
std::string steadyDot(const std::string& line) {
  static const std::string kOff = "○", kOn = "●";
  // Only the two status texts below are changed; another line that happens to begin with the unlit
  // dot is recorded as it is.
  if (!base::hasPrefix(line, kOff + " ")) return line;
  const std::string rest = line.substr(kOff.size());
  if (rest == " Working" || base::hasPrefix(rest, " The agent is answering · ")) return kOn + rest;
  return line;
}

// Plays one scenario: take feeds a line to the harness, then look records what it caused. The
// members remember how far the record has got, so a player serves one run.
class player {
 public:
  std::string run(std::string_view text) {
    for (const input& in : parse(text)) {
      if (!take(in)) {
        ADD_FAILURE() << "line " << in.lineNo << ": cannot play " << in.word << " " << in.rest;
        record_ += "? " + in.word + "\n";
        break;
      }
      // Still among the options: they leave nothing in the record, and a scenario made of options
      // alone gives an empty one.
      if (!h_) continue;
      record_ += in.word + (in.rest.empty() ? "" : " " + in.rest) + "\n";
      // The note is emptied as it is written, so it stands under its own step only.
      if (!note_.empty()) record_ += "  " + std::exchange(note_, "") + "\n";
      if (started_) look();
    }
    if (!h_) return record_;
    // Reached after a line that could not be played as well, so such a record still says how the
    // session stood.
    if (h_->ended()) {
      record_ += base::format("= exit %d\n", h_->finish());
    } else {
      record_ += "= running\n";
    }
    h_.reset();
    return record_;
  }

 private:
  // An option of the console, taken before the harness is made.
  bool option(const input& in) {
    std::string_view rest = in.rest;
    if (in.word == "console") {
      if (rest == "live") {
        o_.rich = true;
      } else if (rest == "plain-terminal") {
        o_.plainConsole = true;
      } else if (rest != "plain") {
        return false;
      }
    } else if (in.word == "size") {
      // The two declarators are evaluated left to right, so "size 80 24" gives 80 columns and 24
      // rows.
      auto c = number(word(rest)), r = number(word(rest));
      if (!c || !r) return false;
      o_.cols = static_cast<int>(*c);
      o_.rows = static_cast<int>(*r);
    } else if (in.word == "session") {
      o_.session = in.rest;
    } else if (in.word == "may-act") {
      o_.mayAct = rest != "no";
    } else if (in.word == "last-seq") {
      auto n = number(rest);
      if (!n) return false;
      o_.lastSeq = *n;
    } else if (in.word == "steer") {
      if (rest != "paging") return false;
      o_.steer = &paging_;
    } else {
      return false;
    }
    return true;
  }

  // False means the line could not be read. An option with a bad value, or one that comes after
  // the harness is made, matches no word below and ends in false as well.
  bool take(const input& in) {
    if (!h_) {
      if (option(in)) return true;
      h_ = std::make_unique<loopHarness>(o_);
    }
    loopHarness& h = *h_;
    std::string_view rest = in.rest;
    const std::string& w = in.word;
    auto op = [&] { return word(rest); };
    if (w == "start") {
      h.start();
      started_ = true;
    } else if (w == "hold") {
      h.hold(op());
    } else if (w == "reply") {
      // Taken into a local first: the order in which arguments are evaluated is unspecified, and
      // OP must be off rest before rest is read as the JSON.
      const std::string o = op();
      h.reply(o, std::string(rest));
    } else if (w == "fail") {
      const std::string o = op();
      auto e = parseError(rest);
      if (!e) return false;
      h.fail(o, *e);
    } else if (w == "hold-send") {
      h.holdSend(op());
    } else if (w == "release-send") {
      h.releaseSend(op());
    } else if (w == "push") {
      h.push(rest);
    } else if (w == "events") {
      auto from = number(word(rest)), to = number(word(rest));
      if (!from || !to) return false;
      h.events(*from, *to);
    } else if (w == "set-session") {
      h.setSession(std::string(rest));
    } else if (w == "answer") {
      const std::string o = op();
      // With nobody waiting the step still counts as played, and the note puts the fact into the
      // record, where a comparison will show it.
      if (!(rest.empty() ? h.answer(o) : h.answer(o, std::string(rest)))) note_ = "(none of " + o + " waits)";
    } else if (w == "answer-error") {
      const std::string o = op();
      auto e = parseError(rest);
      if (!e) return false;
      if (!h.answerError(o, *e)) note_ = "(none of " + o + " waits)";
    } else if (w == "late-reply") {
      const std::string o = op();
      base::Result<base::JsonRaw> r = base::JsonRaw(std::string(rest));
      // A reply starting with a brace or bracket, or an empty one, goes through as JSON; the rest
      // must read as an ERROR, so a bare JSON number or string cannot be given here.
      if (!rest.empty() && rest.front() != '{' && rest.front() != '[') {
        auto e = parseError(rest);
        if (!e) return false;
        r = *e;
      }
      if (!h.lateReply(o, std::move(r))) note_ = "(none of " + o + " ran out)";
    } else if (w == "close") {
      auto e = parseError(rest);
      if (!e) return false;
      h.closeStream(*e);
    } else if (w == "keys") {
      auto bytes = unquote(rest);
      if (!bytes || !rest.empty()) return false;
      h.keys(*bytes);
    } else if (w == "line") {
      auto t = unquote(rest);
      if (!t || !rest.empty()) return false;
      h.line(*t);
    } else if (w == "lines") {
      auto after = parseDuration(word(rest));
      if (!after) return false;
      std::vector<std::string> texts;
      // unquote also takes the spaces after each string, so rest is empty after the last one and
      // the loop ends.
      while (!rest.empty()) {
        auto t = unquote(rest);
        if (!t) return false;
        texts.push_back(*t);
      }
      h.lines(texts, *after);
    } else if (w == "interrupt") {
      h.interrupt();
    } else if (w == "end-input") {
      h.endInput();
    } else if (w == "ctrl-d") {
      h.ctrlD();
    } else if (w == "keys-end") {
      h.keysEnd();
    } else if (w == "advance") {
      auto d = parseDuration(rest);
      if (!d) return false;
      h.advance(*d);
    } else {
      return false;
    }
    return true;
  }

  // What the step printed and what the server received meanwhile.
  void look() {
    loopHarness& h = *h_;
    if (o_.rich) {
      drawn();
    } else {
      addPrinted(record_, "out", h.out(), out_);
      addPrinted(record_, "err", h.err(), err_);
    }
    const auto& cmds = h.received();
    // sent_ is the count of commands already recorded, so each is written once, under the step
    // after which it was first seen.
    for (; sent_ < cmds.size(); ++sent_) {
      auto json = base::jsonEncode(cmds[sent_]);
      record_ += "sent " + (json.ok() ? *json : json.error().text()) + "\n";
    }
  }

  // The live console's screen and history as they stand now: from the first line that
  // changed since the last step.
  void drawn() {
    const std::string raw = h_->rawOut();
    if (!screen_) screen_.emplace(o_.cols, o_.rows);
    // Only the new bytes are written to the screen, which keeps its cursor and contents from step
    // to step.
    if (base::hasPrefix(raw, out_)) {
      screen_->write(std::string_view(raw).substr(out_.size()));
    } else {
      screen_.emplace(o_.cols, o_.rows);
      screen_->write(raw);
      // With nothing shown before, the comparison below finds no common lines and the whole screen
      // is recorded.
      shown_.clear();
    }
    out_ = raw;
    auto now = screen_->lines();
    // Done before the comparison, so a blink alone is no change and adds nothing to the record.
    for (auto& l : now) l = steadyDot(l);
    size_t same = 0;
    while (same < now.size() && same < shown_.size() && now[same] == shown_[same]) ++same;
    if (same == now.size() && same == shown_.size()) return;
    record_ += base::format("screen from line %d of %d\n", same + 1, now.size());
    for (size_t i = same; i < now.size(); ++i) record_ += "| " + now[i] + "\n";
    shown_ = now;
  }

  loopHarness::options o_;
  std::optional<screenText> screen_;
  std::vector<std::string> shown_;
  // o_.steer may point here, so it is declared before h_ and outlives the harness.
  pagingSteering paging_;
  std::unique_ptr<loopHarness> h_;
  bool started_ = false;
  // out_ holds the raw terminal bytes when the console is live and the printed text otherwise;
  // either way it is what the next step is compared with.
  std::string record_, out_, err_, note_;
  size_t sent_ = 0;
};

}  // namespace

// A new player each time, so no options or output carry over from one scenario to the next.
std::string play(std::string_view text) { return player().run(text); }

}  // namespace vorn::testing::scenario
