#include "base/sanitize.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "base/text.h"

namespace vorn::base {

namespace {

// Bytes copied as they are: tab, line feed and printable ASCII.
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> t{};
  t['\t'] = t['\n'] = true;
  for (int c = 32; c < 127; c++) t[static_cast<size_t>(c)] = true;
  return t;
}();

inline unsigned char at(std::string_view s, size_t i) { return static_cast<unsigned char>(s[i]); }

// The length of the run of printable ASCII at p, eight bytes at a time: a word passes when
// no byte is below 0x20 and none is 0x7F or above.
size_t printableRun(const char* p, size_t n) {
  constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  size_t i = 0;
  while (i < n) {
    if (i + 8 <= n) {
      std::uint64_t x;
      std::memcpy(&x, p + i, 8);
      std::uint64_t below = (x - ones * 0x20) & ~x & highs;
      std::uint64_t above = ((x + ones * 0x01) | x) & highs;
      if (!(below | above)) {
        i += 8;
        continue;
      }
    }
    // A tab, a line feed, or the end of the run: look at one byte, then try words again.
    if (!kPlain[static_cast<unsigned char>(p[i])]) break;
    i++;
  }
  return i;
}

bool isStringIntro(unsigned char c) { return c == 'P' || c == 'X' || c == ']' || c == '^' || c == '_'; }

}  // namespace

bool bidiControl(char32_t c) {
  return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F ||
         c == 0x061C || c == 0x2028 || c == 0x2029;
}

bool sgr(std::string_view p) {
  for (char c : p)
    if (!(c >= '0' && c <= '9') && c != ';') return false;
  size_t i = 0;
  // Walk the ";"-separated parts without allocating.
  auto next = [&](std::string_view& part) {
    if (i > p.size()) return false;
    size_t e = p.find(';', i);
    if (e == std::string_view::npos) e = p.size();
    part = p.substr(i, e - i);
    i = e + 1;
    return true;
  };
  std::string_view part;
  while (next(part)) {
    while (!part.empty() && part[0] == '0') part.remove_prefix(1);
    if (part == "8") return false;
    if (part == "38" || part == "48" || part == "58") {
      std::string_view sub;
      size_t save = i;
      if (!next(sub)) break;
      if (sub == "5") {
        next(sub);
      } else if (sub == "2") {
        next(sub);
        next(sub);
        next(sub);
      } else {
        i = save;  // judged as a part of its own
      }
    }
  }
  return true;
}

escapeScan escape(std::string_view in) {
  escapeScan r;
  size_t n = in.size();
  if (n < 2) return r;  // only the ESC: incomplete
  unsigned char c = at(in, 1);
  if (isStringIntro(c)) {
    for (size_t i = 2; i < n; i++) {
      unsigned char b = at(in, i);
      if (b == 7) return {i + 1, false, true};
      if (b == 27) {
        if (i + 1 >= n) return r;
        if (at(in, i + 1) == '\\') return {i + 2, false, true};
        i++;  // ESC and the byte after it belong to the string
      }
    }
    return r;
  }
  if (c == '[') {
    size_t i = 2;
    while (i < n && at(in, i) >= 0x30 && at(in, i) <= 0x3F) i++;
    size_t paramEnd = i;
    while (i < n && at(in, i) >= 0x20 && at(in, i) <= 0x2F) i++;
    if (i >= n) return r;
    unsigned char f = at(in, i);
    if (f < 0x40 || f > 0x7E) return {i, false, true};  // malformed: that byte is read again
    bool keep = f == 'm' && i == paramEnd && sgr(in.substr(2, paramEnd - 2));
    return {i + 1, keep, true};
  }
  size_t i = 1;
  while (i < n && at(in, i) >= 0x20 && at(in, i) <= 0x2F) i++;
  if (i >= n) return r;
  unsigned char f = at(in, i);
  if (f >= 0x30 && f <= 0x7E) return {i + 1, false, true};
  return {i, false, true};
}

