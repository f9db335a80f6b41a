// Files and folders: the user's folders, whole-file reads, and writes that never leave a
// half-written file behind.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/io.h"

namespace vorn::platform {

// Payload of an error about a file or folder that does not exist.
struct NotExist {};

// The user's configuration directory: $XDG_CONFIG_HOME when set (it must be absolute),
// else $HOME/.config, both read through the given environment lookup.
base::Result<std::string> userConfigDir(const base::Env& env);

// The user's home directory ($HOME).
base::Result<std::string> userHomeDir();

// The whole file. A missing file is an error with payload NotExist.
base::Result<std::string> readFile(const std::string& path);
// At most limit bytes of the file, so that a huge or endless file cannot fill memory.
base::Result<std::string> readFile(const std::string& path, size_t limit);

// Whether the path, symbolic links followed, is a folder ("stat path: reason" on error).
base::Result<bool> isDir(const std::string& path);

// One entry of a folder: its name and whether the entry itself (not followed) is a folder.
struct DirEntry {
  std::string name;
  bool dir = false;
};
// The folder's entries but "." and "..", in no particular order.
base::Result<std::vector<DirEntry>> readDir(const std::string& path);

// Creates the folder and any missing parents with the mode; then sets the folder itself
// (not its parents) to exactly that mode, also when it already existed, unless keepMode
// (a folder that existed keeps its own).
base::Error makeDirs(const std::string& path, mode_t mode, bool keepMode = false);

// Replaces the file's content as one step: writes a temporary file with the mode in the
// same folder, flushes it to disk and renames it over the path, so a failed write leaves
// the old content. The file ends with exactly the mode, also when it existed. Without
// durable nothing is flushed: a crash may then lose the new content (never half of it).
base::Error writeFileAtomic(const std::string& path, std::string_view data, mode_t mode, bool durable = true);

// Writes all of data to fd, going on after a short write or an interrupted one; an error
// names the path.
base::Error writeAll(int fd, std::string_view data, const std::string& path);

// The folder a path is in: "." for a bare name, "/" for one at the root.
std::string parentDir(const std::string& path);

// The process's file-creation mask, read without changing it.
mode_t processUmask();

// "op path: reason" for the errno, with payload NotExist for ENOENT.
base::Error pathError(std::string_view op, const std::string& path, int err);

}  // namespace vorn::platform
