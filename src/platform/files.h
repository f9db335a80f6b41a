// Files and folders: the user's folders, whole-file reads, writes that never leave a
// half-written file behind, and temporary files and folders that no way out leaves behind.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "platform/fd.h"
#include "platform/signals.h"

namespace vorn::platform {

// Payload of an error about a file or folder that does not exist.
struct notExist {};

// The user's configuration directory: $XDG_CONFIG_HOME when set (it must be absolute),
// else $HOME/.config, both read through the given environment lookup.
base::Result<std::string> userConfigDir(const base::Env& env);

// The user's home directory ($HOME).
base::Result<std::string> userHomeDir();

// The whole file. A missing file is an error with payload notExist.
base::Result<std::string> readFile(const std::string& path);
// At most limit bytes of the file, so that a huge or endless file cannot fill memory.
base::Result<std::string> readFile(const std::string& path, size_t limit);

// Whether the path, symbolic links followed, is a folder ("stat path: reason" on error).
base::Result<bool> isDir(const std::string& path);

// One entry of a folder: its name and whether the entry itself (not followed) is a folder.
struct dirEntry {
  std::string name;
  bool dir = false;
};
// The folder's entries but "." and "..", in no particular order.
base::Result<std::vector<dirEntry>> readDir(const std::string& path);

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

// Writes a new file with the mode (reduced by the umask); fails when the path is taken,
// by a symbolic link too, which is never followed.
base::Error writeNewFile(const std::string& path, std::string_view data, mode_t mode);
// The same new file, written by fill through its descriptor.
base::Error writeNewFile(const std::string& path, mode_t mode,
                         const std::function<base::Error(int fd)>& fill);

// Flushes the folder's entries to disk, so that a file made or renamed in it outlives a
// crash.
base::Error syncDir(const std::string& dir);

// A new file, made from a pattern whose "XXXXXX" before its last suffix bytes is filled in
// (mkostemps), with mode 0600. Until it is kept, the file is removed on every way out,
// SIGTERM and SIGHUP included.
class tempFile {
 public:
  tempFile() = default;
  ~tempFile();
  tempFile(const tempFile&) = delete;
  tempFile& operator=(const tempFile&) = delete;

  // Makes the file, opened with O_CLOEXEC and flags: 0, or the errno when it cannot be
  // made (path() is then the pattern as the attempt left it). atTermination, when given,
  // runs at SIGTERM or SIGHUP on the file's path just before the file is removed; like
  // every termination cleanup it must be quick and must not block.
  int make(std::string pattern, int suffix = 0, int flags = 0,
           std::function<void(const std::string& path)> atTermination = {});
  // The descriptor, -1 before make and after close.
  int fd() const { return fd_.get(); }
  const std::string& path() const { return path_; }
  // Flushes what was written to disk ("sync PATH: reason" when it cannot).
  base::Error sync();
  // Closes the descriptor now and gives close's result (errno says why on -1), for a close
  // may report a failed write.
  int close() { return fd_.close(); }
  // The file was renamed into place or handed on: it is no longer removed.
  void keep();

 private:
  Fd fd_;
  std::string path_;
  bool remove_ = false;
  std::unique_ptr<onTermination> onSignal_;
};

// A file without a name, open for reading and writing with mode 0600, for what is held
// only while the process runs: it goes with the process's last descriptor of it, so no way
// out, SIGKILL included, leaves it behind. It is made in dir, by default the temporary
// folder ($TMPDIR, else /tmp); where the folder's file system refuses a file without a name
// (O_TMPFILE), it is unlinkedFile's. name is how errors name it: its folder.
struct unnamedFile {
  Fd fd;
  std::string name;
};
base::Result<unnamedFile> makeUnnamedFile(std::string dir = "");
// A named file made in dir and removed at once, which only the moment between the two
// can leave behind; "open PATTERN: reason" when it cannot be made.
base::Result<unnamedFile> unlinkedFile(const std::string& dir);

// Copies all that from holds, from its start however far it was read or written, to to at
// to's offset, a small piece at a time; errors name the files by the names given.
base::Error copyWhole(int from, const std::string& fromName, int to, const std::string& toName);

// A new folder in the temporary folder ($TMPDIR, else /tmp), removed with what it holds on
// every way out, SIGTERM and SIGHUP included. Its mode is 0700: only this user looks into it.
class tempFolder {
 public:
  tempFolder() = default;
  ~tempFolder();
  tempFolder(const tempFolder&) = delete;
  tempFolder& operator=(const tempFolder&) = delete;

  // Makes it, named the prefix and six random characters; "mkdir PATTERN: reason" when it
  // cannot.
  base::Error make(std::string_view prefix);
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::unique_ptr<onTermination> onSignal_;
};

// The folder a path is in: "." for a bare name, "/" for one at the root.
std::string parentDir(const std::string& path);

// The process's file-creation mask, read without changing it.
mode_t processUmask();

// "op path: reason" for the errno, with payload notExist for ENOENT.
base::Error pathError(std::string_view op, const std::string& path, int err);

}  // namespace vorn::platform
