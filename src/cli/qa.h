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
#include "cli/call.h"
#include "cli/frame.h"
#include "cli/names.h"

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
struct qaCall : Call {
  const std::vector<std::string>& ops;  // the operands; ops[0] is ORG, as typed
  const qaFlags& f;
  Reader& in;

  // "/orgs/ORG" and the further segments, each checked and escaped.
  base::Result<std::string> orgPath(std::vector<std::string_view> rest) const;
};

// The whole number in a JSON number's value, cut towards zero (2.7 is 2), kept within
// 64 bits.
std::int64_t qaWholePart(double d);

}  // namespace vorn::cli
