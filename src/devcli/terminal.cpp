#include "devcli/terminal.h"

#include <algorithm>

#include "base/context.h"
#include "base/sanitize.h"
#include "base/text.h"

namespace vorn::devcli {

using base::bidiControl;
using base::sanitize;

Terminal::Terminal(base::Writer& o, int w, base::Clock& clock, int height)
    : out(o), width(w < 20 ? 20 : w), clock_(clock), height_(height > 0 ? height : 0), tallest_(height_) {}

Terminal::~Terminal() {
  if (!pacer_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mu);
    stopping_ = true;
  }
  stopPacer_();
  held_.notify_all();
  pacer_.join();
}

void Terminal::SetPace(std::chrono::nanoseconds p) {
  std::lock_guard<std::mutex> lock(mu);
  pace_ = std::max(p, p.zero());
  if (heldArea_ || !heldText_.empty()) (void)frame();
}

void Terminal::pace() {
  auto [ctx, stop] = base::withCancel(base::withClock(base::Context::background(), clock_));
  stopPacer_ = stop;
  pacer_ = std::thread([this, ctx = ctx] {
    std::unique_lock<std::mutex> lock(mu);
    for (;;) {
      held_.wait(lock, [&] { return stopping_ || (!hidden && (heldArea_ || !heldText_.empty())); });
      if (stopping_) return;
      if (due()) {
        (void)frame();
        continue;
      }
      // Out of the lock while it waits, until a time rather than for one: a key's frame may
      // take what is held meanwhile, and the clock may pass the time before the timer is set
      // (it is looked at again once the timer is).
      const base::SteadyTime at = *framedAt_ + pace_;
      base::timer wake(clock_, at);
      lock.unlock();
      const bool cut = clock_.now() < at && !wake.c().recv(ctx).ok();
      lock.lock();
      if (cut) return;
    }
  });
}

bool Terminal::due() { return pace_ <= pace_.zero() || !framedAt_ || clock_.now() - *framedAt_ >= pace_; }

base::Error Terminal::paced(bool writing) {
  heldArea_ = true;
  if (hidden || (writing && urgent_) || due()) return frame(writing);
  if (!pacer_.joinable()) pace();
  held_.notify_one();
  return failed_;
}

void Terminal::SetCommands(std::vector<Command> c) {
  std::lock_guard<std::mutex> lock(mu);
  commands = std::move(c);
}

void Terminal::SetLive(const Live& l) {
  std::unique_lock<std::mutex> lock(mu);
  std::optional<Live> fresh;
  if (!(l == given_)) {
    lock.unlock();
    fresh = safeLive(l);
    lock.lock();
  }
  const Live& clean = fresh ? *fresh : live;
  // Asked anew (another request, or another text) is another question.
  if (!(live.Question && clean.Question && live.Question->ID == clean.Question->ID &&
        live.Question->Text == clean.Question->Text)) {
    selected = 0;
    answered = false;
    questionDrawnAt_ = clock_.now();
  }
  if (clean.Rows.empty() || rowFocus >= static_cast<int>(clean.Rows.size())) rowFocus = -1;
  // A key is judged by the question shown when it came: one asked anew is shown at once.
  const bool asked = live.Question.has_value() != clean.Question.has_value() ||
                     (live.Question && (live.Question->ID != clean.Question->ID ||
                                        live.Question->Text != clean.Question->Text));
  if (fresh) {
    live = std::move(*fresh);
    given_ = l;
  }
  if (asked) {
    redraw();
  } else {
    (void)paced(false);
  }
}

void Terminal::SetMore(bool m) {
  std::lock_guard<std::mutex> lock(mu);
  if (m == more) {
    (void)paced(false);
    return;
  }
  more = m;
  redraw();
  urgent_ = true;  // the page's text, written next
}

void Terminal::SetConfirming(bool c, std::uint64_t id) {
  std::lock_guard<std::mutex> lock(mu);
  if (c && !confirming_) urgent_ = true;  // its prompt, written next
  confirming_ = c;
  confirmingId_ = c ? id : 0;
  // Keys pressed without a reader that says when it read them are read as they are applied.
  // Once a reader says so, the keys of a read not applied yet keep what showed at their
  // read: a confirmation opened meanwhile was not on the screen when they were typed.
  if (!readerStamps_) readConfirming_ = confirmingId_;
}

void Terminal::KeysRead() {
  std::lock_guard<std::mutex> lock(mu);
  readerStamps_ = true;
  readConfirming_ = confirmingId_;
  readAt_ = clock_.now();
}

void Terminal::SetWidth(int columns) {
  std::lock_guard<std::mutex> lock(mu);
  if (columns >= 20) {
    width = cols_ = columns;
    if (seenCols_ > 0) seenCols_ = columns;
  }
  redraw();
}

void Terminal::SetSize(int columns, int rows) {
  std::lock_guard<std::mutex> lock(mu);
  // Where the console can be asked, a size is taken once a second look agrees (redraw);
  // one that is only told is taken at once.
  if (!see(columns, rows) && probe_) return;
  redraw();
}

void Terminal::Resized() {
  std::lock_guard<std::mutex> lock(mu);
  moved_ = resizedOnce_ = true;
  redraw();
}

int Terminal::Width() {
  std::lock_guard<std::mutex> lock(mu);
  return width;
}

int Terminal::KnownRows() {
  std::lock_guard<std::mutex> lock(mu);
  return height_;
}

