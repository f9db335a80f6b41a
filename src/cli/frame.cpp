/*
 * Builds the usage text and turns a command line into a call of one handler, whose exit code it
 * returns. Help and version are answered before the table is searched for a command, so an entry
 * with one of those names would not be reached. A missing or unknown command puts the usage on
 * standard error and gives 2.
 */
#include "cli/frame.h"

#include "base/format.h"
#include "base/report.h"
#include "base/sanitize.h"
#include "platform/cancel_reader.h"

namespace vorn::cli {

const std::string& usage() {
  static const std::string text = [] {
    std::string s = "vorn is the command-line client for vorn.\n\nUsage: vorn COMMAND ...\n\n";
    for (const auto& e : commandTable()) s += base::format("  %-10s %s\n", e.name, e.help);
    s += "  version    print the version\n"
         "  help       this list; vorn help COMMAND shows a command's usage\n\n"
         "VORN_SERVER and VORN_TOKEN override the saved login (vorn auth login).\n";
    return s;
  }();
  return text;
}

int run(const Context& ctx, const std::vector<std::string>& args, Reader& in, Writer& out, Writer& err,
        const Env& env) {
  if (args.empty()) {
    (void)err.write(usage());
    return 2;
  }
  // Every read of standard input ends when the context does (an interrupt), also one
  // that waits on a terminal or a pipe.
  platform::cancelReader stdinReader(ctx, in);
  const std::string& first = args[0];
  if (first == "-h" || first == "help" || first == "-help" || first == "--help") {
    // The handler gets absent arguments, empty input and standard output for both streams, and its
    // exit code is dropped because help that was asked for succeeds. An unknown name falls through
    // to the general usage, also with 0.
    if (args.size() == 2) {
      for (const auto& e : commandTable()) {
        if (e.name == args[1]) {
          base::StringReader empty;
          Env none = base::emptyEnv;
          (void)e.handler(ctx, std::nullopt, empty, out, out, none);
          return 0;
        }
      }
    }
    (void)out.write(usage());
    return 0;
  }
  if (first == "version" || first == "-version" || first == "--version") {
    (void)out.write(base::format("vorn %s\n", kVersion));
    return 0;
  }
  for (const auto& e : commandTable()) {
    if (e.name != first) continue;
    std::vector<std::string> rest(args.begin() + 1, args.end());
    // Git itself reads this answer, so it goes to the plain writers, without the sanitising that
    // other commands' output gets.
    if (first == "auth" && rest.size() >= 1 && rest[0] == "git-credential") {
      return e.handler(ctx, rest, stdinReader, out, err, env);
    }
    base::SafeWriter safeOut(out), safeErr(err);
    // The code is held until both wrappers are flushed, so output they still keep gets out before
    // the return.
    int code = e.handler(ctx, rest, stdinReader, safeOut, safeErr, env);
    (void)safeOut.flush();
    (void)safeErr.flush();
    return code;
  }
  (void)base::reportError(err, base::errorf("unknown command %q", first));
  (void)err.write("\n" + usage());
  return 2;
}

}  // namespace vorn::cli
