// `vorn qa`: the org's native QA. One flag set serves every subcommand; the command checks
// the operands, logs in, and hands each subcommand a qaCall. The bug subcommands (bugs,
// bug, accept, duplicate, resolve, agreement) live in qa.cpp, the set-up subcommands
// (campaigns, plans, policy, approvers, turn-on, agents) in qa_plan.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/format.h"
#include "base/json.h"
#include "cli/names.h"
#include "cli/frame.h"

namespace vorn::cli {

int qaCommand(const Context& ctx, const Args& args, Reader& in, Writer& out, Writer& err, const Env& env);

// The values of the one flag set of `qa`; each subcommand reads only its own.
struct qaFlags {
  std::string status, severity, priority, risk, of, resolution, reason;
  std::int64_t plan = 0;
  std::int64_t revision = 0;
  std::string key, set, file, message, approvers;
  bool dryRun = false;
  bool json = false;
};

// What one subcommand works with, once the login is made.
struct qaCall {
  const Context& ctx;
  const client& c;
  const std::vector<std::string>& ops;  // the operands; ops[0] is ORG, as typed
  const qaFlags& f;
  Reader& in;
  Writer& out;
  Writer& err;

  // The usage text on err; 2.
  int usage() const;
  // "vorn: " and the error on err; 1.
  int fail(const base::Error& e) const;
  // "/orgs/ORG" and the further segments, each checked and escaped.
  base::Result<std::string> orgPath(std::vector<std::string_view> rest) const;

  // The value as JSON indented by two blanks, and a newline.
  template <class T>
  int printJSON(const T& v) const {
    auto text = base::jsonEncodeIndent(v);
    if (!text.ok()) return fail(text.error());
    (void)out.write(*text + "\n");
    return 0;
  }

  // One request through the client; the path's error, if any, comes back unsent.
  template <class B = std::nullptr_t, class R = std::nullptr_t>
  base::Error request(std::string_view method, const base::Result<std::string>& path, const B& body = nullptr,
                      R* result = nullptr) const {
    if (!path.ok()) return path.error();
    return c.do_(ctx, method, *path, body, result);
  }
};

// The whole number in a JSON number's value, cut towards zero (2.7 is 2), kept within
// 64 bits.
std::int64_t qaWholePart(double d);

}  // namespace vorn::cli