void Terminal::SetSizeProbe(std::function<bool(int& columns, int& rows)> probe) {
  std::lock_guard<std::mutex> lock(mu);
  probe_ = std::move(probe);
}

bool Terminal::see(int columns, int rows) {
  if (rows > 0 && (shortest_ == 0 || rows < shortest_)) shortest_ = rows;
  if (columns > 0 && (narrowest_ == 0 || columns < narrowest_)) narrowest_ = columns;
  tallest_ = std::max(tallest_, rows);
  const auto now = clock_.now();
  if (seenCols_ == 0) {
    seenSince_ = now - kSettle;
  } else if (columns != seenCols_ || rows != seenRows_) {
    seenSince_ = now;
    moved_ = resizedOnce_ = true;
  }
  seenCols_ = columns;
  seenRows_ = rows;
  return now - seenSince_ >= kSettle;
}

bool Terminal::look() {
  int columns = 0, rows = 0;
  if (!probe_ || !probe_(columns, rows)) return true;
  return see(columns, rows);
}

void Terminal::takeSeen() {
  if (seenCols_ >= 20) width = seenCols_;
  if (seenCols_ > 0) cols_ = seenCols_;
  if (seenRows_ > 0) height_ = seenRows_;
}

int Terminal::consoleColumns() const { return cols_ > 0 ? std::min(cols_, width) : width; }

base::Error Terminal::write(std::string_view bytes) {
  std::lock_guard<std::mutex> lock(mu);
  std::string clean;
  sanitize(clean, bytes, true);
  std::string& b = heldText_;
  b.reserve(b.size() + clean.size() + clean.size() / 16 + 2);
  for (size_t i = 0; i < clean.size();) {
    size_t nl = clean.find('\n', i);
    if (nl == std::string::npos) {
      b.append(clean, i, std::string::npos);
      break;
    }
    b.append(clean, i, nl - i);
    b += "\r\n";
    i = nl + 1;
  }
  if (!bytes.empty() && bytes.back() != '\n') b += "\r\n";
  base::Error e = paced(true);
  urgent_ = false;
  return e;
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
  hideLocked();
}

void Terminal::HideIfFree() {
  std::unique_lock<std::mutex> lock(mu, std::try_to_lock);
  if (lock.owns_lock()) hideLocked();
}

void Terminal::hideLocked() {
  look();
  takeSeen();
  std::string b;
  clear(b);
  b += heldText_;
  heldText_.clear();
  heldArea_ = false;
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
  if (drawn == 0) return;
  const int C = consoleColumns(), H = height_;
  resized_ = C != drawnWidth_ || H != drawnHeight_ || moved_;
  if (!resized_) {
    if (below > 0) b += "\x1b[" + std::to_string(below) + "B";
    b += "\r\x1b[K";
    for (int i = 1; i < drawn; i++) b += "\x1b[1A\x1b[K";
    drawn = 0;
    below = 0;
    return;
  }
  // Resized since it was drawn: a console that rewraps has made each line wider than it now
  // is several rows, and one that lost rows has moved it. Up to the area's first row,
  // counting the rewrapped rows, then erase everything below, so no copy stays.
  const int above = drawn - below - 1;
  auto rowsAbove = [&](int cols) {
    int up = cursorCol_ / cols;
    for (int i = 0; i < above; i++) up += rowsAt(drawnCols_[static_cast<size_t>(i)], cols);
    return up;
  };
  const int up = rowsAbove(C);
  b += "\r";
  if (up > 0) b += "\x1b[" + std::to_string(up) + "A";
  // From the first column the erasure would clear the whole screen when the area starts at
  // its top, which a console that keeps a cleared screen in its history (tmux) would keep
  // there, to bring it back as it grows: a blank, then the rest.
  b += " \x1b[J\r";
  // A console that was at some time too short for the rows above the cursor has pushed the
  // area's top into its history, and one that keeps it there brings it back above the next
  // area as it grows again. What it shows goes into the history too, then blank rows, as
  // many as it has ever had: growing brings back blank rows, and the area starts on the top
  // row. The transcript stays whole in the history. A console grown taller than the area
  // was drawn at does the same: it may have passed through a size it was never told of
  // (tmux hands a pane only some of the sizes a drag goes through) and so brings back what
  // that size pushed.
  const bool taller = drawnHeight_ > 0 && H > drawnHeight_;
  if ((shortest_ > 0 && rowsAbove(narrowest_) >= shortest_) || taller) {
    b += "\x1b[" + std::to_string(H) + ";1H";
    b.append(static_cast<size_t>(std::max(tallest_, H)), '\n');
    b += "\x1b[H";
  }
  drawn = 0;
  below = 0;
}

base::Error Terminal::frame(bool writing) {
  // While the console is being resized, what is written now may be read at the next size
  // already, where an erasure counted for this one falls short: the area is left as the
  // console rewrapped it, and erased and drawn again once two looks at the size agree. Text
  // goes where the area was whatever the size; the area comes back once the size holds.
  const bool steady = look();
  heldArea_ = false;
  if (!steady && !writing && heldText_.empty()) return {};
  takeSeen();
  std::string b;
  clear(b);
  b += heldText_;
  heldText_.clear();
  if (steady) draw(b);
  framedAt_ = clock_.now();
  if (b.empty()) return {};
  base::Error e = out.write(b);
  if (e && !failed_) failed_ = e;
  return e;
}

}  // namespace vorn::devcli
