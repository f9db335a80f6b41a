/*
 * Turns a format text and a list of tagged arguments into one string. vformat walks the text once:
 * it copies plain runs, reads flags, width and precision into a Spec, takes the next argument, and
 * lets first the argument's kind and then the verb choose how its text is made. The helpers apply
 * sign and precision, and pad applies the width last, so they need not know about it. formatFloat
 * gives the shortest form of a float; floatText uses it for the general form without a precision,
 * and the JSON code uses it too.
 */
#include "base/format.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "base/text.h"

namespace vorn::base {

// Takes the shortest digits that read back as f from to_chars in scientific form, then places the
// point itself. 1234.5 arrives as 1.2345e+03, so digits is 12345 and exp is 3. NaN and the
// infinities must return first, since they have no digits or exponent to pull apart.
std::string formatFloat(double f) {
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f > 0 ? "+Inf" : "-Inf";
  if (f == 0) return std::signbit(f) ? "-0" : "0";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  std::string sci(buf, r.ptr);
  // sci is "[-]d[.ddd]e[+-]xx": pull out the digits and the exponent.
  bool neg = sci[0] == '-';
  size_t e = sci.find('e');
  std::string mant = sci.substr(neg ? 1 : 0, e - (neg ? 1 : 0));
  // stoi takes the sign and the leading zeros, so +03 gives 3 and -07 gives -7.
  int exp = std::stoi(sci.substr(e + 1));
  std::string digits;
  for (char c : mant)
    if (c != '.') digits.push_back(c);
  std::string out = neg ? "-" : "";
  // %v writes floats as Go's shortest %g: exponent form below 1e-04 and from 1e+06.
  if (exp < -4 || exp >= 6) {
    // 1234567 has exp 6 and becomes 1.234567e+06. A single digit gets no point, and the exponent
    // has at least two digits, as in 1e+06.
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += exp < 0 ? "e-" : "e+";
    int a = exp < 0 ? -exp : exp;
    if (a < 10) out += "0";
    out += std::to_string(a);
    return out;
  }
  if (exp < 0) {
    // 0.00123 has digits 123 and exp -3, so two zeros go between the point and the digits.
    out += "0." + std::string(static_cast<size_t>(-exp - 1), '0') + digits;
    return out;
  }
  // 1200 has digits 12 and exp 3: four integer digits are due, so two zeros are appended. 1234.5
  // has five digits, so the point goes after the fourth.
  size_t intDigits = static_cast<size_t>(exp) + 1;
  if (digits.size() <= intDigits) {
    out += digits + std::string(intDigits - digits.size(), '0');
  } else {
    out += digits.substr(0, intDigits) + "." + digits.substr(intDigits);
  }
  return out;
}

namespace {

// The options of one directive. A width or prec of -1 means none was given, which is not the same
// as 0.
struct Spec {
  bool minus = false, plus = false, zero = false, space = false, sharp = false;
  int width = -1, prec = -1;
};

// Fills s up to the width, counted in code points. A minus flag wins over a zero flag, and zeros
// are used for numeric text alone.
void pad(std::string& out, const std::string& s, const Spec& sp, bool numeric) {
  size_t n = runeCount(s);
  if (sp.width < 0 || n >= static_cast<size_t>(sp.width)) {
    out += s;
    return;
  }
  size_t fill = static_cast<size_t>(sp.width) - n;
  if (sp.minus) {
    out += s;
    out.append(fill, ' ');
  } else if (sp.zero && numeric) {
    // Zeros go after the sign: -42 at width 5 becomes -0042.
    size_t signLen = (!s.empty() && (s[0] == '-' || s[0] == '+' || s[0] == ' ')) ? 1 : 0;
    out += s.substr(0, signLen);
    out.append(fill, '0');
    out += s.substr(signLen);
  } else {
    out.append(fill, ' ');
    out += s;
  }
}

std::string intText(const FmtArg& a, int base, bool upper, const Spec& sp) {
  bool neg = a.kind == FmtArg::Int && a.i < 0;
  // The magnitude is negated as unsigned, because the lowest int64 has no positive counterpart and
  // negating it as signed would overflow.
  std::uint64_t v = a.kind == FmtArg::Int
                        ? (neg ? 0 - static_cast<std::uint64_t>(a.i) : static_cast<std::uint64_t>(a.i))
                        : a.u;
  // Base 2 needs up to 64 digits, so 80 bytes hold any value in the bases used here.
  char buf[80];
  auto r = std::to_chars(buf, buf + sizeof buf, v, base);
  std::string digits(buf, r.ptr);
  if (upper)
    for (auto& c : digits) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Precision is a minimum number of digits, so 42 with precision 5 gives 00042. This comes before
  // the prefix and sign, which do not count towards it.
  if (sp.prec >= 0 && digits.size() < static_cast<size_t>(sp.prec))
    digits.insert(0, static_cast<size_t>(sp.prec) - digits.size(), '0');
  std::string_view prefix;
  if (sp.sharp) {
    if (base == 16) prefix = upper ? "0X" : "0x";
    // An octal text that already starts with 0 gets no second one.
    if (base == 8 && digits[0] != '0') prefix = "0";
    if (base == 2) prefix = "0b";
  }
  std::string_view sign = neg ? "-" : sp.plus ? "+" : sp.space ? " " : "";
  std::string out;
  out.reserve(sign.size() + prefix.size() + digits.size());
  out.append(sign).append(prefix).append(digits);
  return out;
}

std::string hexText(std::string_view s, bool upper, bool spaced) {
  const char* hex = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    if (spaced && i > 0) out.push_back(' ');
    auto b = static_cast<unsigned char>(s[i]);
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

// fmt must take an int precision through "*" and then one double. snprintf returns the full length
// even when it cuts the text, so a result that does not fit is printed again into a buffer of
// exactly that length plus the NUL, which is then trimmed off.
std::string cprintf(const char* fmt, int prec, double f) {
  char buf[512];
  int n = std::snprintf(buf, sizeof buf, fmt, prec, f);
  if (n < static_cast<int>(sizeof buf)) return std::string(buf, static_cast<size_t>(n));
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), fmt, prec, f);
  big.resize(static_cast<size_t>(n));
  return big;
}

std::string floatText(double f, char verb, const Spec& sp) {
  std::string s;
  // Infinities and NaN ignore verb and precision. Positive infinity shows its sign only under the
  // plus flag, unlike in formatFloat.
  if (std::isinf(f) || std::isnan(f)) {
    s = formatFloat(f);
    if (!std::isnan(f) && f > 0 && !sp.plus) s = "Inf";
    if (std::isnan(f)) s = "NaN";
    return s;
  }
  switch (verb) {
    case 'f':
    case 'F':
      s = cprintf("%.*f", sp.prec < 0 ? 6 : sp.prec, f);
      break;
    case 'e':
      s = cprintf("%.*e", sp.prec < 0 ? 6 : sp.prec, f);
      break;
    case 'E':
      s = cprintf("%.*E", sp.prec < 0 ? 6 : sp.prec, f);
      break;
    default:
      if (sp.prec < 0) {
        s = formatFloat(f);
      } else {
        s = cprintf("%.*g", sp.prec, f);
      }
  }
  // The C formats already write a minus, so a sign or space is added only where there is none.
  if (sp.plus && s[0] != '-')
    s = "+" + s;
  else if (sp.space && s[0] != '-')
    s = " " + s;
  return s;
}

}  // namespace

