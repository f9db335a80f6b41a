// `vorn pr`: the pull requests of one repository, their merging and merge queue, checks,
// diffs, reviews, comments, work links, local checkout and review threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/time.h"
#include "cli/frame.h"
#include "cli/names.h"
#include "workstate/records.h"

namespace vorn::cli {

// The pull request as the server returns it (workstate/records.h): the session's /pr reads it
// too.
using workstate::pullBranch;
using workstate::pullResponse;

// "draft" for an open draft, else the state itself.
std::string stateWord(const pullResponse& p);
// "can merge", "conflicts in A, B", or "mergeability unknown".
std::string mergeabilityText(const pullResponse& p);

// The usage text of `pr`: the pull-request lines followed by the review-thread lines.
// Built on first use; start-up makes it once before any command runs.
const std::string& prUsage();
// The usage text of the review-thread subcommands.
const std::string& threadUsage();

// The `pr` command (arguments after "pr"). Exit code 0, 1 after a "vorn: " line, 2 for
// wrong usage, or git's exit code for `pr checkout`.
int prCommand(const Context& ctx, const Args& args, Reader& in, Writer& out, Writer& err, const Env& env);

// `threads`, `reply`, `resolve` and `unresolve`: args[0] is one of those words.
int threadCommand(const Context& ctx, const std::vector<std::string>& args, Writer& out, Writer& err,
                  const Env& env);

// How long `pr checks --watch` waits between passes.
inline constexpr std::chrono::seconds kChecksWatch{5};

// The checks of a pull request at checksPath, once or, with watch, again after every
// interval (on the context's clock) while the combined state is "pending". Exit 1 when a request fails, the
// context ends during a wait, or the last combined state is "failure"; else 0.
int prChecks(const Context& ctx, const client& c, const std::string& checksPath, bool watch, Writer& out,
             Writer& err, std::chrono::nanoseconds interval);

}  // namespace vorn::cli
