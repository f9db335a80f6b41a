#include "devcli/terminal.h"

#include "base/text.h"
#include "devcli/sanitize.h"

namespace vorn::devcli {

Terminal::Terminal(base::Writer& o, int w, base::Clock& clock, int height)
    : out(o), width(w < 20 ? 20 : w), clock_(clock), height_(height > 0 ? height : 0) {}

void Terminal::SetCommands(std::vector<Command> c) {
  std::lock_guard<std::mutex> lock(mu);
  commands = std::move(c);
}

void Terminal::SetLive(const Live& l) {
  Live clean = safeLive(l);
  std::lock_guard<std::mutex> lock(mu);
  // Asked anew (another request, or another text) is another question.
  if (!(live.Question && clean.Question && live.Question->ID == clean.Question->ID &&
        live.Question->Text == clean.Question->Text)) {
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

void Terminal::SetConfirming(bool c) {
  std::lock_guard<std::mutex> lock(mu);
  confirming_ = c;
}

void Terminal::SetWidth(int columns) {
  std::lock_guard<std::mutex> lock(mu);
  if (columns >= 20) width = columns;
  redraw();
}

void Terminal::SetSize(int columns, int rows) {
  std::lock_guard<std::mutex> lock(mu);
  if (columns >= 20) width = columns;
  if (rows > 0) height_ = rows;
  redraw();
}

int Terminal::Width() {
  std::lock_guard<std::mutex> lock(mu);
  return width;
}

int Terminal::Height() {
  std::lock_guard<std::mutex> lock(mu);
  return height_;
}

void Terminal::SetSizeProbe(std::function<bool(int& columns, int& rows)> probe) {
  std::lock_guard<std::mutex> lock(mu);
  probe_ = std::move(probe);
}

void Terminal::takeSize() {
  int columns = 0, rows = 0;
  if (!probe_ || !probe_(columns, rows)) return;
  if (columns >= 20) width = columns;
  if (rows > 0) height_ = rows;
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
  // becomes a blank so that nothing can end the string early or start another; so does a
  // bidirectional control, which would make the notice read as something else.
  while (!text.empty()) {
    size_t n = 0;
    char32_t c = base::decodeRune(text, n);
    bool invalid = c == base::kReplacement && n == 1;
    if (c < 32 || (c >= 0x7F && c <= 0x9F) || bidiControl(c) || invalid) {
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
  auto r = PressKey(key);
  return {r.act, std::move(r.line.text)};
}

Terminal::pressed Terminal::PressKey(const Key& key) {
  std::lock_guard<std::mutex> lock(mu);
  auto r = pressLocked(key);
  redraw();
  return r;
}

namespace {

// The rows a line of the given columns takes on a console of width columns that rewraps
// its lines when it is resized.
int rowsAt(int columns, int width) { return columns <= width ? 1 : (columns + width - 1) / width; }

}  // namespace

void Terminal::clear(std::string& b) {
  takeSize();
  if (drawn == 0) return;
  if (width == drawnWidth_ && height_ == drawnHeight_) {
    if (below > 0) b += "\x1b[" + std::to_string(below) + "B";
    b += "\r\x1b[K";
    for (int i = 1; i < drawn; i++) b += "\x1b[1A\x1b[K";
  } else {
    // Resized since it was drawn: a console that rewraps has made each line wider than it
    // now is several rows, and one that lost rows has moved it. Up to the area's first row,
    // counting the rewrapped rows, then erase everything below, so no copy stays.
    int up = cursorCol_ / width;
    const int above = drawn - below - 1;
    for (int i = 0; i < above && i < static_cast<int>(drawnCols_.size()); i++)
      up += rowsAt(drawnCols_[i], width);
    b += "\r";
    if (up > 0) b += "\x1b[" + std::to_string(up) + "A";
    b += "\x1b[J";
  }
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
