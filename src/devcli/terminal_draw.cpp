// Drawing the live area. Lines are built from top to bottom, each cut to the width so that
// none wraps (a wrapped line would leave a stale line behind at the next erasure).

#include <algorithm>
#include <climits>
#include <vector>

#include "base/format.h"
#include "base/text.h"
#include "devcli/live_text.h"
#include "devcli/terminal.h"

namespace vorn::devcli {

namespace {

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kBold = "\x1b[1m";
constexpr std::string_view kReverse = "\x1b[7m";
constexpr std::string_view kYellow = "\x1b[33m";

std::string_view toneColour(Tone t) {
  switch (t) {
    case ToneRunning:
      return "\x1b[36m";
    case ToneAsk:
      return "\x1b[33m";
    case ToneAttention:
      return "\x1b[35m";
    case ToneYours:
      return "\x1b[32m";
    case ToneOver:
      return "\x1b[2m";
    default:
      return "";
  }
}

std::string repeat(std::string_view s, int n) {
  std::string r;
  for (int i = 0; i < n; i++) r += s;
  return r;
}

std::string cat(std::initializer_list<std::string_view> parts) {
  std::string r;
  for (auto p : parts) r += p;
  return r;
}

// Walks a drawn line's characters, its own sequences skipped, while they fit in limit
// columns: returns the columns they take, and end gets the bytes up to the first that
// does not fit (the sequences before it included).
int visibleColumns(std::string_view line, int limit = INT_MAX, size_t* end = nullptr) {
  int cols = 0;
  base::columnCounter count;
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] == '\x1b') {
      size_t j = i + 2;
      while (j < line.size() && !(line[j] >= 0x40 && line[j] <= 0x7E)) j++;
      i = j + 1;
      continue;
    }
    size_t n = 0;
    char32_t c = base::decodeRune(line.substr(i), n);
    int w = count.add(c);
    if (cols + w > limit) break;
    cols += w;
    i += n;
  }
  if (end) *end = std::min(i, line.size());
  return cols;
}

// The line cut to width columns, not counting its own sequences; a cut line ends in "…"
// and a reset, and a blank where a wide character left a column free.
std::string fitWidth(const std::string& line, int width) {
  if (visibleColumns(line) <= width) return line;
  const int limit = std::max(width - 1, 0);
  size_t end = 0;
  int cols = visibleColumns(line, limit, &end);
  return line.substr(0, end) + "…" + std::string(kReset) +
         std::string(static_cast<size_t>(limit - cols), ' ');
}

// What a window over a list shows: count items from start, with how many are left out
// above and below it (each told by a mark line of its own).
struct drawnSpan {
  size_t start = 0, count = 0, above = 0, below = 0;
};

// The window of at most lines lines, its marks included, over n items that shows item sel
// (or stays where it is when sel is not an item). It starts at top when it can and moves
// only as far as it must; top is kept for the next draw.
drawnSpan window(size_t n, size_t lines, size_t sel, size_t& top) {
  if (n <= lines) {
    top = 0;
    return {0, n, 0, 0};
  }
  if (lines == 0) return {};
  if (sel >= n) sel = std::min(top, n - 1);
  if (lines < 3) {
    top = sel;
    return {sel, 1, 0, lines == 2 ? n - 1 : 0};
  }
  size_t t = std::min(top, n - (lines - 1));
  for (;;) {
    size_t room = lines - (t > 0 ? 1 : 0);
    size_t count = room - (n - t > room ? 1 : 0);
    if (sel < t) {
      t = sel;
    } else if (sel >= t + count) {
      // Never past the window that ends at the last item, which holds it whole.
      t = std::min(sel + 1 - count, n - (lines - 1));
    } else {
      top = t;
      return {t, count, t, n - t - count};
    }
  }
}

}  // namespace

std::vector<Command> Terminal::menu() const {
  std::vector<Command> r;
  if (buf.empty() || buf[0] != U'/') return r;
  if (buf.find(U' ') != std::u32string::npos || buf.find(U'\n') != std::u32string::npos) return r;
  std::string prefix;
  for (size_t i = 1; i < buf.size(); i++) base::appendRune(prefix, buf[i]);
  prefix = base::toLower(prefix);
  for (const auto& c : commands) {
    if (r.size() == 7) break;
    if (base::hasPrefix(c.Name, prefix)) r.push_back(c);
  }
  return r;
}

