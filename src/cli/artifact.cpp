#include "cli/artifact.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <vector>

#include "base/format.h"
#include "platform/files.h"
#include "platform/zip.h"

namespace vorn::cli {

namespace {

struct artifactResponse {
  std::int64_t id = 0;
  std::string name;
  std::int64_t size = 0;
};
VORN_JSON(artifactResponse, (id, "id"), (name, "name"), (size, "size"))

bool plainName(std::string_view n) {
  if (n.empty() || n == "." || n == "..") return false;
  if (n.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) return false;
  // A drive letter and colon; network shares begin with a backslash, refused above.
  if (n.size() >= 2 && std::isalpha(static_cast<unsigned char>(n[0])) && n[1] == ':') return false;
  return true;
}

// The mode a new file of the entry gets, as creating it with the entry's bits (and 0600,
// so the owner can always read and write it) would give: reduced by the umask. A file
// already there keeps its own, as one cut to zero length in place would.
mode_t entryMode(const std::string& target, unsigned perm, mode_t umask) {
  struct stat st;
  if (::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 0777;
  return ((perm & 0777) | 0600) & ~umask;
}

// Writes one entry's content to target. A file already there is replaced by renaming a
// new one over it, never truncated in place: it may be a hard link to a file elsewhere.
// Gives the bytes copied; at most limit are read from the entry. The context is looked at
// between chunks, so an interrupt stops a long entry; an entry cut so is dropped, and a file
// already there stays as it was, as SIGTERM and SIGHUP leave them.
base::Result<std::int64_t> writeEntry(const base::Context& ctx, platform::ZipReader& r,
                                      const std::string& target, mode_t mode, std::int64_t limit) {
  platform::tempFile tmp;
  if (int e = tmp.make(platform::parentDir(target) + "/.vorn-unzip-XXXXXX", 0, O_NOFOLLOW))
    return platform::pathError("open", target, e);
  if (::fchmod(tmp.fd(), mode) != 0) return platform::pathError("chmod", target, errno);

  std::int64_t copied = 0;
  base::Error copyErr;
  std::vector<char> buf(32 * 1024);
  while (copied < limit) {
    if (ctx.done()) return ctx.err();
    size_t want =
        static_cast<size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(buf.size()), limit - copied));
    auto n = r.read(buf.data(), want);
    if (!n.ok()) {
      copyErr = n.error();
      break;
    }
    if (*n == 0) break;
    if ((copyErr = platform::writeAll(tmp.fd(), std::string_view(buf.data(), *n), target))) break;
    copied += static_cast<std::int64_t>(*n);
  }
  if (tmp.close() != 0 && !copyErr) copyErr = platform::pathError("close", target, errno);
  // What was copied stays, also when the copy failed, as a file written in place would.
  if (::rename(tmp.path().c_str(), target.c_str()) != 0) return platform::pathError("rename", target, errno);
  tmp.keep();
  if (copyErr) return copyErr;
  return copied;
}

}  // namespace

