// The compare reply of a work's candidate: the files it changes against its base.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"

namespace vorn::session {

struct changedFile {
  std::string Filename;
  std::string Status;
  std::int64_t Additions = 0;
  std::int64_t Deletions = 0;
  std::string Patch;
};
VORN_JSON(changedFile, (Filename, "filename"), (Status, "status"), (Additions, "additions"),
          (Deletions, "deletions"), (Patch, "patch"))

// A comparison of two revisions, as the session's views read it: a file is named by its
// "filename". `vorn work diff` reads the same endpoint's "path" instead
// (cli/work_agent.cpp's comparison).
struct comparison {
  std::int64_t From = 0;
  std::int64_t To = 0;
  std::vector<changedFile> Files;
};
VORN_JSON(comparison, (From, "from"), (To, "to"), (Files, "files"))

// The lines a comparison adds and deletes, summed over its files.
struct lineCounts {
  std::int64_t added = 0;
  std::int64_t deleted = 0;
};
inline lineCounts countLines(const comparison& c) {
  lineCounts n;
  for (const auto& f : c.Files) {
    n.added += f.Additions;
    n.deleted += f.Deletions;
  }
  return n;
}

}  // namespace vorn::session
