/*
 * Walks the YAML tree and turns its nodes into text, lists and maps, noting problems instead of
 * stopping at them. entries and mapping resolve each value and pass it to a handler; handlers use
 * scalar, str and the readers built on them, and problems go through record. follow charges each
 * alias to a shared budget. Once that is spent, exhausted stays set, the loops end and follow
 * returns kSpent for any node, so results mean nothing after that and the caller has to test the
 * flag.
 */
#include <locale.h>
#include <re2/re2.h>
#include <stdlib.h>

#include <cmath>
#include <unordered_set>

#include "actions/condition.h"
#include "actions/filter.h"
#include "actions/template.h"
#include "actions/workflow_parser.h"
#include "base/text.h"

namespace vorn::actions {

namespace {

using platform::YamlKind;

// What an exhausted walk reads in place of any node, so that readers finish quickly.
const Node kSpent = [] {
  Node n;
  n.tag = "!!null";
  return n;
}();

bool isDecimal(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDecimal(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Digits of one part of a hex float (mantissa or exponent), where single underscores may
// stand between digits or just after the "0x" prefix. Returns the digits without the
// underscores and how many digits there were, or false.
bool hexPart(std::string_view s, bool (*digit)(char), bool afterPrefix, std::string& out, size_t& count) {
  // An underscore needs a digit on both sides, so "1__0" and "1_" fail; in first place it passes
  // only with afterPrefix, as in "0x_1p0". An empty s succeeds and adds nothing to count, which
  // callers therefore check.
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    if (c == '_') {
      bool before = i > 0 ? digit(s[i - 1]) : afterPrefix;
      bool after = i + 1 < s.size() && digit(s[i + 1]);
      if (!before || !after) return false;
      continue;
    }
    if (!digit(c)) return false;
    out += c;
    count++;
  }
  return true;
}

// strtod follows the process locale, whose decimal sign may be a comma; the fixed "C" locale keeps
// "1.5" readable. No end pointer is asked for, so readNumber has to check the syntax first.
double cStrtod(const std::string& s) {
  static locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
  return strtod_l(s.c_str(), nullptr, c);
}

}  // namespace

const re2::RE2& idPattern() {
  static const re2::RE2 re("^[A-Za-z_][A-Za-z0-9_-]*$");
  return re;
}

const re2::RE2& usesPattern() {
  // The path may hold more slashes, as in "owner/repo/a/b@v1". The "@ref" part is required, so
  // "./build" does not match.
  static const re2::RE2 re(R"(^[A-Za-z0-9_.-]+/[A-Za-z0-9_.-]+(/[^@\s]+)?@[^@\s]+$)");
  return re;
}

const Node* resolve(const Node* n) {
  while (n && n->kind == YamlKind::Alias) n = n->alias;
  return n;
}

bool isNull(const Node* n) { return n && n->kind == YamlKind::Scalar && n->tag == "!!null"; }

const Node* key(const Node* n, std::string_view k) {
  n = resolve(n);
  if (!n || n->kind != YamlKind::Mapping) return nullptr;
  // Keys and values alternate in children, so keys stand at the even indexes.
  for (size_t i = 0; i + 1 < n->children.size(); i += 2) {
    const Node* kn = n->children[i];
    if (kn->kind == YamlKind::Scalar && kn->value == k) return kn;
  }
  return nullptr;
}

std::string join(std::string_view path, std::string_view k) {
  if (path.empty()) return std::string(k);
  std::string s;
  s.reserve(path.size() + 1 + k.size());
  s.append(path).append(".").append(k);
  return s;
}

bool isExpr(std::string_view text) { return text.find("${{") != std::string_view::npos; }

bool readNumber(std::string_view text, double& out) {
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  std::string lower = base::toLower(s);
  if (lower == "inf" || lower == "infinity") {
    out = neg ? -INFINITY : INFINITY;
    return true;
  }
  // The sizes differ once a sign was removed, so "+nan" goes on to the decimal branch and fails
  // there for lack of digits.
  if (lower == "nan" && s.size() == text.size()) {
    out = NAN;
    return true;
  }
  std::string clean;
  if (s.size() > 1 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    std::string_view rest = s.substr(2);
    size_t p = rest.find_first_of("pP");
    if (p == std::string_view::npos) return false;
    std::string_view mant = rest.substr(0, p), exp = rest.substr(p + 1);
    // Rebuilt without underscores, which strtod does not take: "0x1_0p4" becomes "0x10p4", which
    // is 16 * 16 = 256.
    clean = "0x";
    size_t dot = mant.find('.');
    size_t intCount = 0, fracCount = 0, expCount = 0;
    std::string digits;
    if (!hexPart(mant.substr(0, dot), isHexDigit, true, digits, intCount)) return false;
    clean += digits;
    if (dot != std::string_view::npos) {
      digits.clear();
      if (!hexPart(mant.substr(dot + 1), isHexDigit, false, digits, fracCount)) return false;
      clean += "." + digits;
    }
    // One side of the dot may be empty but not both: "0x.8p1" reads as 1, while "0x.p1" fails.
    if (intCount + fracCount == 0) return false;
    clean += "p";
    if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) {
      clean += exp[0];
      exp.remove_prefix(1);
    }
    digits.clear();
    if (!hexPart(exp, isDecimal, false, digits, expCount) || expCount == 0) return false;
    clean += digits;
  } else {
    size_t i = 0, intCount = 0, fracCount = 0;
    while (i < s.size() && isDecimal(s[i])) i++, intCount++;
    if (i < s.size() && s[i] == '.') {
      i++;
      while (i < s.size() && isDecimal(s[i])) i++, fracCount++;
    }
    if (intCount + fracCount == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
      i++;
      if (i < s.size() && (s[i] == '+' || s[i] == '-')) i++;
      size_t expCount = 0;
      while (i < s.size() && isDecimal(s[i])) i++, expCount++;
      if (expCount == 0) return false;
    }
    // Refuses leftovers such as the "s" of "10s"; strtod alone would read the 10 and ignore the
    // rest.
    if (i != s.size()) return false;
    clean = std::string(s);
  }
  double v = cStrtod(clean);
  // Only "inf" and its kin read as infinity; here it means the magnitude overflowed.
  if (std::isinf(v)) return false;
  // The sign was cut off above and is put back here. When the text does not read, out is left
  // untouched.
  out = neg ? -v : v;
  return true;
}

void parser::record(const Node* n, std::string_view path, std::string msg) {
  Error e;
  e.File = file;
  if (n) {
    e.Line = n->line;
    e.Column = n->column;
  }
  e.Path = std::string(path);
  e.Msg = std::move(msg);
  errs.push_back(std::move(e));
}

const Node* parser::follow(const Node* n) {
  if (exhausted) return &kSpent;
  while (n && n->kind == YamlKind::Alias) {
    // An alias is paid for each time it is followed, so a large anchor used many times is what
    // spends the budget.
    if (!budget.take(n->size)) {
      exhausted = true;
      return &kSpent;
    }
    n = n->alias;
  }
  return n;
}

base::Result<platform::YamlValue> parser::decode(const Node* n) {
  auto v = platform::decodeYaml(*n, budget);
  // The decoder refuses an expansion before it takes anything from the budget.
  if (!v.ok() && n->size - std::min(n->size, n->written) > budget.left) exhausted = true;
  // size less written is what aliases add: with size 1500, written 300 and 1000 left, 1200 > 1000
  // marks the walk as exhausted. min keeps the difference from going below zero. Other failures
  // leave the flag alone.
  return v;
}

bool parser::entries(const Node* n, const std::string& path, const field& handler) {
  n = follow(n);
  if (!n || n->kind != YamlKind::Mapping) {
    // Silent after exhaustion, when n is kSpent and says nothing about the file.
    if (!exhausted) errorf(n, path, "must be a mapping");
    return false;
  }
  const auto& kids = n->children;
  std::unordered_set<std::string_view> seen;
  for (size_t i = 0; i + 1 < kids.size() && !exhausted; i += 2) {
    const Node* k = kids[i];
    const Node* v = follow(kids[i + 1]);
    // k is not resolved, so an alias used as a key is refused here too.
    if (k->kind != YamlKind::Scalar) {
      errorf(k, path, "keys must be strings");
      continue;
    }
    if (!seen.insert(k->value).second) {
      errorf(k, join(path, k->value), "duplicate key");
      continue;
    }
    handler(join(path, k->value), k, v);
  }
  return true;
}

// table refers to an array that lives only as long as the caller's call expression, so it must not
// be kept beyond this call.
bool parser::mapping(const Node* n, const std::string& path, fieldTable table) {
  return entries(n, path, [&](const std::string& p, const Node* k, const Node* v) {
    for (const auto& [name, fn] : table) {
      if (name == k->value) {
        fn(p, k, v);
        return;
      }
    }
    errorf(k, path, "unsupported key %q", k->value);
  });
}

void parser::exclusive(const Node* n, const std::string& path, std::string_view a, std::string_view b) {
  // The problem sits at b's key, so the argument order decides where it shows. key gives nullptr
  // for anything but a mapping, so a value of the wrong kind is not reported again here.
  const Node* kb = key(n, b);
  if (key(n, a) && kb) errorf(kb, path, "%s and %s can't be used together", a, b);
}

std::string parser::scalar(const Node* n, const std::string& path) {
  n = follow(n);
  if (!n || n->kind != YamlKind::Scalar) {
    errorf(n, path, "must be a string");
    return "";
  }
  return isNull(n) ? "" : std::string(n->value);
}

std::string parser::str(const Node* n, const std::string& path) {
  // Following first gives errorf the resolved node; the follow inside scalar then finds no alias,
  // so nothing is charged twice.
  n = follow(n);
  std::string text = scalar(n, path);
  // Text without a template has nothing to check.
  if (isExpr(text)) {
    if (base::Error err = CheckTemplate(text)) errorf(n, path, "invalid expression: %v", err);
  }
  return text;
}

std::string parser::cond(const Node* n, const std::string& path) {
  n = follow(n);
  std::string text = scalar(n, path);
  // The whole text is parsed as a condition, unlike in str, which checks only text holding a
  // "${{".
  auto parsed = ParseCondition(text);
  if (!parsed.ok()) errorf(n, path, "invalid condition: %v", parsed.error());
  return text;
}

TextList parser::strList(const Node* n, const std::string& path) {
  n = follow(n);
  if (isNull(n)) return {};
  if (n->kind == YamlKind::Scalar) return {std::string(n->value)};
  if (n->kind == YamlKind::Sequence) {
    TextList out;
    out.reserve(n->children.size());
    for (size_t i = 0; i < n->children.size() && !exhausted; i++)
      out.push_back(str(n->children[i], base::format("%s[%d]", path, i)));
    return out;
  }
  errorf(n, path, "must be a string or a list of strings");
  return {};
}

TextList parser::filters(const Node* n, const std::string& path) {
  n = follow(n);
  TextList list = strList(n, path);
  for (const auto& pattern : list) {
    std::string_view bare = pattern;
    if (!bare.empty() && bare[0] == '!') bare.remove_prefix(1);
    auto compiled = compileFilter(bare);
    if (!compiled.ok()) errorf(n, path, "%v", compiled.error());
  }
  return list;
}

std::optional<TextMap> parser::strMap(const Node* n, const std::string& path) {
  n = follow(n);
  // An empty value gives no map at all, whereas "{}" gives an empty one.
  if (isNull(n)) return std::nullopt;
  TextMap m;
  entries(n, path,
          [&](const std::string& p, const Node* k, const Node* v) { m[std::string(k->value)] = str(v, p); });
  return m;
}

std::string parser::boolish(const Node* n, const std::string& path) {
  n = follow(n);
  // The comparison is exact, so "True" is refused, and so is an empty value.
  std::string text = str(n, path);
  if (text != "true" && text != "false" && !isExpr(text))
    errorf(n, path, "must be true, false or an expression");
  return text;
}

std::string parser::positive(const Node* n, const std::string& path) {
  n = follow(n);
  std::string text = str(n, path);
  if (isExpr(text)) return text;
  double v = 0;
  // Written as !(v > 0) so that NaN, for which v > 0 is false, is refused along with zero and
  // negative numbers.
  if (!readNumber(text, v) || !(v > 0)) errorf(n, path, "must be a positive number or an expression");
  return text;
}

}  // namespace vorn::actions