std::string sanitize(std::string& out, std::string_view in, bool final) {
  // The clean bytes are never more than the input, so the output is sized once and
  // written through a pointer.
  size_t base = out.size();
  out.resize(base + in.size());
  char* o = out.data() + base;
  const char* p = in.data();
  size_t n = in.size();
  size_t i = 0;
  std::string held;
  while (i < n) {
    unsigned char b = static_cast<unsigned char>(p[i]);
    if (kPlain[b]) {
      size_t j = i + 1 + printableRun(p + i + 1, n - i - 1);
      std::memcpy(o, p + i, j - i);
      o += j - i;
      i = j;
      continue;
    }
    if (b == '\r') {
      if (!final && i + 1 == n) {
        held.assign(p + i, n - i);
        break;
      }
      *o++ = '\n';
      i++;
      if (i < n && p[i] == '\n') i++;
      continue;
    }
    if (b == 27) {
      escapeScan e = escape(in.substr(i));
      if (!e.complete) {
        if (!final) held.assign(p + i, n - i);
        break;
      }
      if (e.keep) {
        std::memcpy(o, p + i, e.length);
        o += e.length;
      }
      i += e.length;
      continue;
    }
    if (b < 0x80) {  // other C0 controls and DEL
      i++;
      continue;
    }
    size_t size;
    char32_t cp = base::decodeRune(in.substr(i), size);
    if (size > 1) {
      // Bidirectional controls go like the other invisible controls: they would make the
      // text around them read as something else.
      if (cp >= 0xA0 && !bidiControl(cp)) {
        std::memcpy(o, p + i, size);
        o += size;
      }
      i += size;
      continue;
    }
    if (!final && base::partialRune(in.substr(i))) {
      held.assign(p + i, n - i);
      break;
    }
    if (b >= 0xA0) *o++ = static_cast<char>(b);
    i++;
  }
  out.resize(static_cast<size_t>(o - out.data()));
  return held;
}

base::Error SafeWriter::write(std::string_view bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  std::string data;
  std::string_view input = bytes;
  if (!rest_.empty()) {
    data.reserve(rest_.size() + bytes.size());
    data.append(rest_);
    data.append(bytes);
    input = data;
  }
  std::string& clean = scratch_;
  clean.clear();
  std::string held = sanitize(clean, input, false);
  // A tail that outgrows the limit (a string that never ends) is dropped, and the next
  // write starts clean: what follows prints as text, already made harmless, rather than
  // one stray string introducer hiding the rest of the output.
  if (held.size() <= kMaxHeld) {
    rest_ = std::move(held);
  } else {
    rest_.clear();
  }
  if (!clean.empty()) {
    if (auto err = w_.write(clean)) return err;
  }
  return {};
}

base::Error SafeWriter::flush() {
  std::lock_guard<std::mutex> lock(mu_);
  if (rest_.empty()) return {};
  std::string clean;
  sanitize(clean, rest_, true);
  rest_.clear();
  if (!clean.empty()) return w_.write(clean);
  return {};
}

std::string Plain(std::string_view text) {
  std::string clean;
  sanitize(clean, text, true);
  std::string out;
  out.reserve(clean.size());
  for (size_t i = 0; i < clean.size(); i++) {
    if (clean[i] == 27) {
      size_t m = clean.find('m', i);
      if (m == std::string::npos) break;
      i = m;
      continue;
    }
    out.push_back(clean[i]);
  }
  return out;
}

std::string Clean(std::string_view text) {
  std::string out;
  sanitize(out, text, true);
  return out;
}

std::string CleanLines(std::string_view text) {
  std::string out;
  for (;;) {
    size_t nl = text.find('\n');
    sanitize(out, text.substr(0, nl), true);
    if (nl == std::string_view::npos) return out;
    out += '\n';
    text.remove_prefix(nl + 1);
  }
}

std::string ANSI(std::string_view c, std::string_view text) {
  if (text.empty()) return std::string(text);
  std::string_view params;
  if (c == cls::agent)
    params = "1;36";
  else if (c == cls::person)
    params = "1;32";
  else if (c == cls::vorn)
    params = "2";
  else if (c == cls::tool)
    params = "2";
  else if (c == cls::warning)
    params = "33";
  else if (c == cls::workflow)
    params = "32";
  else if (c == cls::state)
    params = "1;32";
  else if (c == cls::question)
    params = "1;7;33";
  else
    return std::string(text);
  std::string out = "\x1b[";
  out.append(params).append("m").append(text).append("\x1b[0m");
  return out;
}

base::Result<std::string> CleanView(base::Result<std::string> text) {
  if (text.ok()) return CleanLines(std::string_view(*text));
  return text;
}

}  // namespace vorn::base
