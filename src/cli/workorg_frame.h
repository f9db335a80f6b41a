// The tracker's frame, shared by its subcommands: the one flag set, the parsed command
// line, the client, and the steps every subcommand takes (references to numbers, paths,
// requests, error lines).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/flags.h"
#include "base/format.h"
#include "base/io.h"
#include "base/json.h"
#include "cli/call.h"
#include "cli/names.h"
#include "cli/subcommand.h"
#include "cli/workorg.h"

namespace vorn::cli {

struct trackerFlags {
  explicit trackerFlags(const std::string& name, base::Writer& err);
  base::FlagSet fs;
  std::string &title, &type;
  bool& bug;
  std::string &description, &descriptionFile, &target, &state, &status, &priority, &label, &owner, &parent,
      &ancestor, &cycle, &search, &sort;
  std::int64_t& limit;
  std::string &targetDate, &add, &remove, &body;
  std::int64_t& reply;
  bool& reopen;
  std::string& reason;
  std::int64_t& passFinding;
  double& raiseBudget;
  std::string &note, &dispatch;
  bool given(const std::string& name) const { return fs.isSet(name); }
};

struct tracker : Call {
  trackerFlags& flags;
  std::string org, repo;
  std::vector<std::string> operands;  // ORG[/REPO] first
  base::Reader& in;

  // The operands after ORG.
  std::vector<std::string> ids() const { return {operands.begin() + 1, operands.end()}; }

  // "/orgs/{org}/work" followed by the segments, each checked and escaped.
  base::Result<std::string> path(std::initializer_list<std::string_view> rest) const;

  // A typed reference as an item number; a key costs one lookup.
  base::Result<std::int64_t> resolve(std::string_view typed) const;
  // Several in order; the first failure stops.
  base::Result<std::vector<std::int64_t>> resolveAll(const std::vector<std::string>& typed) const;
};

// The subcommands of Vorn Core's controls and the boards; each checks its operands.
const Rows<tracker>& controlSubcommands();

// POST /orgs/{org}/work/{id}/actions/{action} and the printed item of the reply.
int workAction(tracker& t, std::int64_t id, std::string_view action, const base::JsonAny& body);

}  // namespace vorn::cli
