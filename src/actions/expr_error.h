// ExprError: what is wrong with an expression and at which byte of the text it was read
// from. It travels as the payload of a base::Error whose text is "MSG at position POS", so
// a caller can print the error as it is or ask err.as<ExprError>() for the position.
#pragma once

#include <cstddef>
#include <string>

#include "base/error.h"

namespace vorn::actions {

struct ExprError {
  // Byte offset from the start of the whole text handed to the parser.
  std::size_t Pos = 0;
  std::string Msg;

  // "%s at position %d" with Msg and Pos.
  std::string text() const;
};

// The error value carrying e as its payload.
base::Error toError(const ExprError& e);

}  // namespace vorn::actions
