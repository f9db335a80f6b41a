// `vorn secret` and `vorn variable`: the values workflows read, kept on a repository, on one
// of its environments, or on an org.
#pragma once

#include <string_view>

#include "cli/frame.h"

namespace vorn::cli {

// The most of standard input that a secret's value may take; the rest is neither read nor sent.
inline constexpr size_t kMaxSecretValue = 65536;

// Serves both commands; kind is "secret" or "variable" and names the collection, the flag
// set and the messages. Only `secret set` reads in, and a secret's value is never printed.
int secretCommand(const Context& ctx, std::string_view kind, const Args& args, Reader& in, Writer& out,
                  Writer& err, const Env& env);

}  // namespace vorn::cli
