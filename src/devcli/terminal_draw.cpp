// Drawing the live area. Lines are built from top to bottom, each cut to the width so that
// none wraps (a wrapped line would leave a stale line behind at the next erasure).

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

// The line cut to width columns, not counting its own sequences; a cut line ends in "…"
// and a reset.
std::string fitWidth(const std::string& line, int width) {
  auto count = [&](size_t limit, size_t& endByte) {
    size_t cols = 0, i = 0;
    while (i < line.size()) {
      if (line[i] == '\x1b') {
        size_t j = i + 2;
        while (j < line.size() && !(line[j] >= 0x40 && line[j] <= 0x7E)) j++;
        i = j + 1;
        continue;
      }
      if (cols == limit) break;
      size_t n = 0;
      base::decodeRune(std::string_view(line).substr(i), n);
      i += n;
      cols++;
    }
    endByte = i;
    return cols;
  };
  size_t end = 0;
  if (count(SIZE_MAX, end) <= static_cast<size_t>(width)) return line;
  count(static_cast<size_t>(width - 1), end);
  return line.substr(0, end) + "…" + std::string(kReset);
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

std::vector<std::string> Terminal::questionBox(const Question& q) {
  const int W = width;
  std::string bar = cat({kYellow, "│", kReset});
  std::vector<std::string> lines;
  std::string h = q.Who.empty() ? "┌ The agent asks " : "┌ ACTION REQUIRED · " + q.Who + " ";
  int rule = W - static_cast<int>(base::runeCount(h)) - 1;
  lines.push_back(cat({kYellow, h, repeat("─", rule), kReset}));
  if (!q.Work.empty()) {
    lines.push_back(cat({bar, " ", kDim, cutTo(q.Work, W - 2), kReset}));
    lines.push_back(bar);
  }
  std::string text = Wrap(q.Text, W - 4);
  for (size_t start = 0;;) {
    size_t nl = text.find('\n', start);
    std::string_view line = std::string_view(text).substr(start, nl == std::string::npos ? nl : nl - start);
    lines.push_back(cat({bar, " ", cutTo(line, W - 2)}));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  for (size_t i = 0; i < q.Options.size(); i++) {
    std::string t = cutTo(base::format("%d. %s", i + 1, q.Options[i]), W - 6);
    if (i == selected && buf.empty()) {
      lines.push_back(cat({bar, " ", "❯ ", kBold, t, kReset}));
    } else {
      lines.push_back(cat({bar, " ", "  ", t}));
    }
  }
  if (!q.Refs.empty()) {
    lines.push_back(bar);
    for (const auto& ref : q.Refs) lines.push_back(cat({bar, " ", kDim, cutTo(ref, W - 2), kReset}));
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

std::string Terminal::boxText(int& column) const {
  const int W = width;
  std::string t;
  if (!buf.empty() || live.Hint.empty()) {
    size_t n = static_cast<size_t>(W - 5);
    size_t start = cur > n ? cur - n : 0;
    size_t end = std::min(start + n, buf.size());
    for (size_t i = start; i < end; i++) {
      if (buf[i] == U'\n') {
        t += "↵";
      } else if (buf[i] == U'\t') {
        t += "⇥";
      } else {
        base::appendRune(t, buf[i]);
      }
    }
    t += std::string(static_cast<size_t>(W - 4) - (end - start), ' ');
    column = static_cast<int>(cur - start);
    return t;
  }
  std::string hint = cutTo(live.Hint, W - 4);
  size_t len = base::runeCount(hint);
  t = cat({kDim, hint, kReset});
  if (len < static_cast<size_t>(W - 4)) t += std::string(static_cast<size_t>(W - 4) - len, ' ');
  column = 0;
  return t;
}

void Terminal::draw(std::string& b) {
  if (hidden) return;
  const int W = width;
  std::vector<std::string> lines;
  for (const auto& q : live.Queued) {
    lines.push_back(cat({kDim, cutTo("  ⋯ queued: " + oneLine(q), W), kReset}));
  }
  if (!live.Working.empty()) lines.push_back(cutTo(live.Working, W));
  if (live.Question) {
    auto qb = questionBox(*live.Question);
    lines.insert(lines.end(), qb.begin(), qb.end());
  }
  auto m = menu();
  for (size_t i = 0; i < m.size(); i++) {
    std::string t = cutTo(base::format("  /%-10s %s", m[i].Name + " " + m[i].Args, m[i].Help), W);
    lines.push_back(cat({i == menuSel ? kReverse : kDim, t, kReset}));
  }
  if (live.Band) {
    const auto& band = *live.Band;
    auto c = toneColour(band.Tone);
    int limit = W - static_cast<int>(base::runeCount(band.Level)) - 4;
    if (limit < 0) limit = 0;
    lines.push_back(cat({c, "▌ ", kBold, band.Level, kReset, " ", cutTo(band.Reason, limit)}));
    if (!band.Commands.empty()) lines.push_back(cat({c, "▌ ", kReset, cutTo(band.Commands, W - 2)}));
  }
  auto c = toneColour(live.Tone);
  int column = 0;
  std::string text = boxText(column);
  lines.push_back(cat({c, "╭", repeat("─", W - 2), "╮", kReset}));
  lines.push_back(cat({c, "│", kReset, " ", text, " ", c, "│", kReset}));
  lines.push_back(cat({c, "╰", repeat("─", W - 2), "╯", kReset}));
  int under = 1;
  if (!live.Actions.empty()) {
    lines.push_back(cat({kDim, cutTo(" " + live.Actions, W), kReset}));
    under++;
  }
  if (!live.Status.empty()) {
    lines.push_back(cat({kDim, cutTo(" " + live.Status, W), kReset}));
    under++;
  }
  for (size_t i = 0; i < live.Rows.size(); i++) {
    bool focused = static_cast<int>(i) == rowFocus;
    lines.push_back(cat({focused ? kReverse : kDim, cutTo("  " + live.Rows[i].Text, W), kReset}));
    under++;
  }
  for (size_t i = 0; i < lines.size(); i++) {
    if (i > 0) b += "\r\n";
    b += fitWidth(lines[i], W);
  }
  below = under;
  b += base::format("\x1b[%dA\r\x1b[%dC", below, column + 2);
  drawn = static_cast<int>(lines.size());
}

}  // namespace vorn::devcli