// Returns the finished text; malformed directives leave a marker in it instead of failing.
// Arguments left over at the end are ignored.
std::string vformat(std::string_view fmt, const FmtArg* args, size_t n) {
  std::string out;
  out.reserve(fmt.size() + 16 * n);
  size_t argi = 0;
  for (size_t i = 0; i < fmt.size();) {
    char c = fmt[i];
    if (c != '%') {
      size_t next = fmt.find('%', i);
      if (next == std::string_view::npos) next = fmt.size();
      out.append(fmt.substr(i, next - i));
      i = next;
      continue;
    }
    i++;
    if (i >= fmt.size()) {
      out += "%!(NOVERB)";
      break;
    }
    Spec sp;
    // Flags may come in any order and repeat. A leading 0 is taken here, so in %05d the zero is a
    // flag and the width is 5.
    for (; i < fmt.size(); i++) {
      char f = fmt[i];
      if (f == '-')
        sp.minus = true;
      else if (f == '+')
        sp.plus = true;
      else if (f == '0')
        sp.zero = true;
      else if (f == ' ')
        sp.space = true;
      else if (f == '#')
        sp.sharp = true;
      else
        break;
    }
    // Reads digits or "*" into target and leaves it alone if neither is there. A "*" uses up an
    // argument ahead of the value's own. A negative width from "*" means left alignment: -6 sets
    // minus and width 6. A negative precision stays negative and so counts as none.
    auto number = [&](int& target) {
      if (i < fmt.size() && fmt[i] == '*') {
        i++;
        if (argi < n) {
          const FmtArg& a = args[argi++];
          target = a.kind == FmtArg::Int ? static_cast<int>(a.i) : static_cast<int>(a.u);
          if (target < 0 && &target == &sp.width) {
            sp.minus = true;
            target = -target;
          }
        }
        return;
      }
      if (i < fmt.size() && std::isdigit(static_cast<unsigned char>(fmt[i]))) {
        target = 0;
        while (i < fmt.size() && std::isdigit(static_cast<unsigned char>(fmt[i])))
          target = target * 10 + (fmt[i++] - '0');
      }
    };
    number(sp.width);
    if (i < fmt.size() && fmt[i] == '.') {
      i++;
      // A point without digits means precision 0, not the default.
      sp.prec = 0;
      number(sp.prec);
    }
    if (i >= fmt.size()) {
      out += "%!(NOVERB)";
      break;
    }
    char verb = fmt[i++];
    // This comes before the argument check because %% uses no argument.
    if (verb == '%') {
      out.push_back('%');
      continue;
    }
    if (argi >= n) {
      out += "%!";
      out.push_back(verb);
      out += "(MISSING)";
      continue;
    }
    const FmtArg& a = args[argi++];
    std::string s;
    bool numeric = false;
    switch (a.kind) {
      case FmtArg::Nil:
        s = "<nil>";
        if (verb == 'q') s = "%!q(<nil>)";
        break;
      case FmtArg::Bool:
        s = a.b ? "true" : "false";
        break;
      case FmtArg::Text:
        switch (verb) {
          case 'q':
            s = quote(a.text);
            break;
          case 'x':
            s = hexText(a.text, false, sp.space);
            break;
          case 'X':
            s = hexText(a.text, true, sp.space);
            break;
          default:
            // Cuts by code points, never inside one: for "héllo" with precision 2, b goes to 1 and
            // then to 3, since é takes two bytes.
            if (sp.prec >= 0 && runeCount(a.text) > static_cast<size_t>(sp.prec)) {
              size_t b = 0;
              for (int k = 0; k < sp.prec; k++) {
                size_t sz;
                decodeRune(a.text.substr(b), sz);
                b += sz;
              }
              s = std::string(a.text.substr(0, b));
            } else {
              s = std::string(a.text);
            }
        }
        break;
      case FmtArg::Int:
      case FmtArg::Uint:
        numeric = true;
        switch (verb) {
          case 'x':
            s = intText(a, 16, false, sp);
            break;
          case 'X':
            s = intText(a, 16, true, sp);
            break;
          case 'o':
            s = intText(a, 8, false, sp);
            break;
          case 'b':
            s = intText(a, 2, false, sp);
            break;
          case 'c':
            // A character is text, so the zero flag must not fill it with zeros.
            numeric = false;
            appendRune(s,
                       static_cast<char32_t>(a.kind == FmtArg::Int ? a.i : static_cast<std::int64_t>(a.u)));
            break;
          case 'q':
            numeric = false;
            s = quoteRune(
                static_cast<char32_t>(a.kind == FmtArg::Int ? a.i : static_cast<std::int64_t>(a.u)));
            break;
          case 'f':
          case 'e':
          case 'g':
            s = floatText(a.kind == FmtArg::Int ? static_cast<double>(a.i) : static_cast<double>(a.u), verb,
                          sp);
            break;
          default:
            s = intText(a, 10, false, sp);
        }
        break;
      case FmtArg::Float:
        numeric = true;
        // The plain verbs have no float form of their own and share the general one.
        s = floatText(a.f, verb == 'v' || verb == 's' || verb == 'd' ? 'g' : verb, sp);
        break;
    }
    pad(out, s, sp, numeric);
  }
  return out;
}

}  // namespace vorn::base
