/*
 * Parses command-line flags in the style of Go's flag package and prints their usage. The number
 * readers turn text into typed values or a parse or range error, and the small FlagValue classes
 * hold the current value. FlagSet registers such values by name and hands back references that
 * parse later writes through, so flags are registered before parse and read after it. parseFlags
 * runs parse repeatedly so that flags and operands may be mixed.
 */
#include "base/flags.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "base/format.h"

namespace vorn::base {

Error flagParseError() { return Error("parse error"); }
Error flagRangeError() { return Error("value out of range"); }

namespace {

// Setting bit 0x20 folds capitals onto small letters. Other characters may change too, but none of
// them lands in a to z, so letter tests on the result hold.
char lower(char c) { return static_cast<char>(c | 0x20); }

// Underscores only between digits (a base prefix counts as a digit).
bool underscoreOK(std::string_view s) {
  // The kind of the last character: '^' for the start, '0' for a digit, '_' for an underscore, '!'
  // for anything else. "1_000" passes; "_1", "1__0" and "1_" fail; "0x_1" passes because the
  // prefix leaves saw at '0'.
  char saw = '^';
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' && (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = lower(s[1]) == 'x';
  }
  for (; i < s.size(); i++) {
    char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// The prefix chooses the base, and a bare leading "0" means octal: "010" is 8, "08" is a parse
// error. s0 comes without its sign; full is the whole text, needed to check where underscores
// stand.
Result<std::uint64_t> parseUint(std::string_view s0, std::string_view full) {
  std::string_view s = s0;
  if (s.empty()) return flagParseError();
  int base = 10;
  if (s[0] == '0') {
    if (s.size() >= 3 && lower(s[1]) == 'b') {
      base = 2;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && lower(s[1]) == 'o') {
      base = 8;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && lower(s[1]) == 'x') {
      base = 16;
      s.remove_prefix(2);
    } else {
      base = 8;
      s.remove_prefix(1);
    }
  }
  bool underscores = false;
  std::uint64_t n = 0;
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  for (char c : s) {
    int d;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (lower(c) >= 'a' && lower(c) <= 'z') {
      d = lower(c) - 'a' + 10;
    } else {
      return flagParseError();
    }
    if (d >= base) return flagParseError();
    // Both checks come before the arithmetic, so n never wraps. In base 10, 1844674407370955161
    // may still be multiplied, giving 18446744073709551610, and the second check then admits
    // digits up to 5.
    if (n > max / static_cast<std::uint64_t>(base)) return flagRangeError();
    n *= static_cast<std::uint64_t>(base);
    if (n > max - static_cast<std::uint64_t>(d)) return flagRangeError();
    n += static_cast<std::uint64_t>(d);
  }
  if (underscores && !underscoreOK(full)) return flagParseError();
  return n;
}

}  // namespace

Result<std::int64_t> parseInt(std::string_view s) {
  if (s.empty()) return flagParseError();
  std::string_view body = s;
  bool neg = false;
  if (body[0] == '+' || body[0] == '-') {
    neg = body[0] == '-';
    body.remove_prefix(1);
  }
  auto u = parseUint(body, s);
  if (!u.ok()) return u.error();
  // 2^63 is one past the largest positive value but is the magnitude of the smallest negative one.
  // Negating as unsigned keeps that case free of signed overflow: 0 - 2^63 wraps to 2^63, which
  // casts to -2^63.
  const std::uint64_t cutoff = std::uint64_t(1) << 63;
  if (!neg && *u >= cutoff) return flagRangeError();
  if (neg && *u > cutoff) return flagRangeError();
  return neg ? static_cast<std::int64_t>(0 - *u) : static_cast<std::int64_t>(*u);
}

Result<bool> parseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
  return flagParseError();
}

Result<double> parseFloat(std::string_view s) {
  std::string_view body = s;
  bool neg = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    neg = body[0] == '-';
    body.remove_prefix(1);
  }
  std::string low;
  for (char c : body) low.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  if (low == "inf" || low == "infinity") return neg ? -HUGE_VAL : HUGE_VAL;
  if (low == "nan" && s.size() == 3) return std::nan("");
  if (body.empty()) return flagParseError();
  if (body.find('_') != std::string_view::npos && !underscoreOK(s)) return flagParseError();
  std::string digits;
  for (char c : body)
    if (c != '_') digits.push_back(c);
  auto fmt = std::chars_format::general;
  std::string_view d = digits;
  // from_chars wants hex digits without "0x". A hex number must also carry a binary exponent:
  // "0x1p4" is 16, while "0x10" is a parse error.
  if (d.size() > 2 && d[0] == '0' && lower(d[1]) == 'x') {
    d.remove_prefix(2);
    fmt = std::chars_format::hex;
    if (d.find_first_of("pP") == std::string_view::npos) return flagParseError();
  }
  double v = 0;
  auto r = std::from_chars(d.data(), d.data() + d.size(), v, fmt);
  // Leftover text is tested before the range, so "1e999x" is a parse error and "1e999" a range
  // error.
  if (r.ptr != d.data() + d.size()) return flagParseError();
  if (r.ec == std::errc::result_out_of_range) return flagRangeError();
  if (r.ec != std::errc()) return flagParseError();
  return neg ? -v : v;
}

