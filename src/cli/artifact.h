// Downloading a workflow run's artifacts and unpacking them. Everything the server names
// is distrusted: an artifact's name must be a plain file name, and every entry of an
// archive must land strictly inside the destination without passing through a symbolic
// link, within a budget of unpacked bytes per archive.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/io.h"
#include "cli/names.h"

namespace vorn::cli {

// The most one archive may unpack: 16 GiB of entry contents.
inline constexpr std::int64_t kArtifactBudget = std::int64_t(16) << 30;

// Lists run NUMBER's artifacts under repo ("/repos/ORG/REPO", escaped) and unpacks each
// (or only the one called name) into folder/NAME (or, with a name, into folder itself),
// printing "Downloaded NAME (N files) to DEST" for each.
base::Error downloadArtifacts(const base::Context& ctx, const client& c, std::string_view repo,
                              std::int64_t number, const std::string& name, const std::string& folder,
                              base::Writer& out);

// Fetches the archive at the API path into a file without a name in the temporary folder
// (gone with the call, or with the process however it ends) and unpacks it under dest.
// Gives the number of files written (folders are not counted); what was unpacked before
// an error stays.
base::Result<int> unzipArtifact(const base::Context& ctx, const client& c, std::string_view path,
                                const std::string& dest, std::int64_t budget = kArtifactBudget);

// Whether the way from base down to target passes through a symbolic link (target
// included, base itself not examined). A missing element ends the way: what lies below it
// will be made fresh. A target not under base, or a status that cannot be read, counts as
// passing through one.
bool throughSymlink(const std::string& base, const std::string& target);

// The path with "." and ".." elements resolved and separators collapsed, as text only
// ("" gives ".").
std::string cleanPath(std::string_view path);

}  // namespace vorn::cli
