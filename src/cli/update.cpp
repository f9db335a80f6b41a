/*
 * Updates the installed program and, where it is present, the VS Code extension. updateCommand
 * gathers the flags, the build's key and release area and the program's path into an updater, then
 * runs its cli and vscode steps in turn. Both steps read the signed checksum list first, pick the
 * newest matching name from it, compare versions, and only then download the file and check it
 * against the same list. The program is swapped by renames in its own directory, while the
 * extension is handed to the code command.
 */
#include "cli/update.h"

#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <optional>

#include "base/flags.h"
#include "base/format.h"
#include "base/report.h"
#include "base/text.h"
#include "base/url_parse.h"
#include "platform/files.h"
#include "platform/process.h"

namespace vorn::cli {

namespace {

constexpr std::string_view kExtensionID = "quarnby.vorn-vscode";

std::string_view trimSlashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

// name is the whole file name, the key for looking up its checksum; version is only the part that
// the pattern captured.
struct release {
  std::string name;
  std::string version;
};

// The highest version among the list's names that match the pattern (group 1 the
// version), so that a list naming several builds never installs an older one by chance.
std::optional<release> newestRelease(const std::map<std::string, std::string>& sums,
                                     const re2::RE2& pattern) {
  std::optional<release> best;
  for (const auto& [name, sum] : sums) {
    std::string v;
    if (!re2::RE2::FullMatch(name, pattern, &v)) continue;
    // Versions compare as numbers, so 1.10.0 replaces 1.9.0 although the map's text order puts it
    // first. On a tie the earlier name stays.
    if (!best || compareVersions(v, best->version) > 0) best = release{name, v};
  }
  return best;
}

std::string usageText() {
  std::string host;
  const std::string& address = builtInRelease().address;
  // An address that doesn't parse leaves host empty and gives the same closing sentence as a build
  // without an address.
  if (auto u = base::parseURL(address); u.ok()) host = u->host;
  std::string s =
      "Usage: vorn update [--check] [--no-vscode] [--force]\n"
      "  Installs the latest vorn CLI over this one (keeping the old as vorn.old beside it), and the latest\n"
      "  VS Code extension when VS Code's code command and the extension are installed. Each download is\n"
      "  checked first: its release's SHA256SUMS must be signed with Vorn's release key, and the file must\n";
  if (host.empty())
    return s + "  match it. VORN_GET_URL names the release area: this build has none of its own.\n";
  return s + "  match it. VORN_GET_URL names another mirror of " + host + ".\n";
}

}  // namespace

// Compiled on the first call and shared from then on. "1.4.2" matches; "1.4" and "1.4.2-rc1"
// don't, so updater::cli treats those as development builds.
const re2::RE2& releaseVersionPattern() {
  static const re2::RE2 pattern(R"(^\d+\.\d+\.\d+$)");
  return pattern;
}

std::string_view releaseOS() { return "linux"; }

// The result is matched against release file names, so each spelling has to be the one used there.
// A processor without a branch stops the build instead of failing at the first update.
std::string_view releaseArch() {
#if defined(__x86_64__)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#elif defined(__i386__)
  return "386";
#elif defined(__arm__)
  return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#elif defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  return "ppc64le";
#elif defined(__s390x__)
  return "s390x";
#else
#error "no release name for this processor"
#endif
}

// Goes from the most significant number down and stops at the first difference: for "1.10.0" and
// "1.9.3" the first parts are equal, then 10 beats 9 and the result is 1. Anything after the third
// part is ignored.
int compareVersions(std::string_view a, std::string_view b) {
  auto part = [](std::string_view& s) {
    size_t dot = s.find('.');
    std::string_view p = s.substr(0, dot);
    // Each call consumes its part and the dot. Once the text is used up the next part is empty and
    // reads as 0, so "2.1" equals "2.1.0".
    s.remove_prefix(dot == std::string_view::npos ? s.size() : dot + 1);
    long long v = 0;
    auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), v);
    // The whole part has to be a number: "3-rc1" counts as 0, not 3, and so does a number too
    // large for long long.
    if (ec != std::errc() || end != p.data() + p.size()) v = 0;
    return v;
  };
  for (int i = 0; i < 3; i++) {
    long long x = part(a), y = part(b);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

// Both output streams go into one writer, so a caller can show whatever the command said without
// knowing which stream it used.
codeResult codeCommand(const Context& ctx, const std::vector<std::string>& args,
                       std::chrono::nanoseconds maxTime) {
  base::StringWriter both;
  platform::ChildSpec spec;
  spec.argv = {"code"};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.out = platform::ChildStream::pass(both);
  spec.err = platform::ChildStream::pass(both);
  spec.maxOutput = kMaxCodeOutput;
  spec.maxTime = maxTime;
  auto r = platform::runChild(ctx, spec);
  // Only a refused run drops the output; the other failures below keep what was printed, which
  // updater::vscode adds to its message.
  if (!r.ok() && r.error().is<platform::childRefused>()) return {"", base::Error::wrap(r.error(), "code")};
  if (!r.ok()) return {both.str(), r.error()};
  if (r->exitCode != 0) {
    return {both.str(), r->exitCode < 0 ? base::Error("code: killed by a signal")
                                        : base::errorf("code: exit status %d", r->exitCode)};
  }
  return {both.str(), {}};
}

// Works in two halves. First the new file is written, synced, made executable and closed under a
// temporary name, and a failure there leaves the program untouched. Then two renames move the
// program to path.old and the new file to path. Between them nothing stands at path, which is why
// both the cleanup function and the failure branch know how to move the old program back.
base::Error replaceExecutable(const std::string& path, const fileFill& fill,
                              const std::function<int(const char*, const char*)>& rename) {
  // errno is read straight after the rename, before another call can change it; a rename given by
  // the caller has to set it too.
  auto move = [&](const std::string& from, const std::string& to) -> base::Error {
    int rc = rename ? rename(from.c_str(), to.c_str()) : ::rename(from.c_str(), to.c_str());
    if (rc == 0) return {};
    return platform::pathError("rename", from + " " + to, errno);
  };
  std::string dir = platform::parentDir(path);
  // The old copy and the temporary file both sit in the program's directory, because rename cannot
  // move a file between file systems.
  std::string old = path + ".old";
  platform::tempFile fresh;
  // Ended between the renames, the program is put back under its own name.
  if (int e = fresh.make(dir + "/.vorn-update-XXXXXX", 0, 0, [path, old](const std::string& name) {
        // Both tests are needed: path missing while the temporary file still exists means that the
        // first rename happened and the second didn't. After the second one path exists again and
        // nothing is moved.
        if (::access(path.c_str(), F_OK) != 0 && ::access(name.c_str(), F_OK) == 0)
          (void)::rename(old.c_str(), path.c_str());
      }))
    return base::wrapf(platform::pathError("open", fresh.path(), e), base::format("writing beside %s", path));
  const std::string& name = fresh.path();
  base::Error err = fill(fresh.fd(), name);
  // On disk before any rename, so a crash cannot leave an empty file under the program's name.
  if (!err) err = fresh.sync();
  // Set through fchmod, so the umask doesn't narrow the mode of the installed program.
  if (!err && ::fchmod(fresh.fd(), 0755) != 0) err = platform::pathError("chmod", name, errno);
  // The file is closed even after a failure, but a close error never hides an earlier one.
  if (fresh.close() != 0 && !err) err = platform::pathError("close", name, errno);
  if (err) return err;
  // Still ahead of the renames, so a failure here also leaves the program in place.
  VORN_TRY(platform::syncDir(dir));

  (void)::unlink(old.c_str());
  if (auto e = move(path, old)) return base::Error::wrap(e, "keeping the old vorn");
  // The new file didn't arrive, so the old program goes back to its name. The error returned is
  // the install's, whatever became of the move back.
  if (auto e = move(name, path)) {
    (void)move(old, path);
    return base::Error::wrap(e, "installing");
  }
  // The file now is the program, so the temporary file's cleanup must no longer apply to it.
  fresh.keep();
  (void)platform::syncDir(dir);
  return {};
}

base::Error updater::cli(const Context& ctx) const {
  auto sums = VORN_TRY_VALUE(signedSums(ctx, "/cli/latest/"));
  std::string ext = os == "windows" ? ".exe" : "";
  // For linux and amd64 this matches "vorn_1.4.2_linux_amd64" and captures "1.4.2". The anchors
  // keep out names with anything added, such as a ".sig" ending.
  re2::RE2 pattern("^vorn_(\\d+\\.\\d+\\.\\d+)_" + re2::RE2::QuoteMeta(os) + "_" + re2::RE2::QuoteMeta(arch) +
                   re2::RE2::QuoteMeta(ext) + "$");
  auto latest = newestRelease(sums, pattern);
  if (!latest) return base::errorf("the latest release has no vorn for %s/%s", os, arch);

  std::string_view mine = version;
  if (base::hasPrefix(mine, "v")) mine.remove_prefix(1);
  bool releaseBuild = re2::RE2::FullMatch(mine, releaseVersionPattern());
  // Returns for an equal or newer release build even with --force, which counts only for
  // development builds further down.
  if (releaseBuild && compareVersions(mine, latest->version) >= 0) {
    (void)base::fprintf(*out, "vorn %s is the latest.\n", version);
    return {};
  }
  // Comes before the development build test, so --check reports the release for such a build too
  // and installs nothing.
  if (check) {
    (void)base::fprintf(*out, "vorn v%s is out (this is %s): vorn update installs it.\n", latest->version,
                        version);
    return {};
  }
  if (!releaseBuild && !force) {
    (void)base::fprintf(*out,
                        "This vorn is a development build (%s); vorn update --force installs v%s over it.\n",
                        version, latest->version);
    return {};
  }
  // Nothing is written beside the program until the file matches.
  auto file = VORN_TRY_VALUE(verifiedFile(ctx, "/cli/latest/" + latest->name, sums.at(latest->name)));
  // The copy reads from the descriptor that was verified, so nothing is looked up by name or
  // fetched again between check and install.
  VORN_TRY(replaceExecutable(executable, [&](int fd, const std::string& name) {
    return platform::copyWhole(file.fd.get(), file.name, fd, name);
  }));
  (void)base::fprintf(*out, "vorn v%s installed at %s (the previous one is %s.old).\n", latest->version,
                      executable, executable);
  return {};
}

base::Error updater::vscode(const Context& ctx) const {
  codeResult listed = code(ctx, {"--list-extensions", "--show-versions"}, kListingTime);
  // An interrupt ends the command as it ends every other; any other failed listing leaves
  // the extension alone.
  if (auto e = ctx.err()) return e;
  if (listed.err) return {};
  std::string installed;
  std::string_view text = listed.output;
  while (!text.empty()) {
    size_t eol = text.find('\n');
    std::string_view line = base::trimSpace(text.substr(0, eol));
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    size_t at = line.find('@');
    if (at != std::string_view::npos && base::equalFold(line.substr(0, at), kExtensionID)) {
      installed = std::string(line.substr(at + 1));
    }
  }
  // The extension isn't installed, so there is nothing to update, and no request is made.
  if (installed.empty()) return {};

  auto sums = VORN_TRY_VALUE(signedSums(ctx, "/vscode/latest/"));
  static const re2::RE2 pattern(R"(^vorn-vscode-(\d+\.\d+\.\d+)\.vsix$)");
  auto latest = newestRelease(sums, pattern);
  if (!latest) return base::Error("the latest release has no extension");
  if (compareVersions(installed, latest->version) >= 0) {
    (void)base::fprintf(*out, "The VS Code extension %s is the latest.\n", installed);
    return {};
  }
  if (check) {
    (void)base::fprintf(*out, "The VS Code extension %s is out (%s is installed): vorn update installs it.\n",
                        latest->version, installed);
    return {};
  }
  auto vsix = VORN_TRY_VALUE(verifiedFile(ctx, "/vscode/latest/" + latest->name, sums.at(latest->name)));
  // The verified file has no name, but code needs a path to install from, so the file is copied
  // into a temporary folder under its release name.
  platform::tempFolder folder;
  VORN_TRY(folder.make("vorn-vscode-"));
  std::string file = folder.path() + "/" + latest->name;
  // Only this user reads the folder.
  VORN_TRY(platform::writeNewFile(
      file, 0600, [&](int fd) { return platform::copyWhole(vsix.fd.get(), vsix.name, fd, file); }));
  // An install may fetch what the extension depends on, so only the context ends it.
  codeResult done = code(ctx, {"--install-extension", file, "--force"}, {});
  if (done.err) {
    // What code printed says why, when it printed anything.
    std::string_view said = base::trimSpace(done.output);
    if (said.empty()) return base::errorf("code --install-extension: %s", done.err);
    return base::errorf("code --install-extension: %s: %s", done.err, said);
  }
  (void)base::fprintf(*out, "The VS Code extension %s installed: reload VS Code's windows to use it.\n",
                      latest->version);
  return {};
}

int updateCommand(const Context& ctx, const Args& args, Reader&, Writer& out, Writer& err, const Env& env) {
  auto printUsage = [&err] { (void)err.write(usageText()); };
  if (!args) {
    printUsage();
    return 2;
  }
  base::FlagSet fs("vorn update", err);
  bool& check = fs.boolean("check", false, "only say whether a newer release is out");
  bool& noVSCode = fs.boolean("no-vscode", false, "leave the VS Code extension alone");
  bool& force = fs.boolean("force", false, "install the latest release over a development build too");
  fs.setUsage(printUsage);
  // Flags come first; the first other argument ends them and is ignored with the rest.
  if (fs.parse(*args)) return 2;

  const releaseOrigin& origin = builtInRelease();
  // The key, the area and the program's path are all settled before the first request, so a build
  // that cannot update says so at once.
  if (origin.key.empty()) {
    return base::reportError(
        err, base::Error("this vorn was built without Vorn's release key, so it cannot check a "
                         "release (build it with VORN_RELEASE_KEY set)"));
  }
  std::string area(trimSlashes(env("VORN_GET_URL")));
  // VORN_GET_URL wins when it holds more than slashes. It changes only where files come from: the
  // key stays the build's, so a mirror has to serve lists signed with that key.
  if (area.empty()) area = std::string(trimSlashes(origin.address));
  if (area.empty()) {
    return base::reportError(
        err,
        base::Error("this vorn was built without a release address: set VORN_GET_URL to the release area"));
  }
  auto exe = updatedExecutable();
  if (!exe.ok()) {
    return base::reportError(err, base::Error::wrap(exe.error(), "finding this vorn"));
  }

  updater u;
  u.base = area;
  u.key = origin.key;
  u.http.timeout = kDownloadTimeout;
  u.os = std::string(releaseOS());
  u.arch = std::string(releaseArch());
  u.executable = *exe;
  u.version = std::string(kVersion);
  u.out = &out;
  u.check = check;
  u.force = force;
  u.code = codeCommand;

  int code = 0;
  // A failed CLI update doesn't stop the extension's. Its exit code is kept and returned unless
  // the extension step fails too, whose code then takes its place.
  if (auto e = u.cli(ctx)) {
    code = base::reportError(err, base::Error::wrap(e, "updating the CLI"));
  }
  if (noVSCode) return code;
  if (auto e = u.vscode(ctx)) {
    return base::reportError(err, base::Error::wrap(e, "updating the VS Code extension"));
  }
  return code;
}

}  // namespace vorn::cli
