// The line editor: one key applied to the typed line, the history, the menu, the option
// and row selections.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text.h"
#include "devcli/terminal.h"

namespace vorn::devcli {

namespace {

// An empty Enter this soon after the line before it repeats that Enter: it picks no option;
// nor one this soon after the Enter or "q" that answered a page, a key pressed on as pages
// went by.
constexpr std::chrono::milliseconds kEnterRepeat{500};
constexpr std::chrono::seconds kAfterPaging{2};

// What a typed or pasted code point becomes in the line: control characters (C0 other
// than line feed and tab, DEL, C1) are dropped so that a paste can never put a sequence on
// the console. A tab stays and is drawn as a visible mark.
bool keepTyped(char32_t c) {
  if (c == U'\n' || c == U'\t') return true;
  return !(c < 32 || (c >= 0x7F && c <= 0x9F));
}

std::string toUtf8(std::u32string_view s) {
  std::string r;
  for (char32_t c : s) base::appendRune(r, c);
  return r;
}

std::u32string toRunes(std::string_view s) {
  std::u32string r;
  while (!s.empty()) {
    size_t n = 0;
    r.push_back(base::decodeRune(s, n));
    s.remove_prefix(n);
  }
  return r;
}

size_t wrapIndex(size_t i, int step, size_t n) {
  return static_cast<size_t>(
      ((static_cast<long long>(i) + step) % static_cast<long long>(n) + static_cast<long long>(n)) %
      static_cast<long long>(n));
}

}  // namespace

void Terminal::insert(std::u32string_view text) {
  std::u32string kept;
  for (char32_t c : text) {
    if (keepTyped(c)) kept.push_back(c);
  }
  buf.insert(cur, kept);
  cur += kept.size();
  menuSel = 0;
}

void Terminal::browse(int step) {
  if (hpos == history.size()) draft = buf;
  long long p = static_cast<long long>(hpos) + step;
  if (p < 0) p = 0;
  if (p > static_cast<long long>(history.size())) p = static_cast<long long>(history.size());
  hpos = static_cast<size_t>(p);
  buf = hpos == history.size() ? draft : history[hpos];
  cur = buf.size();
}

std::pair<Action, std::string> Terminal::send(const std::vector<Command>& m) {
  if (cur > 0 && buf[cur - 1] == U'\\') {
    buf[cur - 1] = U'\n';
    return {ActionNone, ""};
  }
  if (!m.empty() && menuSel < m.size()) {
    const Command& c = m[menuSel];
    std::u32string name = toRunes("/" + c.Name);
    if (!c.Args.empty() && buf != name) {
      buf = name + U" ";
      cur = buf.size();
      return {ActionNone, ""};
    }
    buf = name;
  }
  std::string text(base::trimSpace(toUtf8(buf)));
  if (!text.empty()) history.push_back(toRunes(text));
  buf.clear();
  cur = 0;
  hpos = history.size();
  draft.clear();
  // Blanks are no choice of an option; the loop decides what they are, in its own state
  // (a page or a confirmation takes them as Enter, typed ahead of a confirmation they are
  // its no).
  if (more && (text.empty() || text == "q")) lastPage_ = clock_.now();
  return {ActionSubmit, text};
}

// The line editor's keys, one entry per key name: a table for the rows while one has the
// focus, one for the input line otherwise. A character has no name and is typed().
struct Terminal::Editing {
  using pressResult = std::pair<Action, std::string>;
  // One key, with the line and the menu as they were before it.
  struct keyPress {
    const Key& key;
    bool empty;
    const std::vector<Command>& menu;
    const Question* q;
  };
  struct keyEntry {
    std::string_view name;
    pressResult (*run)(Terminal&, const keyPress&);
  };
  static const keyEntry rowKeys[];
  static const keyEntry lineKeys[];

  template <size_t N>
  static const keyEntry* find(const keyEntry (&table)[N], std::string_view name) {
    for (const keyEntry& e : table) {
      if (e.name == name) return &e;
    }
    return nullptr;
  }

  static pressResult typed(Terminal& t, const keyPress& p) {
    char32_t r = p.key.Rune;
    t.insert(std::u32string_view(&r, 1));
    return {};
  }

