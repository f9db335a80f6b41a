// The JSON layer's writing: the encoder, string escapes, untyped and raw values, indenting.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <numeric>

#include "base/format.h"
#include "base/json.h"
#include "base/json_internal.h"
#include "base/text.h"

namespace vorn::base {

namespace json_detail {

// Only records are walked here, field by field and recursively; other shapes go to their own
// encode operation. Once err is set, further calls return without writing, so out can hold half a
// document, which encode() drops in favour of the error.
void Encoder::value(const void* v, const Ops* ops) {
  if (err) return;
  if (ops->shape != Shape::Record) {
    ops->encode(v, *this);
    return;
  }
  const RecordInfo& info = ops->record();
  void* obj = const_cast<void*>(v);  // the accessors take a mutable pointer; nothing is written
  beginObject();
  bool first = true;
  for (size_t i = 0; i < info.count; i++) {
    const Field& f = info.fields[i];
    const void* m = f.get(obj);
    // Skipped before the comma is written, and first is cleared only by a field that is written,
    // so omitted leading fields leave no stray comma.
    if (f.omitEmpty && f.ops->isEmpty(m)) continue;
    if (!first) comma();
    first = false;
    key(f.name);
    value(m, f.ops);
  }
  endObject();
}

void Encoder::integer(std::int64_t i) {
  // The longest value, -9223372036854775808, takes 20 characters, so to_chars cannot run out of
  // room.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, i);
  out.append(buf, r.ptr);
}

void Encoder::unsignedInteger(std::uint64_t u) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, u);
  out.append(buf, r.ptr);
}

// JSON has no NaN or infinity, so those fail. Otherwise to_chars gives the shortest digits that
// read back to the same value. single makes that a float's digits: 0.1f is written 0.1, not
// 0.10000000149011612.
void Encoder::floating(double d, bool single) {
  if (!std::isfinite(d)) {
    fail(errorf("json: unsupported value: %s", formatFloat(d)));
    return;
  }
  char buf[64];
  double a = std::fabs(d);
  // The limits are compared in the value's own precision. 1e-6f widened to double is about
  // 9.99999997e-7, so a double comparison would wrongly give it an exponent. Zero is excluded
  // because it would fall under the lower limit.
  bool exp = a != 0 && (single ? (static_cast<float>(a) < 1e-6f || static_cast<float>(a) >= 1e21f)
                               : (a < 1e-6 || a >= 1e21));
  auto fmt = exp ? std::chars_format::scientific : std::chars_format::fixed;
  auto r = single ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(d), fmt)
                  : std::to_chars(buf, buf + sizeof buf, d, fmt);
  size_t n = static_cast<size_t>(r.ptr - buf);
  // e-07 is written e-7, as other JSON writers do.
  if (exp && n >= 4 && buf[n - 4] == 'e' && buf[n - 3] == '-' && buf[n - 2] == '0') {
    // The last digit moves over the zero, so 1.5e-07 becomes 1.5e-7. Two-digit exponents such as
    // e-10 don't match the test and stay.
    buf[n - 2] = buf[n - 1];
    n--;
  }
  out.append(buf, n);
}

