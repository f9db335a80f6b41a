/*
 * Turns an expression error into readable text and an error value carrying both.
 */
#include "actions/expr_error.h"

#include "base/format.h"

namespace vorn::actions {

std::string ExprError::text() const { return base::format("%s at position %d", Msg, Pos); }

base::Error toError(const ExprError& e) { return base::Error::with(e, e.text()); }

}  // namespace vorn::actions