std::string cleanPath(std::string_view path) {
  bool rooted = !path.empty() && path[0] == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view el = path.substr(i, j - i);
    i = j + 1;
    if (el.empty() || el == ".") continue;
    if (el == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(el);
      }
      continue;
    }
    parts.push_back(el);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); k++) {
    if (k) out += "/";
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

bool throughSymlink(const std::string& base, const std::string& target) {
  std::string prefix = base == "/" ? "/" : base + "/";
  if (target.compare(0, prefix.size(), prefix) != 0) return true;
  std::string walk = base == "/" ? "" : base;
  std::string_view rel = std::string_view(target).substr(prefix.size());
  while (!rel.empty()) {
    size_t slash = rel.find('/');
    walk += "/";
    walk += rel.substr(0, slash);
    rel = slash == std::string_view::npos ? "" : rel.substr(slash + 1);
    struct stat st;
    if (::lstat(walk.c_str(), &st) != 0) return errno != ENOENT;
    if (S_ISLNK(st.st_mode)) return true;
  }
  return false;
}

base::Result<int> unzipArtifact(const base::Context& ctx, const client& c, std::string_view path,
                                const std::string& dest, std::int64_t budget) {
  platform::HttpClient unlimited = c.http;
  unlimited.timeout = std::chrono::milliseconds(0);
  // Without a name, so that not even a SIGKILL or SIGQUIT leaves it behind.
  std::optional<platform::unnamedFile> archive;
  VORN_TRY(unlimited.stream(
      ctx, c.request("GET", path),
      [&](int status) -> base::Error {
        if (status != 200) return base::errorf("download: HTTP %d", status);
        archive = VORN_TRY_VALUE(platform::makeUnnamedFile());
        return {};
      },
      [&](std::string_view piece) { return platform::writeAll(archive->fd.get(), piece, archive->name); }));
  if (!archive) return base::Error("download: no reply body");

  auto zip = VORN_TRY_VALUE(platform::ZipArchive::open(std::move(archive->fd)));
  std::string abs = dest;
  if (abs.empty() || abs[0] != '/') {
    char* cwd = ::getcwd(nullptr, 0);
    if (!cwd) return platform::pathError("getwd", dest, errno);
    abs = std::string(cwd) + "/" + dest;
    std::free(cwd);
  }
  abs = cleanPath(abs);
  // Exactly one separator after the destination, also when it is "/".
  std::string prefix = abs == "/" ? "/" : abs + "/";

  const mode_t umask = platform::processUmask();
  std::int64_t left = budget;
  int files = 0;
  for (const auto& e : zip->entries()) {
    if (ctx.done()) return ctx.err();
    std::string joined = cleanPath(abs + "/" + e.name);
    if (e.nulInName || joined.compare(0, prefix.size(), prefix) != 0 || throughSymlink(abs, joined))
      return base::errorf("the zip has an unsafe path %q", e.name);
    if (e.dir) {
      VORN_TRY(platform::makeDirs(joined, 0755, true));
      continue;
    }
    VORN_TRY(platform::makeDirs(platform::parentDir(joined), 0755, true));
    auto reader = VORN_TRY_VALUE(zip->openEntry(e));
    auto copied = writeEntry(ctx, *reader, joined, entryMode(joined, e.perm, umask), left + 1);
    if (!copied.ok()) {
      (void)reader->close();
      return copied.error();
    }
    left -= *copied;
    if (left < 0) {
      (void)reader->close();
      return base::errorf("the zip unpacks to more than %d bytes", budget);
    }
    VORN_TRY(reader->close());
    files++;
  }
  return files;
}

base::Error downloadArtifacts(const base::Context& ctx, const client& c, std::string_view repo,
                              std::int64_t number, const std::string& name, const std::string& folder,
                              base::Writer& out) {
  std::vector<artifactResponse> list;
  VORN_TRY(c.do_(ctx, "GET", base::format("%s/runs/%d/artifacts", repo, number), nullptr, &list));
  int unpacked = 0;
  for (const auto& a : list) {
    if (!name.empty() && a.name != name) continue;
    if (!plainName(a.name))
      return base::errorf("the server named an artifact %q, which isn't a plain name: not downloaded",
                          a.name);
    std::string dest = !name.empty() ? folder : cleanPath(folder.empty() ? a.name : folder + "/" + a.name);
    // The folder the person named may be a link; the element named after the server's
    // artifact may not, or the server's files would land wherever it points.
    if (name.empty()) {
      struct stat st;
      if (::lstat(dest.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode))
          return base::errorf("the destination %s is a symbolic link: %s not downloaded", dest, a.name);
      } else if (errno != ENOENT) {
        return base::wrapf(platform::pathError("lstat", dest, errno), a.name);
      }
    }
    auto files = unzipArtifact(ctx, c, base::format("%s/artifacts/%d/zip", repo, a.id), dest);
    if (!files.ok()) return base::wrapf(files.error(), a.name);
    VORN_TRY(base::fprintf(out, "Downloaded %s (%d files) to %s\n", a.name, *files, dest));
    unpacked++;
  }
  if (unpacked == 0) {
    if (!name.empty()) return base::errorf("run #%d has no artifact named %q", number, name);
    return base::errorf("run #%d has no artifacts", number);
  }
  return {};
}

}  // namespace vorn::cli