namespace {

// Whether t is a number as JSON writes it.
bool jsonNumberText(std::string_view t) {
  size_t i = 0, n = t.size();
  if (i < n && t[i] == '-') i++;
  if (i >= n) return false;
  // A leading zero stands alone: for "01" the scan stops at index 1 and the final length check
  // refuses it.
  if (t[i] == '0') {
    i++;
  } else if (t[i] >= '1' && t[i] <= '9') {
    while (i < n && t[i] >= '0' && t[i] <= '9') i++;
  } else {
    return false;
  }
  if (i < n && t[i] == '.') {
    i++;
    size_t s = i;
    while (i < n && t[i] >= '0' && t[i] <= '9') i++;
    // A point needs a digit after it, so "1." is refused; the exponent below has the same rule.
    if (i == s) return false;
  }
  if (i < n && (t[i] == 'e' || t[i] == 'E')) {
    i++;
    if (i < n && (t[i] == '+' || t[i] == '-')) i++;
    size_t s = i;
    while (i < n && t[i] >= '0' && t[i] <= '9') i++;
    if (i == s) return false;
  }
  return i == n;
}

constexpr char kHex[] = "0123456789abcdef";

// Bytes below 0x80 that a string can hold as they are.
struct SafeTable {
  bool safe[128];
  constexpr SafeTable() : safe() {
    for (int c = 0; c < 128; c++)
      safe[c] = c >= 0x20 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
  }
};
constexpr SafeTable kSafe;

// Copies whole runs rather than single bytes. start is the first byte not yet copied; each escape
// first flushes the run from start to i, then moves start past the replaced bytes.
void appendEscaped(std::string& out, std::string_view s) {
  out += '"';
  size_t start = 0;
  for (size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (kSafe.safe[b]) {
        i++;
        continue;
      }
      out.append(s.data() + start, i - start);
      switch (b) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        default:
          out += "\\u00";
          out += kHex[b >> 4];
          out += kHex[b & 0xF];
      }
      i++;
      start = i;
      continue;
    }
    size_t n;
    char32_t c = decodeRune(s.substr(i), n);
    // The length tells an invalid byte from a real U+FFFD in the input, which takes three bytes
    // and is copied as it is.
    if (c == kReplacement && n == 1) {
      out.append(s.data() + start, i - start);
      out += "\\ufffd";
      i++;
      start = i;
      continue;
    }
    // Valid in JSON strings, but older JavaScript treats both as line ends inside a string
    // literal.
    if (c == 0x2028 || c == 0x2029) {
      out.append(s.data() + start, i - start);
      out += c == 0x2028 ? "\\u2028" : "\\u2029";
      i += n;
      start = i;
      continue;
    }
    i += n;
  }
  out.append(s.data() + start, s.size() - start);
  out += '"';
}

}  // namespace

void encodeAny(const void* p, Encoder& e) {
  const JsonAny& a = *static_cast<const JsonAny*>(p);
  switch (a.kind()) {
    case JsonAny::Kind::Null:
      e.null();
      break;
    case JsonAny::Kind::Bool:
      e.boolean(a.asBool());
      break;
    case JsonAny::Kind::Number:
      // The number's text is written unquoted and keeps its own digits, so it must be checked
      // first or it could break the document's syntax.
      if (!jsonNumberText(a.text())) {
        e.fail(errorf("json: invalid number %q", a.text()));
        return;
      }
      e.out += a.text();
      break;
    case JsonAny::Kind::String:
      e.string(a.text());
      break;
    case JsonAny::Kind::List: {
      e.beginList();
      for (size_t i = 0; i < a.items().size(); i++) {
        if (i) e.comma();
        encodeAny(&a.items()[i], e);
      }
      e.endList();
      break;
    }
    case JsonAny::Kind::Object: {
      // keys() and items() match by index, so indexes are sorted instead of the keys. Keys "b",
      // "a" give the order 1, 0, and each key still finds its item. The output then doesn't depend
      // on the order of distinct keys.
      std::vector<size_t> order(a.keys().size());
      std::iota(order.begin(), order.end(), 0);
      std::sort(order.begin(), order.end(), [&](size_t x, size_t y) { return a.keys()[x] < a.keys()[y]; });
      e.beginObject();
      for (size_t i = 0; i < order.size(); i++) {
        if (i) e.comma();
        e.key(a.keys()[order[i]]);
        encodeAny(&a.items()[order[i]], e);
      }
      e.endObject();
      break;
    }
  }
}

