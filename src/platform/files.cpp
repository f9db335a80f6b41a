/*
 * Wraps POSIX file calls for reading, writing, replacing and listing, and turns a failed call's
 * errno into an error through pathError. A replacement is written to a temporary file beside the
 * target and renamed over it. Named temporary files and folders belong to objects that delete them
 * on destruction and also register a cleanup for termination signals; a terminationHold spans
 * creation and registration. Scratch data that needs no name gets a bare descriptor instead.
 */
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "base/format.h"
#include "platform/signals.h"

namespace vorn::platform {

mode_t processUmask() {
  // umask() can only be read by setting it, which would race with other threads making
  // files; the kernel shows it in /proc without that.
  auto status = readFile("/proc/self/status", 1 << 16);
  if (status.ok()) {
    // The newline in the search ties the match to the start of a line.
    size_t at = status->find("\nUmask:");
    if (at != std::string::npos) {
      char* end = nullptr;
      // The 7 skips the newline and "Umask:", and strtoul passes over the blank that follows. The
      // digits are octal: "0022" reads as 18.
      unsigned long m = std::strtoul(status->c_str() + at + 7, &end, 8);
      if (end != status->c_str() + at + 7) return static_cast<mode_t>(m & 0777);
    }
  }
  // Reached only when /proc gave no number; the mask is 022 for the moment between the two calls.
  mode_t m = ::umask(022);
  ::umask(m);
  return m;
}

base::Error pathError(std::string_view op, const std::string& path, int err) {
  std::string reason = std::strerror(err);
  // Lowers the first letter only when the second is not a capital or a sign: "No such file"
  // becomes "no such file", while a reason that starts with an acronym keeps it.
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z' && (reason.size() < 2 || reason[1] > 'Z')) {
    reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  }
  std::string text = base::format("%s %s: %s", op, path, reason);
  // A missing file carries a type of its own, so a caller can tell it from other failures without
  // reading the text.
  if (err == ENOENT) return base::Error::with(notExist{}, std::move(text));
  return base::Error(std::move(text));
}

base::Result<std::string> userConfigDir(const base::Env& env) {
  std::string xdg = env("XDG_CONFIG_HOME");
  if (!xdg.empty()) {
    if (xdg[0] != '/') return base::Error("path in $XDG_CONFIG_HOME is relative");
    return xdg;
  }
  std::string home = env("HOME");
  if (home.empty()) return base::Error("neither $XDG_CONFIG_HOME nor $HOME are defined");
  return home + "/.config";
}

base::Result<std::string> userHomeDir() {
  // Asks the process's own environment, so a base::Env handed to userConfigDir has no say here.
  const char* home = std::getenv("HOME");
  if (!home || !*home) return base::Error("$HOME is not defined");
  return std::string(home);
}

base::Result<std::string> readFile(const std::string& path) { return readFile(path, SIZE_MAX); }