namespace {

class StringValue : public FlagValue {
 public:
  explicit StringValue(std::string def) : v(std::move(def)) {}
  std::string str() const override { return v; }
  Error set(std::string_view t) override {
    v = std::string(t);
    return {};
  }
  std::string_view kind() const override { return "string"; }
  std::string v;
};

class BoolValue : public FlagValue {
 public:
  explicit BoolValue(bool def) : v(def) {}
  std::string str() const override { return v ? "true" : "false"; }
  Error set(std::string_view t) override {
    auto b = parseBool(t);
    if (!b.ok()) return b.error();
    v = *b;
    return {};
  }
  bool isBool() const override { return true; }
  std::string_view kind() const override { return ""; }
  bool isZero() const override { return !v; }
  bool v;
};

class IntValue : public FlagValue {
 public:
  explicit IntValue(std::int64_t def) : v(def) {}
  std::string str() const override { return std::to_string(v); }
  Error set(std::string_view t) override {
    auto n = parseInt(t);
    if (!n.ok()) return n.error();
    v = *n;
    return {};
  }
  std::string_view kind() const override { return "int"; }
  bool isZero() const override { return v == 0; }
  std::int64_t v;
};

class FloatValue : public FlagValue {
 public:
  explicit FloatValue(double def) : v(def) {}
  std::string str() const override { return formatFloat(v); }
  Error set(std::string_view t) override {
    auto n = parseFloat(t);
    if (!n.ok()) return n.error();
    v = *n;
    return {};
  }
  std::string_view kind() const override { return "float"; }
  bool isZero() const override { return v == 0; }
  double v;
};

}  // namespace

// The flag table gets a plain pointer to the value before owned_ takes it over; the pointer stays
// good because moving the unique_ptr does not move the object. Callers cast the result back to the
// type they just made.
FlagValue& FlagSet::own(std::unique_ptr<FlagValue> v, const std::string& name, std::string help) {
  var(*v, name, std::move(help));
  owned_.push_back(std::move(v));
  return *owned_.back();
}

std::string& FlagSet::string(const std::string& name, std::string def, std::string help) {
  return static_cast<StringValue&>(own(std::make_unique<StringValue>(std::move(def)), name, std::move(help)))
      .v;
}

bool& FlagSet::boolean(const std::string& name, bool def, std::string help) {
  return static_cast<BoolValue&>(own(std::make_unique<BoolValue>(def), name, std::move(help))).v;
}

std::int64_t& FlagSet::integer(const std::string& name, std::int64_t def, std::string help) {
  return static_cast<IntValue&>(own(std::make_unique<IntValue>(def), name, std::move(help))).v;
}

double& FlagSet::floating(const std::string& name, double def, std::string help) {
  return static_cast<FloatValue&>(own(std::make_unique<FloatValue>(def), name, std::move(help))).v;
}

// The default's text is taken now, since parse overwrites the value; a zero value gets none, so
// printDefaults leaves it out. A later flag of the same name replaces the earlier one in the
// table. The set does not own value.
void FlagSet::var(FlagValue& value, const std::string& name, std::string help) {
  Flag f{name, std::move(help), &value, value.isZero() ? std::string() : value.str()};
  flags_[name] = std::move(f);
}

void FlagSet::usage() const {
  if (usage_) {
    usage_();
    return;
  }
  if (name_.empty()) {
    (void)out_->write("Usage:\n");
  } else {
    (void)out_->write("Usage of " + name_ + ":\n");
  }
  printDefaults();
}