  // The menu's selection, else the question's option when options is set, else the
  // history.
  static pressResult step(Terminal& t, const keyPress& p, int by, bool options) {
    if (!p.menu.empty()) {
      t.menuSel = wrapIndex(t.menuSel, by, p.menu.size());
    } else if (options && p.empty && p.q && !p.q->Options.empty()) {
      t.selected = wrapIndex(t.selected, by, p.q->Options.size());
    } else {
      t.browse(by);
    }
    return {};
  }

  // The question's option, picked by a key: the question counts as answered by it, unless
  // the key came too soon after the question showed (the loop says so, and sends nothing).
  static pressResult pick(Terminal& t, const keyPress& p, size_t option, keyKind by) {
    t.pickTooSoon_ = t.tooSoon(t.readAt());
    if (!t.pickTooSoon_) t.answered = true;
    t.picked_ = by;
    std::string text = p.q->Options[option];
    if (by == keyKind::enterEmpty) {
      // As if typed and sent: it goes into the history.
      t.history.push_back(toRunes(text));
      t.hpos = t.history.size();
      t.draft.clear();
    }
    return {ActionSubmit, std::move(text)};
  }

  // An empty Enter picks the highlighted option only when the person could have meant it:
  // once per question, and not as a repeat of the Enter that sent the line before.
  static pressResult pickHighlighted(Terminal& t, const keyPress& p) {
    if (!p.q || t.selected >= p.q->Options.size() || t.answered) return {};
    if (t.lastLine_ && t.clock_.now() - *t.lastLine_ < kEnterRepeat) return {};
    // The Enter after paging: it picks nothing, and the loop says why.
    if (t.lastPage_ && t.clock_.now() - *t.lastPage_ < kAfterPaging) {
      t.enterAfterPage_ = true;
      return {ActionSubmit, ""};
    }
    return pick(t, p, t.selected, keyKind::enterEmpty);
  }

  // The kind of key the ownership table decides on; none for a key that only edits the
  // line (on a typed line Esc and Ctrl+C clear it, Ctrl+D does nothing, in every state).
  static std::optional<keyKind> kindOf(const keyPress& p) {
    const Key& k = p.key;
    if (k.Name.empty()) {
      if (p.empty && k.Rune >= U'1' && k.Rune <= U'9') return keyKind::digit;
      if (p.empty && k.Rune == U'?') return keyKind::questionMark;
      return keyKind::letter;
    }
    if (k.Name == "up" || k.Name == "down") return keyKind::arrows;
    if (k.Name == "ctrl-x" || k.Name == "ctrl-t" || k.Name == "ctrl-r" || k.Name == "ctrl-o")
      return keyKind::actionKey;
    if (!p.empty) return std::nullopt;
    if (k.Name == "enter") return keyKind::enterEmpty;
    if (k.Name == "esc") return keyKind::esc;
    if (k.Name == "ctrl-c") return keyKind::ctrlC;
    if (k.Name == "ctrl-d") return keyKind::ctrlD;
    return std::nullopt;
  }

  // What the key does where the table says so; none: the key's own entry edits the line.
  static std::optional<pressResult> byTable(Terminal& t, const keyPress& p, keyKind kind) {
    keyStates states;
    // A confirmation that showed when the key was read owns it, though the loop closed it
    // since (a line before it in the same read answered it): the key was typed at it.
    states.set(keyState::confirmation, t.confirming_ || t.readConfirming_ != 0)
        .set(keyState::page, t.more)
        .set(keyState::question, p.q != nullptr);
    const int by = p.key.Name == "up" ? -1 : 1;
    switch (keyDoesIn(states, kind)) {
      case keyDoes::nothing:
        // An empty Enter goes to the loop, which decides in its own state (a confirmation
        // it has not shown yet takes it as its no).
        if (kind == keyKind::enterEmpty) return pressResult{ActionSubmit, ""};
        return pressResult{};
      case keyDoes::keysHelp:
        return pressResult{ActionKeys, ""};
      case keyDoes::history:
        return step(t, p, by, false);
      case keyDoes::selectOption:
        return step(t, p, by, true);
      case keyDoes::pickOption: {
        const auto n = static_cast<size_t>(p.key.Rune - U'0');
        if (p.q && p.q->Options.size() >= n) return pick(t, p, n - 1, keyKind::digit);
        return typed(t, p);
      }
      case keyDoes::pickHighlighted:
        return pickHighlighted(t, p);
      case keyDoes::nextPage:
      case keyDoes::confirmNo:
        // An empty Enter's empty text; Esc's own action, which the confirmation takes.
        if (kind != keyKind::enterEmpty) return std::nullopt;
        if (t.more) t.lastPage_ = t.clock_.now();
        return pressResult{ActionSubmit, ""};
      case keyDoes::ignored:
        // The prompt says it was ignored; "?" is no text there.
        if (kind == keyKind::questionMark) return pressResult{ActionKeys, ""};
        return std::nullopt;
      default:
        // Typed, or the key's own action (the prompt or the loop decides what it does).
        return std::nullopt;
    }
  }

