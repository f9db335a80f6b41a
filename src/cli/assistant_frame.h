// What the subcommands of `vorn assistant` share: the parsed command line, the paths of
// the org's assistant and of the conversation named, and the usage text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/call.h"
#include "cli/frame.h"
#include "cli/names.h"
#include "cli/subcommand.h"

namespace vorn::cli {

// One subcommand as the dispatch hands it over. Every subcommand has all five flags.
struct AssistantCall : Call {
  std::string word;              // the subcommand
  std::string verb;              // `handoff` only: its first operand
  std::vector<std::string> ops;  // the operands (after the verb), ORG first
  std::string assistantPath;     // "/orgs/ORG/assistant", ORG escaped
  std::int64_t id = 0;           // the conversation ID, once read (above 0)
  std::string convPath;          // assistantPath + "/conversations/" + ID, once read
  std::string to;
  bool full = false;
  std::string guide;
  std::int64_t project = 0;
  std::int64_t from = 0;
  Reader& in;

  const std::string& org() const { return ops[0]; }
};

// The usage text, beginning with "usage:".
const std::string& assistantUsage();

// Operands from the given index on, joined with single blanks and trimmed of white space.
std::string joinedText(const std::vector<std::string>& ops, size_t from);

// The membership and handoff subcommands; each checks its operands.
const Rows<AssistantCall>& assistantPeopleSubcommands();

}  // namespace vorn::cli
