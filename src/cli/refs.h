// A repository's branches or tags, each with its commit and the first line of its message:
// the lister behind `vorn branch list` and `vorn tag list`, and the `tag` command.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/frame.h"

namespace vorn::cli {

// kind is "branches" or "tags", also the last segment of the endpoint. operands are the
// words after `list`, unparsed: there are no flags. Exactly one ORG/REPO operand, else
// "Usage: vorn branch|tag list ORG/REPO" and 2; 1 when the login or the request fails.
int refsCommand(const Context& ctx, std::string_view kind, const std::vector<std::string>& operands,
                Writer& out, Writer& err, const Env& env);

// `vorn tag list ORG/REPO`; anything else prints the tag usage text and returns 2.
int tagCommand(const Context& ctx, const Args& args, Reader& in, Writer& out, Writer& err, const Env& env);

}  // namespace vorn::cli