  static pressResult tab(Terminal& t, const keyPress& p) {
    if (!p.menu.empty()) {
      const Command& c = p.menu[std::min(t.menuSel, p.menu.size() - 1)];
      t.buf = toRunes("/" + c.Name + " ");
      t.cur = t.buf.size();
    } else if (p.empty && !t.live.Rows.empty()) {
      t.rowFocus = 0;
    }
    return {};
  }

  // On an empty line the key means the action; on a typed one it clears the line.
  static pressResult clearOr(Terminal& t, const keyPress& p, Action action) {
    if (p.empty) return {action, ""};
    t.buf.clear();
    t.cur = 0;
    return {};
  }

  static pressResult eraseWord(Terminal& t, const keyPress&) {
    size_t i = t.cur;
    while (i > 0 && t.buf[i - 1] == U' ') i--;
    while (i > 0 && t.buf[i - 1] != U' ') i--;
    t.buf.erase(i, t.cur - i);
    t.cur = i;
    return {};
  }

  static pressResult follow(Terminal& t, const keyPress&) {
    size_t row = static_cast<size_t>(t.rowFocus);
    t.rowFocus = -1;
    if (row >= t.live.Rows.size()) return {};
    return {ActionFollow, std::to_string(t.live.Rows[row].ID)};
  }
};

const Terminal::Editing::keyEntry Terminal::Editing::rowKeys[] = {
    {"up",
     [](Terminal& t, const keyPress&) -> pressResult {
       if (t.rowFocus > 0) t.rowFocus--;
       return {};
     }},
    {"down",
     [](Terminal& t, const keyPress&) -> pressResult {
       if (t.rowFocus < static_cast<int>(t.live.Rows.size()) - 1) t.rowFocus++;
       return {};
     }},
    {"enter", follow},
};

const Terminal::Editing::keyEntry Terminal::Editing::lineKeys[] = {
    {"paste",
     [](Terminal& t, const keyPress& p) -> pressResult {
       t.insert(toRunes(p.key.Text));
       return {};
     }},
    {"newline",
     [](Terminal& t, const keyPress&) -> pressResult {
       t.insert(U"\n");
       return {};
     }},
    {"backspace",
     [](Terminal& t, const keyPress&) -> pressResult {
       if (t.cur > 0) {
         const size_t from = base::clusterBefore(t.buf, t.cur);
         t.buf.erase(from, t.cur - from);
         t.cur = from;
         t.menuSel = 0;
       }
       return {};
     }},
    // The cursor moves, and a key erases, a whole grapheme cluster: a family, a flag, an
    // emoji with its skin tone or selector, a letter with its marks is never split.
    {"delete",
     [](Terminal& t, const keyPress&) -> pressResult {
       if (t.cur < t.buf.size()) t.buf.erase(t.cur, base::clusterAfter(t.buf, t.cur) - t.cur);
       return {};
     }},
    {"left",
     [](Terminal& t, const keyPress&) -> pressResult {
       t.cur = base::clusterBefore(t.buf, t.cur);
       return {};
     }},
    {"right",
     [](Terminal& t, const keyPress&) -> pressResult {
       t.cur = base::clusterAfter(t.buf, t.cur);
       return {};
     }},
    {"home",
     [](Terminal& t, const keyPress&) -> pressResult {
       t.cur = 0;
       return {};
     }},
    {"end",
     [](Terminal& t, const keyPress&) -> pressResult {
       t.cur = t.buf.size();
       return {};
     }},
    {"tab", tab},
    {"esc", [](Terminal& t, const keyPress& p) { return clearOr(t, p, ActionPause); }},
    {"enter", [](Terminal& t, const keyPress& p) { return t.send(p.menu); }},
    {"ctrl-c", [](Terminal& t, const keyPress& p) { return clearOr(t, p, ActionInterrupt); }},
    {"ctrl-d",
     [](Terminal&, const keyPress& p) -> pressResult {
       if (p.empty) return {ActionDetach, ""};
       return {};
     }},
    {"ctrl-u",
     [](Terminal& t, const keyPress&) -> pressResult {
       t.buf.erase(0, t.cur);
       t.cur = 0;
       return {};
     }},
    {"ctrl-w", eraseWord},
    {"ctrl-t",
     [](Terminal&, const keyPress&) -> pressResult {
       return {ActionTakeOver, ""};
     }},
    {"ctrl-x",
     [](Terminal&, const keyPress&) -> pressResult {
       return {ActionStop, ""};
     }},
    {"ctrl-r", [](Terminal&, const keyPress&) -> pressResult { return {ActionResume, ""}; }},
    {"ctrl-o", [](Terminal&, const keyPress&) -> pressResult { return {ActionVerbose, ""}; }},
};

std::int64_t Terminal::shownQuestion() const { return live.Question ? live.Question->ID : 0; }

base::SteadyTime Terminal::readAt() const { return readerStamps_ ? readAt_ : clock_.now(); }

bool Terminal::tooSoon(base::SteadyTime read) const {
  return live.Question && read - questionDrawnAt_ < kReadingTime;
}

std::pair<Action, std::string> Terminal::owned(const Key& key) {
  const auto m = menu();
  const Editing::keyPress p{key, buf.empty(), m, live.Question ? &*live.Question : nullptr};
  if (rowFocus != -1) {
    // Any key but the rows' own leaves the rows and does nothing else.
    if (const auto* e = Editing::find(Editing::rowKeys, key.Name)) return e->run(*this, p);
    rowFocus = -1;
    return {ActionNone, ""};
  }
  if (auto kind = Editing::kindOf(p)) {
    if (auto r = Editing::byTable(*this, p, *kind)) return *r;
  }
  if (key.Name.empty()) return Editing::typed(*this, p);
  if (const auto* e = Editing::find(Editing::lineKeys, key.Name)) return e->run(*this, p);
  return {ActionNone, ""};
}

Terminal::pressed Terminal::pressLocked(const Key& key) {
  // A line tells the question that showed when its first key came: one begun before a
  // question showed is not that question's answer.
  const std::int64_t begun = lineBegun_ && !buf.empty() ? lineQuestion_ : shownQuestion();
  const std::uint64_t begunAt = lineBegun_ && !buf.empty() ? lineConfirmation_ : readConfirming_;
  const base::SteadyTime readAt = this->readAt();
  const base::SteadyTime begunWhen = lineBegun_ && !buf.empty() ? lineReadAt_ : readAt;
  picked_.reset();
  pickTooSoon_ = false;
  enterAfterPage_ = false;
  auto [act, text] = owned(key);
  pressed r;
  r.act = act;
  if (act == ActionSubmit) {
    lastLine_ = clock_.now();
    r.line.text = std::move(text);
    r.line.picked = picked_;
    r.line.question = picked_ ? shownQuestion() : begun;
    r.line.confirmation = picked_ ? readConfirming_ : begunAt;
    r.line.readAt = picked_ ? readAt : begunWhen;
    // A typed line answers no sooner than a pick: its Enter read less than kReadingTime
    // after the question it was begun at was first drawn is too soon too.
    r.line.tooSoon = picked_ ? pickTooSoon_ : begun != 0 && begun == shownQuestion() && tooSoon(readAt);
    r.line.afterPage = enterAfterPage_;
  } else {
    r.line.text = std::move(text);
    r.line.confirmation = readConfirming_;
  }
  if (buf.empty()) {
    lineBegun_ = false;
  } else if (!lineBegun_) {
    lineBegun_ = true;
    lineQuestion_ = shownQuestion();
    lineConfirmation_ = readConfirming_;
    lineReadAt_ = readAt;
  }
  return r;
}

}  // namespace vorn::devcli
