// What the JSON layer's reading, scalar and encoding files share, and no one else.
#pragma once

#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace vorn::base::json_detail {

inline bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The value of a number text as a double; out of range gives the infinity or zero it
// tends to.
double numberValue(std::string_view text);

// Whether text is one JSON value with only white space around it; the parse error if not.
Error checkValue(std::string_view text);

void encodeAny(const void* p, Encoder& e);
void encodeRaw(const void* p, Encoder& e);

}  // namespace vorn::base::json_detail
