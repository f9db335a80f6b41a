// The output sanitiser: lets text, tabs, line feeds and plain colour sequences through and
// drops every other control character and sequence, so nothing a server or an agent sends
// can steer the user's terminal. Also the colour painter of the system's text classes.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/io.h"

namespace vorn::base {

// Appends the cleaned input to out and returns the unfinished tail that a later write may
// complete (empty in final mode).
std::string sanitize(std::string& out, std::string_view in, bool final);

struct escapeScan {
  size_t length = 0;  // bytes the sequence takes (or the bytes to drop when malformed)
  bool keep = false;  // a plain colour sequence
  bool complete = false;
};
// Measures the sequence at in[0] == ESC.
escapeScan escape(std::string_view in);
// Whether an SGR parameter text may be kept (no concealed text, digits and ";" only).
bool sgr(std::string_view params);

// A bidirectional embedding, override or isolate (U+202A to U+202E, U+2066 to U+2069), a
// direction mark (U+200E, U+200F, U+061C) or a line or paragraph separator (U+2028,
// U+2029, which some terminals take as a line break), which the sanitiser drops with the
// other invisible controls.
bool bidiControl(char32_t c);

// One sanitising output stream. Several tasks may write at once: each call's clean bytes
// reach the wrapped stream in one write and in call order.
class SafeWriter : public base::Writer {
 public:
  static constexpr size_t kMaxHeld = 65536;
  explicit SafeWriter(base::Writer& w) : w_(w) {}
  base::Error write(std::string_view bytes) override;
  base::Writer* inner() override { return &w_; }
  // Writes what is held as if the output ended here: a held CR becomes a line feed, an
  // unfinished sequence is dropped. The frame calls it after the command returns.
  base::Error flush();

 private:
  std::mutex mu_;
  base::Writer& w_;
  std::string rest_;
  std::string scratch_;  // the clean bytes of one write, kept to reuse its capacity
};

// The text cleaned in final mode, with its colour sequences removed too.
std::string Plain(std::string_view text);

// A text that arrives whole (one server text in the transcript or a printed view) cleaned
// as a unit, in final mode, its colour sequences kept: a sequence it leaves open ends
// with it, rather than being held by the output's writer and hiding all that follows.
std::string Clean(std::string_view text);
// Each line of the text cleaned as a unit: for a view made elsewhere of several texts.
std::string CleanLines(std::string_view text);
// A view's text cleaned line by line, or its error as it is: a server text that reached the
// view through another part's text still cannot hide the lines after it.
base::Result<std::string> CleanView(base::Result<std::string> text);

// Text classes.
namespace cls {
inline constexpr std::string_view agent = "agent";
inline constexpr std::string_view person = "person";
inline constexpr std::string_view vorn = "vorn";
inline constexpr std::string_view tool = "tool";
inline constexpr std::string_view warning = "warning";
inline constexpr std::string_view workflow = "workflow";
inline constexpr std::string_view state = "state";
inline constexpr std::string_view question = "question";
}  // namespace cls

// The text in the class's colour; an unknown class or an empty text gives it unchanged.
std::string ANSI(std::string_view cls, std::string_view text);

// A paint function: printers take one and treat an absent one as plain.
using Paint = std::string (*)(std::string_view cls, std::string_view text);
inline std::string paint(Paint p, std::string_view cls, std::string_view text) {
  return p ? p(cls, text) : std::string(text);
}

}  // namespace vorn::base
