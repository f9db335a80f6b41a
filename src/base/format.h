// Printf-style formatting with the verbs the system's texts are written in:
// %s %d %q %v %x %X %o %b %c %t %f %e %g %%, flags "-+0 #", width and precision (also
// "*"). Widths and %s precisions count code points. %v prints a value in its plain form:
// a text as it is, an integer in decimal, a float in the shortest form that reads back
// (exponent form from 1e+06 on and below 1e-04), true/false, an error's text, and
// "<nil>" for nullptr.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/error.h"
#include "base/io.h"

namespace vorn::base {

struct FmtArg {
  enum Kind { Text, Int, Uint, Float, Bool, Nil } kind = Nil;
  std::string_view text;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double f = 0;
  bool b = false;
  // Errors print their text; an empty Error prints "<nil>".
  std::string owned;

  FmtArg() = default;
  FmtArg(std::nullptr_t) {}
  FmtArg(std::string_view s) : kind(Text), text(s) {}
  FmtArg(const std::string& s) : kind(Text), text(s) {}
  FmtArg(const char* s) : kind(Text), text(s) {}
  FmtArg(char c) : kind(Text), owned(1, c) { text = owned; }
  FmtArg(bool v) : kind(Bool), b(v) {}
  FmtArg(float v) : kind(Float), f(v) {}
  FmtArg(double v) : kind(Float), f(v) {}
  template <class T, std::enable_if_t<std::is_integral_v<T> && std::is_signed_v<T> &&
                                          !std::is_same_v<T, char> && !std::is_same_v<T, bool>,
                                      int> = 0>
  FmtArg(T v) : kind(Int), i(v) {}
  template <class T, std::enable_if_t<
                         std::is_integral_v<T> && std::is_unsigned_v<T> && !std::is_same_v<T, bool>, int> = 0>
  FmtArg(T v) : kind(Uint), u(v) {}
  FmtArg(const Error& e) {
    if (e) {
      kind = Text;
      owned = e.text();
      text = owned;
    }
  }
  FmtArg(const FmtArg& o) { *this = o; }
  FmtArg& operator=(const FmtArg& o) {
    kind = o.kind;
    i = o.i;
    u = o.u;
    f = o.f;
    b = o.b;
    owned = o.owned;
    text = o.owned.empty() ? o.text : std::string_view(owned);
    return *this;
  }
};

std::string vformat(std::string_view fmt, const FmtArg* args, size_t n);

template <class... A>
std::string format(std::string_view fmt, const A&... args) {
  if constexpr (sizeof...(A) == 0) {
    return vformat(fmt, nullptr, 0);
  } else {
    const FmtArg list[] = {FmtArg(args)...};
    return vformat(fmt, list, sizeof...(A));
  }
}

// Formats and writes in one write; the writer's error is returned.
template <class... A>
Error fprintf(Writer& w, std::string_view fmt, const A&... args) {
  return w.write(format(fmt, args...));
}

// An error whose text is formatted.
template <class... A>
Error errorf(std::string_view fmt, const A&... args) {
  return Error(format(fmt, args...));
}

// "context: cause" with the cause kept, as "%s: %w" does.
inline Error wrapf(const Error& cause, std::string_view context) { return Error::wrap(cause, context); }

// The shortest text that reads back as the same double, in the form %v gives it.
std::string formatFloat(double f);

}  // namespace vorn::base
