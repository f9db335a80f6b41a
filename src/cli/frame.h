// The command frame: the top-level command table, dispatch with the built-in answers
// (usage, help, version, unknown command), and the shapes every command handler has.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/io.h"
#include "base/version.h"

namespace vorn::cli {

using base::Context;
using base::Env;
using base::Reader;
using base::Writer;

inline constexpr std::string_view kVersion = base::kVersion;

// A command's arguments: absent only on the help path, where every handler prints its usage.
using Args = std::optional<std::vector<std::string>>;

// (context, arguments, standard input, standard output, standard error, environment) -> exit code.
// Every handler gets standard input this one way; most only read it where a flag's value
// "-" names it.
using Handler = std::function<int(const Context&, const Args&, Reader&, Writer&, Writer&, const Env&)>;

struct commandEntry {
  std::string name;
  std::string help;
  Handler handler;
};

// The commands, in the order the usage text lists them.
const std::vector<commandEntry>& commandTable();
// The top-level usage text.
const std::string& usage();

// Dispatches one command line (the arguments after the program's name).
int run(const Context& ctx, const std::vector<std::string>& args, Reader& in, Writer& out, Writer& err,
        const Env& env);

// The arguments as a list (an absent list is empty).
inline const std::vector<std::string>& argList(const Args& args) {
  static const std::vector<std::string> none;
  return args ? *args : none;
}

// Prepares the constant tables commands share, once, before the first command runs.
void prepareStartup();

}  // namespace vorn::cli
