// The line editor: one key applied to the typed line, the history, the menu, the option
// and row selections.
#include <string>

#include "base/text.h"
#include "devcli/terminal.h"

namespace vorn::devcli {

namespace {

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
  // Only a truly empty line picks the highlighted option, and once per question: blanks
  // are no choice, a waiting page takes the Enter, and a question a key answered already
  // gets no second answer from an Enter pressed after it.
  if (buf.empty() && !more && !answered && live.Question && selected < live.Question->Options.size()) {
    text = live.Question->Options[selected];
    answered = true;
  }
  if (!text.empty()) history.push_back(toRunes(text));
  buf.clear();
  cur = 0;
  hpos = history.size();
  draft.clear();
  if (!text.empty() || more) return {ActionSubmit, text};
  return {ActionNone, ""};
}

std::pair<Action, std::string> Terminal::pressLocked(const Key& key) {
  const bool empty = buf.empty();
  const auto m = menu();
  const bool menuOpen = !m.empty();
  const std::string& k = key.Name;

  if (rowFocus != -1) {
    int last = static_cast<int>(live.Rows.size()) - 1;
    if (k == "up") {
      if (rowFocus > 0) rowFocus--;
    } else if (k == "down") {
      if (rowFocus < last) rowFocus++;
    } else if (k == "enter" && rowFocus <= last) {
      auto id = live.Rows[static_cast<size_t>(rowFocus)].ID;
      rowFocus = -1;
      return {ActionFollow, std::to_string(id)};
    } else {
      rowFocus = -1;
    }
    return {ActionNone, ""};
  }

  const Question* q = live.Question ? &*live.Question : nullptr;
  if (k.empty()) {
    char32_t r = key.Rune;
    if (empty && r == U'?' && !q) return {ActionKeys, ""};
    if (empty && q && r >= U'1' && r <= U'9' && q->Options.size() >= static_cast<size_t>(r - U'0')) {
      answered = true;
      return {ActionSubmit, q->Options[static_cast<size_t>(r - U'1')]};
    }
    insert(std::u32string_view(&r, 1));
  } else if (k == "paste") {
    insert(toRunes(key.Text));
  } else if (k == "newline") {
    insert(U"\n");
  } else if (k == "backspace") {
    if (cur > 0) {
      buf.erase(cur - 1, 1);
      cur--;
      menuSel = 0;
    }
  } else if (k == "delete") {
    if (cur < buf.size()) buf.erase(cur, 1);
  } else if (k == "left") {
    if (cur > 0) cur--;
  } else if (k == "right") {
    if (cur < buf.size()) cur++;
  } else if (k == "home") {
    cur = 0;
  } else if (k == "end") {
    cur = buf.size();
  } else if (k == "up" || k == "down") {
    int step = k == "up" ? -1 : 1;
    if (menuOpen) {
      menuSel = wrapIndex(menuSel, step, m.size());
    } else if (empty && q && !q->Options.empty()) {
      selected = wrapIndex(selected, step, q->Options.size());
    } else {
      browse(step);
    }
  } else if (k == "tab") {
    if (menuOpen) {
      const Command& c = m[std::min(menuSel, m.size() - 1)];
      buf = toRunes("/" + c.Name + " ");
      cur = buf.size();
    } else if (empty && !live.Rows.empty()) {
      rowFocus = 0;
    }
  } else if (k == "esc") {
    if (empty) return {ActionPause, ""};
    buf.clear();
    cur = 0;
  } else if (k == "enter") {
    return send(m);
  } else if (k == "ctrl-c") {
    if (empty) return {ActionInterrupt, ""};
    buf.clear();
    cur = 0;
  } else if (k == "ctrl-d") {
    if (empty) return {ActionDetach, ""};
  } else if (k == "ctrl-u") {
    buf.erase(0, cur);
    cur = 0;
  } else if (k == "ctrl-w") {
    size_t i = cur;
    while (i > 0 && buf[i - 1] == U' ') i--;
    while (i > 0 && buf[i - 1] != U' ') i--;
    buf.erase(i, cur - i);
    cur = i;
  } else if (k == "ctrl-t") {
    return {ActionTakeOver, ""};
  } else if (k == "ctrl-x") {
    return {ActionStop, ""};
  } else if (k == "ctrl-r") {
    return {ActionResume, ""};
  } else if (k == "ctrl-o") {
    return {ActionVerbose, ""};
  }
  return {ActionNone, ""};
}

}  // namespace vorn::devcli
