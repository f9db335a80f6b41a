// `vorn token`: the signed-in person's personal access tokens.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/time.h"
#include "cli/frame.h"

namespace vorn::cli {

int tokenCommand(const Context& ctx, const Args& args, Reader& in, Writer& out, Writer& err, const Env& env);

// The time's local date as 2025-03-07, or def when there is no time.
std::string day(const std::optional<base::Time>& t, std::string_view def);

}  // namespace vorn::cli
