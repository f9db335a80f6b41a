// The repo command: create, list and clone repositories, and the subcommands for import,
// push mirror, deploy keys, Vorn Core placement and starter templates.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "cli/frame.h"
#include "cli/names.h"

namespace vorn::cli {

struct repoCoreState {
  bool held = false;
};
VORN_JSON(repoCoreState, (held, "held"))

struct repoResponse {
  std::string FullName;
  std::string Name;
  std::string Description;
  std::string DefaultBranch;
  std::string CloneURL;
  std::string SSHURL;
  std::string Permission;
  std::optional<repoCoreState> Core;
  bool CorePending = false;
  std::string CoreNote;
};
VORN_JSON(repoResponse, (FullName, "full_name"), (Name, "name"), (Description, "description"),
          (DefaultBranch, "default_branch"), (CloneURL, "clone_url"), (SSHURL, "ssh_url"),
          (Permission, "permission"), (Core, "core"), (CorePending, "core_pending"), (CoreNote, "core_note"))

using StrList = std::vector<std::string>;

int repoCommand(const Context& ctx, const Args& args, Reader& in, Writer& out, Writer& err, const Env& env);

int importCommand(const Context& ctx, const client& c, const StrList& args, Reader& in, Writer& out,
                  Writer& err);
int importStatus(const Context& ctx, const client& c, const StrList& args, Writer& out, Writer& err);
int mirrorCommand(const Context& ctx, const client& c, const StrList& args, Reader& in, Writer& out,
                  Writer& err);
int deployKeyCommand(const Context& ctx, const client& c, const StrList& args, Writer& out, Writer& err);
int coreCommand(const Context& ctx, const client& c, const StrList& args, Writer& out, Writer& err);
int templateCommand(const Context& ctx, const client& c, const StrList& args, Writer& out, Writer& err);

// The wait between two polls of a running import, on the context's clock.
inline constexpr std::chrono::seconds kImportPoll{2};

// A secret line from standard input, trimmed; "" at the end of input. At a terminal the
// prompt goes to err first and the line is not echoed.
base::Result<std::string> readTokenLine(Reader& in, Writer& err, std::string_view prompt);

}  // namespace vorn::cli
