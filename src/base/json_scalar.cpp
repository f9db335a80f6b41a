// The JSON layer's scalars: number range checks and the operations of the built-in types.
#include <charconv>
#include <cmath>
#include <limits>

#include "base/json.h"
#include "base/json_internal.h"

namespace vorn::base::json_detail {

namespace {

// Judged by spelling, not value: "1.0" and "1e3" are not integers here, though both are whole
// numbers.
bool isIntegerText(std::string_view t) { return t.find_first_of(".eE") == std::string_view::npos; }

// Whether an out-of-range number text is too large (else too small) for a double: the
// decimal exponent of its first non-zero digit is not negative.
bool overflows(std::string_view t) {
  size_t i = 0, n = t.size();
  if (i < n && t[i] == '-') i++;
  auto digitsFrom = [&](size_t k) {
    while (k < n && t[k] >= '0' && t[k] <= '9') k++;
    return k;
  };
  size_t intStart = i, intEnd = digitsFrom(i);
  size_t fracStart = intEnd, fracEnd = intEnd;
  i = intEnd;
  if (i < n && t[i] == '.') {
    fracStart = i + 1;
    fracEnd = digitsFrom(fracStart);
    i = fracEnd;
  }
  std::int64_t exp = 0;
  if (i < n && (t[i] == 'e' || t[i] == 'E')) {
    i++;
    bool neg = i < n && t[i] == '-';
    if (i < n && (t[i] == '-' || t[i] == '+')) i++;
    for (; i < n && t[i] >= '0' && t[i] <= '9'; i++) {
      // Digits past this limit are dropped. The exponent stays below 10^10, so neither it nor the
      // sum with lead can overflow, and it is still far beyond a double's range.
      if (exp < 1000000000) exp = exp * 10 + (t[i] - '0');
    }
    if (neg) exp = -exp;
  }
  size_t k = intStart;
  while (k < intEnd && t[k] == '0') k++;
  std::int64_t lead;
  if (k < intEnd) {
    // The power of ten of the first non-zero digit: "123" gives 2, "5" gives 0.
    lead = static_cast<std::int64_t>(intEnd - k) - 1;
  } else {
    k = fracStart;
    while (k < fracEnd && t[k] == '0') k++;
    // All digits are zero, so no exponent can make the number large.
    if (k == fracEnd) return false;
    // Negative for a fraction: in "0.001" two zeros precede the 1, which gives -3.
    lead = -static_cast<std::int64_t>(k - fracStart + 1);
  }
  // "0.001e400" gives -3 + 400 = 397, too large; "123e-400" gives 2 - 400 = -398, too small.
  return lead + exp >= 0;
}

}  // namespace

Error decodeInt(std::string_view text, std::int64_t lo, std::int64_t hi, std::int64_t& out, const char*) {
  // Tested first so that "1.5" gets this message; from_chars would stop at the point and the text
  // would be reported as out of range.
  if (!isIntegerText(text)) return Error("not an integer");
  std::int64_t v = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  // Text beyond 64 bits, text not read to its end and values outside lo to hi share one error. out
  // is written only on success.
  if (r.ec != std::errc() || r.ptr != text.data() + text.size() || v < lo || v > hi)
    return Error("out of range");
  out = v;
  return {};
}

Error decodeUint(std::string_view text, std::uint64_t hi, std::uint64_t& out, const char*) {
  if (!isIntegerText(text)) return Error("not an integer");
  std::uint64_t v = 0;
  // from_chars takes no minus sign for an unsigned type, so "-1" fails here and is reported as out
  // of range.
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size() || v > hi) return Error("out of range");
  out = v;
  return {};
}

// Too large is an error, but too small is accepted as a zero that keeps its sign: "1e400" fails
// and "-1e-400" gives -0.0. out is untouched on failure.
Error decodeFloat(std::string_view text, bool single, double& out, const char*) {
  double v = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec == std::errc::result_out_of_range) {
    if (overflows(text)) return Error("out of range");
    v = text[0] == '-' ? -0.0 : 0.0;
  } else if (r.ec != std::errc() || r.ptr != text.data() + text.size()) {
    return Error("not a number");
  }
  if (single && std::isfinite(v) && std::fabs(v) > std::numeric_limits<float>::max()) {
    // A float takes values up to half a unit past its largest, which round down to it.
    float f = static_cast<float>(v);
    // 3.5e38 rounds to infinity as a float and is refused.
    if (std::isinf(f)) return Error("out of range");
  }
  out = v;
  return {};
}

