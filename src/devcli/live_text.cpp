#include "devcli/live_text.h"

#include <vector>

#include "base/format.h"
#include "base/text.h"

namespace vorn::devcli {

namespace {

// One line wrapped, its parts measured by measure (code points or columns).
std::string wrapLine(std::string_view line, size_t width, size_t (*measure)(std::string_view)) {
  if (width < static_cast<size_t>(kLeastWrap) || measure(line) <= width) return std::string(line);
  size_t i = 0;
  while (i < line.size() && line[i] == ' ') i++;
  std::string_view indent = line.substr(0, i);
  std::vector<std::string_view> words;
  while (i < line.size()) {
    size_t n = 0;
    char32_t c = base::decodeRune(line.substr(i), n);
    if (base::isSpace(c)) {
      i += n;
      continue;
    }
    size_t start = i;
    while (i < line.size()) {
      c = base::decodeRune(line.substr(i), n);
      if (base::isSpace(c)) break;
      i += n;
    }
    words.push_back(line.substr(start, i - start));
  }
  if (words.empty()) return std::string(line);
  std::string out;
  std::string cur(indent);
  cur += words[0];
  size_t curLen = measure(cur);
  for (size_t w = 1; w < words.size(); w++) {
    size_t wl = measure(words[w]);
    if (curLen + 1 + wl <= width) {
      cur += ' ';
      cur += words[w];
      curLen += 1 + wl;
    } else {
      out += cur;
      out += '\n';
      cur = std::string(indent);
      cur += words[w];
      curLen = measure(cur);
    }
  }
  out += cur;
  return out;
}

std::string wrapText(std::string_view text, int width, size_t (*measure)(std::string_view)) {
  std::string out;
  size_t w = width < 0 ? 0 : static_cast<size_t>(width);
  for (;;) {
    size_t nl = text.find('\n');
    out += wrapLine(text.substr(0, nl), w, measure);
    if (nl == std::string_view::npos) break;
    out += '\n';
    text.remove_prefix(nl + 1);
  }
  return out;
}

}  // namespace

std::string Wrap(std::string_view text, int width) { return wrapText(text, width, base::runeCount); }

std::string WrapColumns(std::string_view text, int width) {
  return wrapText(text, width, base::displayWidth);
}

std::string markTabs(std::string_view text) {
  std::string r;
  r.reserve(text.size());
  for (char c : text) {
    if (c == '\t') {
      r += "⇥";
    } else {
      r += c;
    }
  }
  return r;
}

std::string oneLine(std::string_view text) {
  std::string_view t = base::trimSpace(text);
  size_t nl = t.find('\n');
  if (nl == std::string_view::npos) return std::string(t);
  return std::string(t.substr(0, nl)) + " …";
}

std::string shortDuration(std::chrono::seconds d) {
  long long s = d.count();
  if (s < 0) s = 0;
  long long h = s / 3600, m = s / 60 % 60, sec = s % 60;
  if (h > 0) return base::format("%dh%dm%ds", h, m, sec);
  if (m > 0) return base::format("%dm%ds", m, sec);
  return base::format("%ds", sec);
}

std::string cutTo(std::string_view text, int limit) {
  if (limit < 2 || base::displayWidth(text) < static_cast<size_t>(limit)) return std::string(text);
  size_t taken = 0;
  size_t n = base::columnPrefix(text, static_cast<size_t>(limit - 2), &taken);
  std::string r(text.substr(0, n));
  r += "…";
  // A wide character that did not fit leaves a column, kept so the cut is as wide as any.
  r.append(static_cast<size_t>(limit - 2) - taken, ' ');
  return r;
}

std::string durationText(std::chrono::nanoseconds d) {
  // Halves round away from zero (2.5s is 3s), not to the even second. The rest is taken
  // apart from the seconds, so that a span held at the limit does not overflow.
  using namespace std::chrono;
  auto s = duration_cast<seconds>(d);
  auto rest = d - s;
  if (rest >= 500ms) s++;
  if (rest <= -500ms) s--;
  return shortDuration(s);
}

}  // namespace vorn::devcli
