#include "devcli/terminal.h"

#include "base/text.h"
#include "devcli/sanitize.h"

namespace vorn::devcli {

Terminal::Terminal(base::Writer& o, int w, base::Clock& clock)
    : out(o), width(w < 20 ? 20 : w), clock_(clock) {}

void Terminal::SetCommands(std::vector<Command> c) {
  std::lock_guard<std::mutex> lock(mu);
  commands = std::move(c);
}

void Terminal::SetLive(const Live& l) {
  Live clean = safeLive(l);
  std::lock_guard<std::mutex> lock(mu);
  if (!(live.Question && clean.Question && live.Question->Text == clean.Question->Text)) {
    selected = 0;
    answered = false;
  }
  if (clean.Rows.empty() || rowFocus >= static_cast<int>(clean.Rows.size())) rowFocus = -1;
  live = std::move(clean);
  redraw();
}

void Terminal::SetMore(bool m) {
  std::lock_guard<std::mutex> lock(mu);
  more = m;
  redraw();
}

void Terminal::SetWidth(int columns) {
  std::lock_guard<std::mutex> lock(mu);
  if (columns >= 20) width = columns;
  redraw();
}

int Terminal::Width() {
  std::lock_guard<std::mutex> lock(mu);
  return width;
}

base::Error Terminal::write(std::string_view bytes) {
  std::lock_guard<std::mutex> lock(mu);
  std::string b;
  clear(b);
  std::string clean;
  sanitize(clean, bytes, true);
  for (char c : clean) {
    if (c == '\n') {
      b += "\r\n";
    } else {
      b += c;
    }
  }
  if (!bytes.empty() && bytes.back() != '\n') b += "\r\n";
  draw(b);
  if (b.empty()) return {};
  return out.write(b);
}

void Terminal::Bell(std::string_view text) {
  std::string b = "\a\x1b]9;";
  // Server text goes into the OSC string: every control character, C1 and DEL included,
  // becomes a blank so that nothing can end the string early or start another.
  while (!text.empty()) {
    size_t n = 0;
    char32_t c = base::decodeRune(text, n);
    bool invalid = c == base::kReplacement && n == 1;
    if (c < 32 || (c >= 0x7F && c <= 0x9F) || invalid) {
      b += ' ';
    } else {
      b.append(text.substr(0, n));
    }
    text.remove_prefix(n);
  }
  b += '\a';
  std::lock_guard<std::mutex> lock(mu);
  (void)out.write(b);
}

void Terminal::Hide() {
  std::lock_guard<std::mutex> lock(mu);
  std::string b;
  clear(b);
  hidden = true;
  if (!b.empty()) (void)out.write(b);
}

std::pair<Action, std::string> Terminal::Press(const Key& key) {
  std::lock_guard<std::mutex> lock(mu);
  auto r = pressLocked(key);
  redraw();
  return r;
}

void Terminal::clear(std::string& b) {
  if (drawn == 0) return;
  if (below > 0) b += "\x1b[" + std::to_string(below) + "B";
  b += "\r\x1b[K";
  for (int i = 1; i < drawn; i++) b += "\x1b[1A\x1b[K";
  drawn = 0;
  below = 0;
}

void Terminal::redraw() {
  std::string b;
  clear(b);
  draw(b);
  if (!b.empty()) (void)out.write(b);
}

}  // namespace vorn::devcli