// Has no error to return, unlike decodeFloat: "-1e400" gives minus infinity. Text that doesn't
// start with a number gives 0, the initial value of v.
double numberValue(std::string_view text) {
  double v = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec == std::errc::result_out_of_range) {
    bool neg = !text.empty() && text[0] == '-';
    if (overflows(text)) return neg ? -HUGE_VAL : HUGE_VAL;
    return neg ? -0.0 : 0.0;
  }
  return v;
}

// The operations take untyped pointers and cast them, so a table must be used only with objects of
// its own type. null does nothing, so a JSON null leaves the string as it was. constinit builds
// the table at compile time, so it is ready before dynamic initialization begins.
constinit const Ops kStringOps = [] {
  Ops o{"string", Shape::Scalar};
  o.null = [](void*) {};
  o.string = [](void* p, std::string_view s) -> Error {
    static_cast<std::string*>(p)->assign(s);
    return {};
  };
  o.encode = [](const void* p, Encoder& e) { e.string(*static_cast<const std::string*>(p)); };
  o.isEmpty = [](const void* p) { return static_cast<const std::string*>(p)->empty(); };
  return o;
}();

constinit const Ops kBoolOps = [] {
  Ops o{"bool", Shape::Scalar};
  o.null = [](void*) {};
  o.boolean = [](void* p, bool b) -> Error {
    *static_cast<bool*>(p) = b;
    return {};
  };
  o.encode = [](const void* p, Encoder& e) { e.boolean(*static_cast<const bool*>(p)); };
  o.isEmpty = [](const void* p) { return !*static_cast<const bool*>(p); };
  return o;
}();

constinit const Ops kDoubleOps = [] {
  Ops o{"float64", Shape::Scalar};
  o.null = [](void*) {};
  o.number = [](void* p, std::string_view t) -> Error {
    return decodeFloat(t, false, *static_cast<double*>(p), "float64");
  };
  o.encode = [](const void* p, Encoder& e) { e.floating(*static_cast<const double*>(p), false); };
  // Negative zero compares equal to 0 and so counts as empty too; NaN doesn't.
  o.isEmpty = [](const void* p) { return *static_cast<const double*>(p) == 0; };
  return o;
}();

constinit const Ops kFloatOps = [] {
  Ops o{"float32", Shape::Scalar};
  o.null = [](void*) {};
  o.number = [](void* p, std::string_view t) -> Error {
    // Read as a double and narrowed below; decodeFloat has by then refused values that would
    // narrow to infinity.
    double d;
    VORN_TRY(decodeFloat(t, true, d, "float32"));
    *static_cast<float*>(p) = static_cast<float>(d);
    return {};
  };
  // Widening to double is exact, and true makes floating() narrow it again for a float's shortest
  // digits.
  o.encode = [](const void* p, Encoder& e) { e.floating(*static_cast<const float*>(p), true); };
  o.isEmpty = [](const void* p) { return *static_cast<const float*>(p) == 0; };
  return o;
}();

constinit const Ops kTimeOps = [] {
  Ops o{"time", Shape::Scalar};
  o.null = [](void*) {};
  o.string = [](void* p, std::string_view s) -> Error {
    Result<Time> t = Time::parse(s);
    if (!t.ok()) return t.error();
    *static_cast<Time*>(p) = *t;
    return {};
  };
  o.encode = [](const void* p, Encoder& e) {
    const Time& t = *static_cast<const Time*>(p);
    int y = t.civil().year;
    // RFC 3339 years have exactly four digits, so other years are refused rather than written.
    if (y < 0 || y > 9999) {
      e.fail(Error("json: time year outside of range [0,9999]"));
      return;
    }
    e.string(t.format());
  };
  // No time counts as empty, so omitEmpty never drops a time field.
  o.isEmpty = [](const void*) { return false; };
  return o;
}();

constinit const Ops kAnyOps = [] {
  Ops o{"any", Shape::Any};
  // Here null is a value to store, while the other tables in this file ignore it.
  o.null = [](void* p) { static_cast<JsonAny*>(p)->setNull(); };
  o.encode = &encodeAny;
  o.isEmpty = [](const void* p) { return static_cast<const JsonAny*>(p)->isNull(); };
  return o;
}();

constinit const Ops kRawOps = [] {
  Ops o{"raw JSON", Shape::Raw};
  o.null = [](void*) {};
  o.encode = &encodeRaw;
  // Empty text is dropped under omitEmpty; without it, encodeRaw writes null.
  o.isEmpty = [](const void* p) { return static_cast<const JsonRaw*>(p)->empty(); };
  return o;
}();

}  // namespace vorn::base::json_detail