base::Result<std::string> readFile(const std::string& path, size_t limit) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return pathError("open", path, errno);
  std::string out;
  char buf[65536];
  while (out.size() < limit) {
    // A file longer than limit is cut there without an error. With a limit of 100000 the first
    // read asks for 65536 bytes and, if that came in full, the next for 34464.
    ssize_t n = ::read(fd.get(), buf, std::min(sizeof buf, limit - out.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return pathError("read", path, errno);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

base::Error makeDirs(const std::string& path, mode_t mode, bool keepMode) {
  if (path.empty()) return base::Error("mkdir: empty path");
  // Each missing folder from the top down.
  for (size_t i = 1; i <= path.size(); ++i) {
    // Stops at each slash and at the end: "/a/b" gives "/a", then "/a/b". Starting at 1 keeps a
    // leading slash from giving an empty part.
    if (i != path.size() && path[i] != '/') continue;
    std::string part = path.substr(0, i);
    struct stat st;
    if (::stat(part.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    // EEXIST is let pass because another process may make the folder between the stat and this
    // call. If the name is a plain file, the next level's mkdir or the check after the loop
    // reports it.
    if (::mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return pathError("mkdir", part, errno);
  }
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return pathError("stat", path, errno);
  if (!S_ISDIR(st.st_mode)) return base::errorf("mkdir %s: not a directory", path);
  // mkdir takes the umask off the mode, so the exact mode needs a chmod. Only the last folder gets
  // it; parents made on the way keep what mkdir gave them.
  if (!keepMode && (st.st_mode & 07777) != mode && ::chmod(path.c_str(), mode) != 0)
    return pathError("chmod", path, errno);
  return base::Error();
}

base::Error writeAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    // write may take just part of the data; the loop goes on from the first byte not taken.
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return pathError("write", path, errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// "a" gives ".", "/a" gives "/" and "/a/b" gives "/a".
std::string parentDir(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Whoever opens path sees the old content or the new, not a mixture, because the rename swaps them
// in one step. A symbolic link at path is itself replaced, not the file it points to.
base::Error writeFileAtomic(const std::string& path, std::string_view data, mode_t mode, bool durable) {
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  // Same folder as the target, since rename cannot cross file systems: "/etc/x" is written as
  // "/etc/.x.tmp-" and six letters that mkostemp fills in. The root is emptied first so that "/x"
  // does not start with two slashes.
  std::string tmp = (dir == "/" ? "" : dir) + "/." + base + ".tmp-XXXXXX";
  Fd fd(::mkostemp(tmp.data(), O_CLOEXEC));
  if (!fd.valid()) return pathError("create", tmp, errno);
  // Takes an error already built, so the failed step's errno is read before close and unlink can
  // change it.
  auto drop = [&](base::Error err) {
    fd.reset();
    ::unlink(tmp.c_str());
    return err;
  };
  // mkostemp makes 0600; the mode is set before any byte is written so the content is
  // never readable by others, even for a moment.
  if (::fchmod(fd.get(), mode) != 0) return drop(pathError("chmod", tmp, errno));
  if (base::Error err = writeAll(fd.get(), data, tmp)) return drop(std::move(err));
  // Has to come before the rename; otherwise a power loss could leave the new name on data that
  // never reached the disk.
  if (durable && ::fsync(fd.get()) != 0) return drop(pathError("sync", tmp, errno));
  // Fd::close gives the descriptor up whatever the result, so the destructor does not close it
  // again and only the name is left to remove.
  if (fd.close() != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return pathError("close", tmp, e);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return pathError("rename", path, e);
  }
  if (!durable) return base::Error();
  // The rename itself is made durable by syncing the folder; a failure here loses nothing.
  (void)syncDir(dir);
  return base::Error();
}

base::Error writeNewFile(const std::string& path, std::string_view data, mode_t mode) {
  return writeNewFile(path, mode, [&](int fd) { return writeAll(fd, data, path); });
}

base::Error writeNewFile(const std::string& path, mode_t mode,
                         const std::function<base::Error(int fd)>& fill) {
  // O_EXCL makes an existing file, or a link of that name, an error. The umask applies to mode
  // here, unlike in writeFileAtomic, which sets it with fchmod.
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd.valid()) return pathError("open", path, errno);
  base::Error err = fill(fd.get());
  // The close stands first in the condition so that it runs after a failed fill too; the fill's
  // error wins, as the earlier cause.
  if (fd.close() != 0 && !err) err = pathError("close", path, errno);
  return err;
}

base::Error syncDir(const std::string& dir) {
  // Syncing a folder makes its entries last, such as a new name after a rename, not the content of
  // the files in it.
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return pathError("open", dir, errno);
  if (::fsync(fd.get()) != 0) return pathError("sync", dir, errno);
  return base::Error();
}

tempFile::~tempFile() {
  if (remove_) ::unlink(path_.c_str());
}

// Returns 0 or an errno value. The pattern needs its XXXXXX right before the last suffix letters:
// for "aXXXXXX.txt" suffix is 4.
int tempFile::make(std::string pattern, int suffix, int flags,
                   std::function<void(const std::string& path)> atTermination) {
  path_ = std::move(pattern);
  // Held from making the file until its cleanup is registered, so that a signal between
  // the two cannot leave the file behind.
  terminationHold hold;
  fd_.reset(::mkostemps(path_.data(), suffix, O_CLOEXEC | flags));
  if (!fd_.valid()) return errno;
  remove_ = true;
  // Captured after mkostemps has written the real name into path_. The action owns its copy and
  // does not touch this object; atTermination runs while the file still exists.
  onSignal_ = std::make_unique<onTermination>(hold, [path = path_, then = std::move(atTermination)] {
    if (then) then(path);
    ::unlink(path.c_str());
  });
  return 0;
}

base::Error tempFile::sync() {
  if (::fsync(fd_.get()) != 0) return pathError("sync", path_, errno);
  return {};
}

// Lets go of both removals, the destructor's and the signal's; dropping one alone could still
// delete the kept file.
void tempFile::keep() {
  remove_ = false;
  onSignal_.reset();
}

namespace {
// $TMPDIR when it names a folder, else /tmp.
std::string temporaryFolder() {
  std::error_code ec;
  // With an error_code, a TMPDIR that names no folder ends in the fallback below instead of an
  // exception.
  std::string dir = std::filesystem::temp_directory_path(ec).string();
  return ec || dir.empty() ? "/tmp" : dir;
}
}  // namespace

base::Result<unnamedFile> makeUnnamedFile(std::string dir) {
  if (dir.empty()) dir = temporaryFolder();
  // O_EXCL: the file can never be given a name later either.
  Fd fd(::open(dir.c_str(), O_TMPFILE | O_EXCL | O_RDWR | O_CLOEXEC, 0600));
  // dir is moved from only on success, so the fallback and the error text can still use it. It
  // goes into the result because an empty dir was replaced above.
  if (fd.valid()) return unnamedFile{std::move(fd), std::move(dir)};
  // A file system without such files refuses them; a kernel without them takes the flags
  // for a folder's.
  if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return unlinkedFile(dir);
  return pathError("open", dir, errno);
}

// The open descriptor keeps the file alive after its name is gone, and the space is freed when the
// last descriptor closes.
base::Result<unnamedFile> unlinkedFile(const std::string& dir) {
  const std::string pattern = dir + "/.vorn-XXXXXX";
  std::string path = pattern;
  // A SIGTERM or SIGHUP waits until the name is gone.
  terminationHold hold;
  Fd fd(::mkostemp(path.data(), O_CLOEXEC));
  if (!fd.valid()) return pathError("open", pattern, errno);
  if (::unlink(path.c_str()) != 0) return pathError("remove", path, errno);
  return unnamedFile{std::move(fd), dir};
}

base::Error copyWhole(int from, const std::string& fromName, int to, const std::string& toName) {
  char buf[65536];
  for (off_t at = 0;;) {
    // Reading by offset starts at byte 0 wherever from stands and leaves its position alone, but
    // needs a file that can seek, not a pipe. The writes go to the current position of to.
    ssize_t n = ::pread(from, buf, sizeof buf, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return pathError("read", fromName, errno);
    }
    if (n == 0) return {};
    VORN_TRY(writeAll(to, std::string_view(buf, static_cast<size_t>(n)), toName));
    at += n;
  }
}

tempFolder::~tempFolder() {
  // make sets path_ only once the folder exists, so after a failed make there is nothing to
  // remove.
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

base::Error tempFolder::make(std::string_view prefix) {
  std::string pattern = temporaryFolder() + "/" + std::string(prefix) + "XXXXXX";
  terminationHold hold;
  if (!::mkdtemp(pattern.data())) return pathError("mkdir", pattern, errno);
  path_ = std::move(pattern);
  onSignal_ = std::make_unique<onTermination>(hold, [path = path_] {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  });
  return base::Error();
}

base::Result<bool> isDir(const std::string& path) {
  struct stat st;
  // Follows symbolic links: a link to a folder counts as one, unlike in readDir.
  if (::stat(path.c_str(), &st) != 0) return pathError("stat", path, errno);
  return S_ISDIR(st.st_mode);
}

base::Result<std::vector<dirEntry>> readDir(const std::string& path) {
  DIR* d = ::opendir(path.c_str());
  if (!d) return pathError("open", path, errno);
  std::vector<dirEntry> out;
  for (;;) {
    // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    struct dirent* e = ::readdir(d);
    if (!e) {
      int err = errno;
      ::closedir(d);
      if (err) return pathError("readdirent", path, err);
      return out;
    }
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    bool dir = e->d_type == DT_DIR;
    // Some file systems leave the type out. Not following links matches d_type, where a link to a
    // folder is no folder; an entry that cannot be examined is listed as none either.
    if (e->d_type == DT_UNKNOWN) {
      struct stat st;
      dir = ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    out.push_back({std::string(name), dir});
  }
}

}  // namespace vorn::platform