std::vector<std::string> Terminal::questionBox(const Question& q, size_t limit, size_t* least) {
  const int W = width;
  std::string bar = cat({kYellow, "│", kReset});
  std::string h = q.Who.empty() ? "┌ The agent asks " : "┌ ACTION REQUIRED · " + q.Who + " ";
  int rule = W - static_cast<int>(base::displayWidth(h)) - 1;
  std::string head = cat({kYellow, h, repeat("─", rule), kReset});
  std::vector<std::string> work;
  if (!q.Work.empty()) {
    work.push_back(cat({bar, " ", kDim, cutTo(q.Work, W - 2), kReset}));
    work.push_back(bar);
  }
  std::vector<std::string> text;
  std::string wrapped = WrapColumns(q.Text, W - 4);
  const std::string_view first = std::string_view(wrapped).substr(0, wrapped.find('\n'));
  for (size_t start = 0;;) {
    size_t nl = wrapped.find('\n', start);
    std::string_view line =
        std::string_view(wrapped).substr(start, nl == std::string::npos ? nl : nl - start);
    text.push_back(cat({bar, " ", cutTo(line, W - 2)}));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  // The text cut to its first line with no room for a mark of its own: the line ends in
  // one.
  auto firstOnly = [&](bool more) {
    if (text.size() == 1 && !more) return text[0];
    return cat({bar, " ", cutTo(std::string(first) + " …", W - 2)});
  };
  auto option = [&](size_t i, int limit) {
    std::string t = cutTo(base::format("%d. %s", i + 1, markTabs(q.Options[i])), limit);
    if (i == selected && buf.empty()) return cat({bar, " ", "❯ ", kBold, t, kReset});
    return cat({bar, " ", "  ", t});
  };
  // The one option shown of a list with no room for marks of their own: the mark of the
  // others follows it, in the pager's words where they fit, else as a count, for which the
  // option is cut when it must be.
  auto alone = [&](size_t i) {
    const size_t O = q.Options.size();
    if (O < 2) return option(i, W - 6);
    std::string full = base::format("… %d more options", O - 1), brief = base::format("… %d more", O - 1);
    std::string line = option(i, W - 6);
    int room = W - 1 - visibleColumns(line) - 2;
    if (room < static_cast<int>(base::displayWidth(brief))) {
      line = option(i, W - 6 - 2 - static_cast<int>(base::displayWidth(brief)));
      room = W - 1 - visibleColumns(line) - 2;
    }
    std::string m = static_cast<int>(base::displayWidth(full)) <= room ? full : brief;
    return cat({line, "  ", kDim, m, kReset});
  };
  std::vector<std::string> refs;
  if (!q.Refs.empty()) {
    refs.push_back(bar);
    for (const auto& ref : q.Refs) refs.push_back(cat({bar, " ", kDim, cutTo(ref, W - 2), kReset}));
  }
  // The mark of a cut list says how many it does not show, in the pager's words.
  auto mark = [&](std::string_view indent, size_t n, std::string_view what) {
    return cat({bar, " ", indent, kDim, cutTo(base::format("… %d more %s", n, what), W - 2), kReset});
  };

  const size_t T = text.size(), O = q.Options.size();
  if (least) *least = 2 + std::min<size_t>(T, 2) + std::min<size_t>(O, 3);
  // Too few rows for the header and the footer around the text's first line and the
  // highlighted option: that line and that option come first, then the header.
  const size_t framed = O > 0 ? 4 : 3;
  if (limit < framed) {
    std::vector<std::string> lines;
    if (limit >= framed - 1 && limit > 0) lines.push_back(head);
    if (limit >= 1) lines.push_back(firstOnly(limit < 2 && O > 0));
    if (limit >= 2 && O > 0) lines.push_back(alone(window(O, 1, selected, optTop_).start));
    return lines;
  }
  size_t textShown = T, optionLines = O, refsShown = refs.size();
  bool showWork = true;
  if (2 + work.size() + T + O + refs.size() > limit) {
    // The question and its options come first, the options with at least three lines and
    // up to two thirds of the room when the text is long; the work line and the further
    // context only take what is left.
    const long avail = limit > 2 ? static_cast<long>(limit - 2) : 0;
    const long t = static_cast<long>(T), o = static_cast<long>(O);
    if (t + o > avail) {
      long textWant = std::max(std::min(t, 2L), std::min(t, avail / 3));
      long opts = std::min(avail, std::min(o, std::max(std::min(o, 3L), avail - textWant)));
      // The text's first line is never given up for more options.
      if (o > 0) opts = std::max(1L, std::min(opts, avail - 1));
      long shown = std::min(t, avail - opts);
      opts = std::min(o, avail - shown);
      textShown = static_cast<size_t>(shown);
      optionLines = static_cast<size_t>(opts);
      showWork = false;
      refsShown = 0;
    } else {
      size_t left = static_cast<size_t>(avail) - T - O;
      showWork = work.size() <= left;
      if (showWork) left -= work.size();
      refsShown = refs.size() <= left ? refs.size() : left >= 3 ? left : 0;
    }
  }

  std::vector<std::string> lines{head};
  if (showWork) lines.insert(lines.end(), work.begin(), work.end());
  if (textShown == T) {
    lines.insert(lines.end(), text.begin(), text.end());
  } else if (textShown == 1) {
    lines.push_back(firstOnly(false));  // no room for the mark as a line of its own
  } else if (textShown > 0) {
    lines.insert(lines.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(textShown - 1));
    lines.push_back(mark("", T - (textShown - 1), "lines"));
  }
  // Only a cut list moves the window: the whole one leaves it for the next cut.
  drawnSpan span = optionLines < O ? window(O, optionLines, selected, optTop_) : drawnSpan{0, O, 0, 0};
  if (span.above > 0) lines.push_back(mark("  ", span.above, "options"));
  if (optionLines == 1 && O > 1) {
    lines.push_back(alone(span.start));
  } else {
    for (size_t i = span.start; i < span.start + span.count; i++) lines.push_back(option(i, W - 6));
  }
  if (span.below > 0) lines.push_back(mark("  ", span.below, "options"));
  if (refsShown == refs.size()) {
    lines.insert(lines.end(), refs.begin(), refs.end());
  } else if (refsShown > 0) {
    // The bar, the first references, and the mark in the last line.
    lines.insert(lines.end(), refs.begin(), refs.begin() + static_cast<std::ptrdiff_t>(refsShown - 1));
    lines.push_back(mark("", refs.size() - (refsShown - 1), "lines"));
  }
  std::string f;
  if (q.Options.empty()) {
    f = "Type your answer, then Enter";
  } else {
    f = "↑↓ choose · 1-9 pick · Enter answers";
    if (q.FreeText) f += " · or type your own answer";
  }
  if (!q.Deadline.isZero()) {
    // To the nearest second, in whole seconds so that no deadline is too far to count: half
    // a second more, the fraction dropped.
    base::Time now = base::timeOf(clock_);
    auto secs = q.Deadline.add(std::chrono::milliseconds(500)).subSeconds(now);
    if (secs > std::chrono::seconds::zero()) {
      f += base::format(" · %s left, then it goes on with: %s", shortDuration(secs),
                        q.Default.empty() ? std::string("its default") : q.Default);
    }
  }
  lines.push_back(cat({kYellow, "└ ", kReset, kDim, cutTo(f, W - 3), kReset}));
  return lines;
}

namespace {

// Code points some terminals draw narrower than counted, or join to the one before: the
// emoji selector, the joiner, the flags' letters and the skin tones.
bool widthVaries(char32_t c) {
  return c == 0xFE0F || c == 0x200D || (c >= 0x1F1E6 && c <= 0x1F1FF) || (c >= 0x1F3FB && c <= 0x1F3FF);
}

}  // namespace

Terminal::boxLine Terminal::boxText() const {
  const int W = width;
  boxLine r;
  std::string& t = r.text;
  if (!buf.empty() || live.Hint.empty()) {
    // The typed line seen through a window of W-5 columns that holds the cursor: it starts
    // as late as the columns before the cursor need, and a character is shown whole or not.
    std::vector<int> widths(buf.size());
    base::columnCounter count;
    for (size_t i = 0; i < buf.size(); i++) {
      bool mark = buf[i] == U'\n' || buf[i] == U'\t';  // drawn as a mark
      widths[i] = count.add(mark ? U'↵' : buf[i]);
    }
    auto cols = [&](size_t i) { return widths[i]; };
    const int room = W - 5;
    size_t start = cur;
    int before = 0;
    while (start > 0 && before + cols(start - 1) <= room) before += cols(--start);
    // A cluster the window's start cuts goes out whole (a skin tone whose emoji is out), and
    // so does a mark with nothing to draw it on.
    if (start < cur && base::clusterBefore(buf, start + 1) != start) {
      start = std::min(cur, base::clusterAfter(buf, start));
    }
    while (start < cur && cols(start) == 0) start++;
    int shown = 0;
    for (size_t i = start; i < buf.size(); i++) {
      if (i == cur) r.before = t;
      int w = cols(i);
      if (shown + w > room) break;
      shown += w;
      if (buf[i] == U'\n') {
        t += "↵";
      } else if (buf[i] == U'\t') {
        t += "⇥";
      } else {
        base::appendRune(t, buf[i]);
        r.uncertain = r.uncertain || widthVaries(buf[i]);
      }
    }
    if (cur >= buf.size()) r.before = t;
    t += std::string(static_cast<size_t>(W - 4 - shown), ' ');
    for (size_t i = start; i < cur; i++) r.column += cols(i);
    return r;
  }
  std::string hint = cutTo(live.Hint, W - 4);
  size_t len = base::displayWidth(hint);
  t = cat({kDim, hint, kReset});
  if (len < static_cast<size_t>(W - 4)) t += std::string(static_cast<size_t>(W - 4) - len, ' ');
  return r;
}

void Terminal::draw(std::string& b) {
  if (hidden) return;
  const int W = width;
  std::vector<std::string> queued, working, question, menuLines, band, box, actions, status, rows;
  for (const auto& q : live.Queued) {
    queued.push_back(cat({kDim, cutTo("  ⋯ queued: " + markTabs(oneLine(q)), W), kReset}));
  }
  if (!live.Working.empty()) working.push_back(cutTo(live.Working, W));
  size_t questionLeast = 0;
  if (live.Question) question = questionBox(*live.Question, SIZE_MAX, &questionLeast);
  auto m = menu();
  for (size_t i = 0; i < m.size(); i++) {
    std::string t = cutTo(base::format("  /%-10s %s", m[i].Name + " " + m[i].Args, m[i].Help), W);
    menuLines.push_back(cat({i == menuSel ? kReverse : kDim, t, kReset}));
  }
  if (live.Band) {
    const auto& bd = *live.Band;
    auto c = toneColour(bd.Tone);
    int limit = W - static_cast<int>(base::displayWidth(bd.Level)) - 4;
    if (limit < 0) limit = 0;
    band.push_back(cat({c, "▌ ", kBold, bd.Level, kReset, " ", cutTo(bd.Reason, limit)}));
    if (!bd.Commands.empty()) band.push_back(cat({c, "▌ ", kReset, cutTo(bd.Commands, W - 2)}));
  }
  auto c = toneColour(live.Tone);
  const boxLine text = boxText();
  const int column = text.column;
  // Where the terminal may draw the text narrower than counted, the edge is placed at its
  // column, and the cursor where the terminal leaves it after the text before it (both
  // only where the console is as wide as the box).
  const bool place = text.uncertain && consoleColumns() >= W;
  box.push_back(cat({c, "╭", repeat("─", W - 2), "╮", kReset}));
  box.push_back(cat(
      {c, "│", kReset, " ", text.text, place ? base::format("\x1b[%dG", W - 1) : "", " ", c, "│", kReset}));
  box.push_back(cat({c, "╰", repeat("─", W - 2), "╯", kReset}));
  if (!live.Actions.empty()) actions.push_back(cat({kDim, cutTo(" " + live.Actions, W), kReset}));
  if (!live.Status.empty()) status.push_back(cat({kDim, cutTo(" " + live.Status, W), kReset}));
  auto row = [&](size_t i) {
    bool focused = static_cast<int>(i) == rowFocus;
    return cat({focused ? kReverse : kDim, cutTo("  " + live.Rows[i].Text, W), kReset});
  };
  for (size_t i = 0; i < live.Rows.size(); i++) rows.push_back(row(i));

  // Taller than the console allows, the area would scroll its own top away and leave a
  // copy of it behind at every redraw: it keeps a row of the transcript in sight and cuts
  // what it shows, the input and the question's essentials first.
  const size_t total = queued.size() + working.size() + question.size() + menuLines.size() + band.size() +
                       box.size() + actions.size() + status.size() + rows.size();
  const size_t room = height_ > 0 ? static_cast<size_t>(std::max(height_ - 1, 3)) : SIZE_MAX;
  if (total > room) {
    size_t left = room - box.size();
    auto take = [&](size_t want) {
      size_t n = std::min(want, left);
      left -= n;
      return n;
    };
    const size_t menuN = take(menuLines.size());
    size_t questionN = take(questionLeast);
    const size_t actionsN = take(actions.size());
    size_t bandN = take(std::min<size_t>(band.size(), 1));
    const size_t statusN = take(status.size());
    const size_t workingN = take(working.size());
    bandN += take(band.size() - bandN);
    size_t rowsN = take(std::min<size_t>(rows.size(), 1));
    size_t queuedN = take(std::min<size_t>(queued.size(), 1));
    questionN += take(question.size() - std::min(questionN, question.size()));
    rowsN += take(rows.size() - rowsN);
    queuedN += take(queued.size() - queuedN);

    if (live.Question) {
      question = questionN > 0 ? questionBox(*live.Question, questionN) : std::vector<std::string>{};
    }
    menuLines.resize(menuN);
    actions.resize(actionsN);
    band.resize(bandN);
    status.resize(statusN);
    working.resize(workingN);
    if (queuedN < queued.size()) {
      // The newest stay, under a mark of how many older ones wait.
      std::vector<std::string> kept;
      if (queuedN > 0) {
        size_t shown = queuedN - 1;
        kept.push_back(
            cat({kDim, cutTo(base::format("  ⋯ %d more queued", queued.size() - shown), W), kReset}));
        kept.insert(kept.end(), queued.end() - static_cast<std::ptrdiff_t>(shown), queued.end());
      }
      queued = std::move(kept);
    }
    size_t focus = rowFocus >= 0 ? static_cast<size_t>(rowFocus) : SIZE_MAX;
    drawnSpan span = window(rows.size(), rowsN, focus, rowTop_);
    if (span.count < rows.size()) {
      auto rowMark = [&](size_t n) {
        return cat({kDim, cutTo(base::format("  … %d more sessions", n), W), kReset});
      };
      std::vector<std::string> kept;
      if (span.above > 0) kept.push_back(rowMark(span.above));
      for (size_t i = span.start; i < span.start + span.count; i++) kept.push_back(row(i));
      if (span.below > 0) kept.push_back(rowMark(span.below));
      rows = std::move(kept);
    }
  }

  std::vector<std::string> lines;
  for (auto* part : {&queued, &working, &question, &menuLines, &band, &box, &actions, &status, &rows}) {
    lines.insert(lines.end(), part->begin(), part->end());
  }
  // A console narrower than the layout's least width would wrap every line: each is cut
  // to the columns it really has.
  const int C = consoleColumns();
  // Soon after a resize the console may be resized again before it reads this: without
  // wrapping, a line wider than it has become stays one row, so the cursor still finds the
  // box and the next erasure counts what is there.
  const bool unwrapped = resized_ || (resizedOnce_ && clock_.now() - seenSince_ < kUnwrapped);
  if (unwrapped) b += "\x1b[?7l";
  drawnCols_.clear();
  for (size_t i = 0; i < lines.size(); i++) {
    if (i > 0) b += "\r\n";
    std::string line = fitWidth(lines[i], C);
    drawnCols_.push_back(visibleColumns(line));
    b += line;
  }
  below = static_cast<int>(actions.size() + status.size() + rows.size()) + 1;
  if (place && !text.before.empty()) {
    b += base::format("\x1b[%dA\r\x1b[2C", below) + text.before;
  } else {
    b += base::format("\x1b[%dA\r\x1b[%dC", below, column + 2);
  }
  if (unwrapped) b += "\x1b[?7h";
  drawn = static_cast<int>(lines.size());
  drawnWidth_ = C;
  drawnHeight_ = height_;
  shortest_ = height_;
  narrowest_ = C;
  moved_ = false;
  cursorCol_ = std::min(column + 2, C - 1);
}

}  // namespace vorn::devcli
