// `vorn update`: replaces this program with the latest signed release, and the VS Code
// extension with its latest, through the release channel: a release directory's
// SHA256SUMS must carry an SSHSIG signature by the makers' release key under the namespace
// "vorn-release", and every file must match its signed checksum before it is installed.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cli/frame.h"
#include "platform/files.h"
#include "platform/http.h"

namespace re2 {
class RE2;
}

namespace vorn::cli {

// What the build fixes and nothing at run time may change: the makers' release key (an
// Ed25519 authorized-keys line) and the https address of their release area, each "" when
// the build was given none. Defined by src/release_origin.cpp, which only the vorn program
// links; the tests link a definition of their own.
struct releaseOrigin {
  std::string key;
  std::string address;
};
const releaseOrigin& builtInRelease();
// The program that an update replaces: this executable, symbolic links resolved (defined
// beside builtInRelease).
base::Result<std::string> updatedExecutable();

inline constexpr std::string_view kReleaseNamespace = "vorn-release";
// A release file is read up to this size; anything beyond fails its checksum.
inline constexpr size_t kMaxReleaseFile = 512u * 1024 * 1024;
inline constexpr std::chrono::seconds kDownloadTimeout{300};

// "^\d+\.\d+\.\d+$": a version that matches it without its leading "v" is a release build.
const re2::RE2& releaseVersionPattern();

// The operating system and processor as the release file names name them.
std::string_view releaseOS();
std::string_view releaseArch();

// What a run of the editor's `code` gave: its standard output and error together, and an
// error when it isn't on the search path, cannot start, or fails.
struct codeResult {
  std::string output;
  base::Error err;
};
// The most that `code` may print, a line an extension when it lists them; and the longest
// its listing may take, which only reads the editor's folders.
inline constexpr size_t kMaxCodeOutput = 4u << 20;
inline constexpr std::chrono::seconds kListingTime{60};
using codeRunner =
    std::function<codeResult(const Context&, const std::vector<std::string>&, std::chrono::nanoseconds)>;
// Runs `code`, found on the search path, with the arguments; the context's end stops it,
// and so does running longer than maxTime (zero: no bound). What it prints past
// kMaxCodeOutput is refused: the output is then empty, and the error says so.
codeResult codeCommand(const Context& ctx, const std::vector<std::string>& args,
                       std::chrono::nanoseconds maxTime);

// The state of one update.
struct updater {
  std::string base;  // the release area, without trailing "/"
  std::string key;   // the release key's authorized-keys line
  platform::HttpClient http;
  std::string os, arch;
  std::string executable;
  std::string version;
  Writer* out = nullptr;
  bool check = false;
  bool force = false;
  codeRunner code;

  // The file at base + path, at most kMaxReleaseFile bytes; a status other than 200 is
  // "URL: HTTP STATUS". Sends no token and no trace header.
  base::Result<std::string> get(const Context& ctx, std::string_view path) const;
  // The directory's checksum list (file name -> SHA-256 in hex) once its signature holds.
  base::Result<std::map<std::string, std::string>> signedSums(const Context& ctx, std::string_view dir) const;
  // Writes the file at base + path to fd (name is its path, for errors) as it arrives, so
  // that it is never held whole, and fails unless its SHA-256 equals expected: a file cut
  // at kMaxReleaseFile bytes never does. What was written is the caller's to remove.
  base::Error download(const Context& ctx, std::string_view path, std::string_view expected, int fd,
                       const std::string& name) const;
  // The file downloaded into a file without a name (platform::makeUnnamedFile), so that no
  // way out, a SIGKILL's included, leaves a file that failed or has not yet passed its check.
  base::Result<platform::unnamedFile> verifiedFile(const Context& ctx, std::string_view path,
                                                   std::string_view expected) const;

  base::Error cli(const Context& ctx) const;
  base::Error vscode(const Context& ctx) const;
};

int updateCommand(const Context& ctx, const Args& args, Reader& in, Writer& out, Writer& err, const Env& env);

// Reads a checksum list: lines of exactly two fields (checksum, name with one leading "*"
// dropped); a later line for a name wins.
std::map<std::string, std::string> parseChecksums(std::string_view text);

// Puts the file that fill writes (through its descriptor; name is its temporary path) in
// place of the executable at path, keeping the previous one as path.old; when fill fails
// nothing is moved and its file is gone. rename is the step that moves files (a parameter
// so the tests can make one fail).
using fileFill = std::function<base::Error(int fd, const std::string& name)>;
base::Error replaceExecutable(const std::string& path, const fileFill& fill,
                              const std::function<int(const char*, const char*)>& rename = nullptr);

// Compares the first three dot-separated numbers (a missing or non-numeric part is 0).
int compareVersions(std::string_view a, std::string_view b);

}  // namespace vorn::cli