void FlagSet::printDefaults() const {
  std::string all;
  for (auto& [name, f] : flags_) {
    std::string b = "  -" + name;
    // A word between back quotes in the help names the value; the quotes are dropped.
    std::string help = f.help;
    std::string word(f.value->kind());
    if (auto open = help.find('`'); open != std::string::npos) {
      if (auto close = help.find('`', open + 1); close != std::string::npos) {
        word = help.substr(open + 1, close - open - 1);
        help = help.substr(0, open) + word + help.substr(close + 1);
      }
    }
    if (!word.empty()) b += " " + word;
    // A one-letter flag with no value word, such as "-v", makes 4 characters with its indent and
    // keeps its help on the same line; longer ones put it on the next.
    b += b.size() <= 4 ? "\t" : "\n    \t";
    for (char c : help) {
      if (c == '\n')
        b += "\n    \t";
      else
        b.push_back(c);
    }
    if (!f.defText.empty()) {
      if (f.value->kind() == "string") {
        b += " (default " + format("%q", f.defText) + ")";
      } else {
        b += " (default " + f.defText + ")";
      }
    }
    all += b + "\n";
  }
  (void)out_->write(all);
}

Error FlagSet::failf(std::string msg) {
  (void)out_->write(msg + "\n");
  usage();
  return Error(std::move(msg));
}

// Reads flags from the front until an operand, a lone "-", or "--", which is swallowed. Each way
// out sets args_: to the operands on success, on failure to what was not yet read, beginning with
// the flag itself if its syntax was bad.
Error FlagSet::parse(const std::vector<std::string>& argv) {
  size_t i = 0;
  terminated_ = false;
  while (i < argv.size()) {
    const std::string& s = argv[i];
    if (s.size() < 2 || s[0] != '-') break;
    size_t minuses = 1;
    if (s[1] == '-') {
      minuses++;
      if (s.size() == 2) {
        i++;
        terminated_ = true;
        break;
      }
    }
    std::string name = s.substr(minuses);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      args_.assign(argv.begin() + static_cast<std::ptrdiff_t>(i), argv.end());
      return failf("bad flag syntax: " + s);
    }
    i++;
    bool hasValue = false;
    std::string value;
    // Splits at the first '=': "-a=b=c" gives a the value "b=c", and "-a=" an empty one without
    // taking the next argument.
    if (auto eq = name.find('=', 1); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    auto it = flags_.find(name);
    if (it == flags_.end()) {
      args_.assign(argv.begin() + static_cast<std::ptrdiff_t>(i), argv.end());
      if (name == "help" || name == "h") {
        usage();
        return Error::with(FlagHelp{}, "flag: help requested");
      }
      return failf("flag provided but not defined: -" + name);
    }
    FlagValue* v = it->second.value;
    // A boolean flag never takes the next argument: in "-v false" the flag is true and "false" is
    // an operand, so turning it off needs the "=" form.
    if (v->isBool()) {
      if (hasValue) {
        if (auto err = v->set(value)) {
          args_.assign(argv.begin() + static_cast<std::ptrdiff_t>(i), argv.end());
          return failf(format("invalid boolean value %q for -%s: %v", value, name, err));
        }
      } else {
        (void)v->set("true");
      }
    } else {
      // The next argument is the value whatever it looks like: "-n -3" sets n to -3.
      if (!hasValue && i < argv.size()) {
        value = argv[i++];
        hasValue = true;
      }
      if (!hasValue) {
        args_.clear();
        return failf("flag needs an argument: -" + name);
      }
      if (auto err = v->set(value)) {
        args_.assign(argv.begin() + static_cast<std::ptrdiff_t>(i), argv.end());
        return failf(format("invalid value %q for flag -%s: %v", value, name, err));
      }
    }
    actual_.insert(name);
  }
  args_.assign(argv.begin() + static_cast<std::ptrdiff_t>(i), argv.end());
  return {};
}

// Each round parses up to an operand, sets that one aside and goes on behind it, so the loop ends
// as rest shrinks. With "a -n 3 b", the first round yields a, the second sets n to 3 and yields b,
// and the third finds nothing left. After "--" everything is an operand.
Error parseFlags(FlagSet& fs, const std::vector<std::string>& args) {
  std::vector<std::string> operands;
  std::vector<std::string> rest = args;
  for (;;) {
    if (auto err = fs.parse(rest)) return err;
    const auto& left = fs.args();
    if (fs.terminated()) {
      operands.insert(operands.end(), left.begin(), left.end());
      break;
    }
    if (left.empty()) break;
    operands.push_back(left[0]);
    rest.assign(left.begin() + 1, left.end());
  }
  // A last parse leaves all the operands in args(). The leading "--" keeps one that looks like a
  // flag from being read as such.
  std::vector<std::string> final = {"--"};
  final.insert(final.end(), operands.begin(), operands.end());
  return fs.parse(final);
}

}  // namespace vorn::base
