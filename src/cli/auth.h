// The login commands (auth login, status, logout), git's credential helper that lends the
// saved token to the clones this program makes, and the current repository found from the
// working directory's git remotes.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cli/frame.h"

namespace re2 {
class RE2;
}

namespace vorn::cli {

// The auth table row: "git-credential" goes to gitCredential, everything else to authCommand.
int authEntry(const Context& ctx, const Args& args, Reader& in, Writer& out, Writer& err, const Env& env);

int authCommand(const Context& ctx, const Args& args, Reader& in, Writer& out, Writer& err, const Env& env);
int authLogin(const Context& ctx, const std::vector<std::string>& args, Reader& in, Writer& out, Writer& err,
              const Env& env);
base::Error authStatus(const Context& ctx, const std::string& server, const std::string& token, Writer& out);

// git's credential-helper protocol, operation "get" only; always 0. The streams are the
// process's own: git reads the answer unchanged.
int gitCredential(const std::vector<std::string>& args, Reader& in, Writer& out, Writer& err, const Env& env);

// The helper setting for a program at path: "!'PATH' auth git-credential", the path quoted
// for git's shell.
std::string helperSetting(std::string_view path);
// The helper setting of this program's own executable.
base::Result<std::string> credentialHelper();

// The remote-URL pattern (host in group 1, path in group 2), compiled on first use.
const re2::RE2& remoteURLPattern();

// "ORG/REPO" when the remote names a repository on serverHost, else "".
std::string repoOfRemote(std::string_view remoteURL, std::string_view serverHost);
// The most of an answer of `git remote get-url` taken, and the longest it may take: an
// address is a line, read from the clone's configuration at once.
inline constexpr size_t kMaxRemoteAnswer = 1u << 20;
inline constexpr std::chrono::seconds kRemoteAnswerTime{30};
// The repository of the working directory's "vorn" or "origin" remote on the server; the
// context's error when it ends first (git is then stopped), and an error naming the git
// command whose answer passes a bound above.
base::Result<std::string> currentRepo(const Context& ctx, const std::string& serverURL);

}  // namespace vorn::cli