void encodeRaw(const void* p, Encoder& e) {
  const std::string& t = static_cast<const JsonRaw*>(p)->text();
  if (t.empty()) {
    e.null();
    return;
  }
  // The copying loop below relies on this check: strings are closed and a backslash has a byte
  // after it.
  if (Error err = checkValue(t)) {
    e.fail(errorf("json: invalid raw JSON: %s", err.text()));
    return;
  }
  // Compact, with the escapes and the U+FFFD for invalid UTF-8 that strings get.
  for (size_t i = 0; i < t.size();) {
    char c = t[i];
    if (isJsonSpace(c)) {
      i++;
      continue;
    }
    if (c != '"') {
      e.out += c;
      i++;
      continue;
    }
    size_t j = i + 1;
    e.out += '"';
    while (j < t.size() && t[j] != '"') {
      char d = t[j];
      if (d == '\\') {
        e.out.append(t, j, 2);
        j += 2;
      } else if (d == '<' || d == '>' || d == '&') {
        e.out += "\\u00";
        e.out += kHex[static_cast<unsigned char>(d) >> 4];
        e.out += kHex[d & 0xF];
        j++;
      } else if (t.compare(j, 3, "\xE2\x80\xA8") == 0 || t.compare(j, 3, "\xE2\x80\xA9") == 0) {
        // This case has to come before the general non-ASCII one, which would copy the three bytes
        // unescaped. The third byte tells U+2028 from U+2029.
        e.out += t[j + 2] == '\xA8' ? "\\u2028" : "\\u2029";
        j += 3;
      } else if (static_cast<unsigned char>(d) >= 0x80) {
        size_t n;
        if (decodeRune(std::string_view(t).substr(j), n) == kReplacement && n == 1) {
          e.out += "\\ufffd";
        } else {
          e.out.append(t, j, n);
        }
        j += n;
      } else {
        e.out += d;
        j++;
      }
    }
    e.out += '"';
    i = j + 1;
  }
}

void Encoder::string(std::string_view s) { appendEscaped(out, s); }

Result<std::string> encode(const void* v, const Ops* ops, bool indent) {
  Encoder e;
  e.value(v, ops);
  // Checked before out is used, since a failed encoding may leave partial text there.
  if (e.err) return e.err;
  if (indent) return jsonIndent(e.out);
  return std::move(e.out);
}

}  // namespace json_detail

// Expects valid JSON and doesn't check it: depth is unsigned and counts on every closing bracket
// having its opener. White space outside strings is dropped and laid out anew.
std::string jsonIndent(std::string_view s) {
  std::string out;
  out.reserve(s.size() * 2);
  size_t depth = 0;
  auto newline = [&] {
    out += '\n';
    out.append(depth * 2, ' ');
  };
  auto nextToken = [&](size_t i) {
    while (i < s.size() && json_detail::isJsonSpace(s[i])) i++;
    return i;
  };
  for (size_t i = 0; i < s.size();) {
    char c = s[i];
    if (json_detail::isJsonSpace(c)) {
      i++;
      continue;
    }
    if (c == '"') {
      // Strings are copied whole, so brackets, commas and spaces in them are not taken for
      // structure. A backslash skips two bytes, which keeps \" from ending the string.
      size_t j = i + 1;
      while (j < s.size() && s[j] != '"') j += s[j] == '\\' ? 2 : 1;
      out.append(s, i, j + 1 - i);
      i = j + 1;
      continue;
    }
    switch (c) {
      case '{':
      case '[': {
        // Looks past white space for the closing bracket, so "[ ]" comes out as [] on one line and
        // depth stays unchanged.
        size_t k = nextToken(i + 1);
        if (k < s.size() && s[k] == (c == '{' ? '}' : ']')) {
          out += c;
          out += s[k];
          i = k + 1;
          continue;
        }
        out += c;
        depth++;
        newline();
        break;
      }
      case '}':
      case ']':
        // Reduced before the line break so that the closing bracket lines up with the line that
        // opened it.
        depth--;
        newline();
        out += c;
        break;
      case ',':
        out += c;
        newline();
        break;
      case ':':
        out += ": ";
        break;
      default:
        out += c;
    }
    i++;
  }
  return out;
}

}  // namespace vorn::base
