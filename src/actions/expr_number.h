// The number reader of the expression language.
#pragma once

#include <string_view>

namespace vorn::actions {

// Reads a number's text as the lexer collected it. After one optional "-": "0x"/"0X" and
// hexadecimal digits that fit a signed 64-bit integer; otherwise a decimal
// floating-point number (digits with an optional fraction, "1." and ".5" included, an
// optional exponent, single underscores between digits, leading zeros allowed) whose
// value fits a double. Returns false for anything else.
bool parseNumber(std::string_view text, double& value);

}  // namespace vorn::actions
