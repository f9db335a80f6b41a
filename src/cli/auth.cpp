/*
 * Saves, shows and removes the login kept in the CLI config, and lends it to git. authEntry splits
 * off git's helper call, and authCommand picks the other words from a table. authLogin tries the
 * token on the server before it saves it; authStatus and gitCredential work from what was saved.
 * repoOfRemote and currentRepo stand apart from the token: they match git remotes against the host
 * of a server URL given by the caller.
 */
#include "cli/auth.h"

#include <re2/re2.h>
#include <unistd.h>

#include <cerrno>
#include <map>

#include "api/config.h"
#include "base/flags.h"
#include "base/format.h"
#include "base/json.h"
#include "base/text.h"
#include "base/url_parse.h"
#include "cli/call.h"
#include "cli/names.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/secret_input.h"

namespace vorn::cli {

namespace {

// The part of the "/user" answer that proves a token works and tells whose it is.
struct userResponse {
  std::string username;
  std::string email;
  bool is_admin = false;
};
VORN_JSON(userResponse, (username, "username"), (email, "email"), (is_admin, "is_admin"))

constexpr size_t kMaxCredentialLine = 65536;

// One line of git's request, its "\n" dropped. False at the end of the input, on a read
// error, or for a line longer than git ever sends.
bool readCredentialLine(Reader& in, std::string& line) {
  line.clear();
  char c;
  while (true) {
    auto n = in.read(&c, 1);
    // Bytes read before the input ends still count as a line, so a last line without "\n" isn't
    // lost; the next call then returns false.
    if (!n.ok() || *n == 0) return !line.empty();
    if (c == '\n') break;
    line.push_back(c);
    // A line may hold up to 65535 bytes. Reaching 65536 returns false, which gitCredential takes
    // as the end of the request.
    if (line.size() >= kMaxCredentialLine) return false;
  }
  // Dropping the "\r" also makes a bare "\r\n" an empty line, which is what ends a request.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

// A token never shows whole: a long one keeps a few leading characters as a hint.
std::string maskToken(const std::string& token) {
  // A token of up to 15 bytes shows nothing. Longer ones show at most 4 bytes: if byte 4 continues
  // a character that began at byte 3, n steps back to 3, so the cut never splits it.
  if (token.size() <= 15) return "…";
  size_t n = 4;
  while (n > 0 && (static_cast<unsigned char>(token[n]) & 0xC0) == 0x80) --n;  // whole characters only
  return token.substr(0, n) + "…";
}

int authLogout(Writer& out, Writer& err, const Env& env) {
  auto path = api::configPath(env);
  base::Error e = path.error();
  // A config file that is already gone counts as logged out, so a second logout succeeds too.
  if (path.ok() && ::unlink(path->c_str()) != 0 && errno != ENOENT)
    e = platform::pathError("remove", *path, errno);
  if (e) {
    return reportError(err, e);
  }
  (void)out.write("Logged out.\n");
  return 0;
}

}  // namespace

int authEntry(const Context& ctx, const Args& args, Reader& in, Writer& out, Writer& err, const Env& env) {
  const auto& list = argList(args);
  if (!list.empty() && list[0] == "git-credential") {
    // The word itself is dropped, so "git-credential get" arrives as the single argument "get".
    return gitCredential(std::vector<std::string>(list.begin() + 1, list.end()), in, out, err, env);
  }
  return authCommand(ctx, args, in, out, err, env);
}

int authCommand(const Context& ctx, const Args& args, Reader& in, Writer& out, Writer& err, const Env& env) {
  const auto& list = argList(args);
  if (list.empty()) {
    (void)err.write("Usage: vorn auth login|status|logout\n");
    return 2;
  }
  const std::string& sub = list[0];
  // No login is made for these: login makes one, status and logout read it themselves.
  using None = std::nullptr_t;
  // The rows capture this call's arguments by reference, so the table is built anew on each call
  // and can't be a shared static.
  const Rows<None> subs = {
      {"login", anyOperands,
       [&](None&) {
         return authLogin(ctx, std::vector<std::string>(list.begin() + 1, list.end()), in, out, err, env);
       }},
      {"logout", anyOperands, [&](None&) { return authLogout(out, err, env); }},
      {"status", anyOperands,
       [&](None&) {
         auto cfg = api::loadCLIConfig(env);
         // A config that can't be read and a token the server turns down end in the same report
         // below.
         base::Error e = cfg.ok() ? authStatus(ctx, cfg->Server, cfg->Token, out) : cfg.error();
         if (e) {
           return reportError(err, e);
         }
         return 0;
       }},
  };
  const auto* row = findRow(subs, sub);
  if (!row) return unknownCommand(err, "auth", sub);
  None none;
  return row->run(none);
}

// The order matters: the server is required before the prompt, and the token is tried before it is
// saved, so a failed login leaves the saved one as it was.
int authLogin(const Context& ctx, const std::vector<std::string>& args, Reader& in, Writer& out, Writer& err,
              const Env& env) {
  base::FlagSet fs("vorn auth login", err);
  std::string& server = fs.string("server", "", "vorn server URL, e.g. https://vorn.example.com:8443");
  fs.setUsage([&err] {
    (void)err.write(
        "Usage: vorn auth login --server URL\n"
        "\nReads a personal access token from standard input, checks it, and saves it.\n");
  });
  if (fs.parse(args)) return 2;
  if (server.empty()) {
    fs.usage();
    return 2;
  }
  (void)err.write("Paste a personal access token: ");
  // The prompt and the newline after the input go to err, which keeps out for the result line
  // alone.
  std::string line;
  auto got = platform::readSecretLine(in, line);
  (void)err.write("\n");
  if (!got.ok()) {
    return reportError(err, got.error());
  }
  // Whitespace around the pasted text is dropped here, before the token is either used or saved.
  std::string token(base::trimSpace(line));
  auto c = newClient(server, token);
  if (!c.ok()) {
    return reportError(err, base::Error("no token given"));
  }
  userResponse user;
  // An answer from "/user" is the proof that the token works, and it supplies the name shown at
  // the end.
  if (auto e = c->do_(ctx, "GET", "/user", nullptr, &user)) {
    return reportError(err,
                       base::errorf("checking the token with %s: %s", base::redactURL(c->server), e.text()));
  }
  // The server is saved as typed; the messages print it through redactURL instead.
  auto path = api::saveCLIConfig(env, server, token);
  if (!path.ok()) {
    return reportError(err, base::errorf("saving the login: %s", path.error().text()));
  }
  (void)base::fprintf(out, "Logged in to %s as %s. Saved in %s.\n", base::redactURL(c->server), user.username,
                      *path);
  return 0;
}

base::Error authStatus(const Context& ctx, const std::string& server, const std::string& token, Writer& out) {
  client c = VORN_TRY_VALUE(newClient(server, token));
  userResponse user;
  if (auto e = c.do_(ctx, "GET", "/user", nullptr, &user))
    return base::Error::wrap(e, base::redactURL(c.server));
  (void)base::fprintf(out, "Logged in to %s as %s%s with token %s\n", base::redactURL(server), user.username,
                      user.is_admin ? " (site admin)" : "", maskToken(token));
  return base::Error();
}

int gitCredential(const std::vector<std::string>& args, Reader& in, Writer& out, Writer&, const Env& env) {
  // git also calls its helpers with "store" and "erase". Those get no output and status 0, so git
  // can't change the saved login.
  if (args.size() != 1 || args[0] != "get") return 0;
  std::map<std::string, std::string> request;
  std::string line;
  // The request ends at an empty line or the end of the input. Each line is split at its first
  // "=", so "path=a=b" stores "a=b" under "path", and a repeated key keeps its last value.
  while (readCredentialLine(in, line) && !line.empty()) {
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    request[line.substr(0, eq)] = line.substr(eq + 1);
  }
  auto cfg = api::loadCLIConfig(env);
  // Printing nothing means "no answer" to git, which then goes on to its other helpers or asks the
  // user. The same holds for the returns below.
  if (!cfg.ok() || cfg->Server.empty() || cfg->Token.empty()) return 0;
  auto url = base::parseURL(cfg->Server);
  if (!url.ok()) return 0;
  // A login saved without a scheme or host would match a request that names neither.
  const std::string& protocol = request["protocol"];
  const std::string& host = request["host"];
  if (protocol.empty() || host.empty()) return 0;
  // The token is written only when scheme and host both match the saved server. The saved scheme
  // is lower-cased first, while the host has to match exactly.
  if (protocol != base::toLower(url->scheme) || host != url->host) return 0;
  (void)base::fprintf(out, "username=vorn\npassword=%s\n", cfg->Token);
  return 0;
}

// The leading "!" makes git run the rest as a shell command. A quote in the path closes the quoted
// part, adds an escaped quote and opens it again: /a'b becomes '/a'\''b'.
std::string helperSetting(std::string_view path) {
  std::string s = "!'";
  for (char c : path) {
    if (c == '\'')
      s += "'\\''";
    else
      s += c;
  }
  s += "' auth git-credential";
  return s;
}

base::Result<std::string> credentialHelper() {
  std::string path = VORN_TRY_VALUE(platform::executablePath());
  return helperSetting(path);
}

const re2::RE2& remoteURLPattern() {
  static const re2::RE2 pattern(R"(^(?:ssh://)?(?:[^@/]+@)?([^:/]+)(?::\d+)?[:/](.+)$)");
  return pattern;
}

std::string repoOfRemote(std::string_view remoteURL, std::string_view serverHost) {
  std::string_view remote = base::trimSpace(remoteURL);
  std::string host, path;
  auto url = base::parseURL(remote);
  // Web addresses have to be taken apart here, since the pattern would read "https" as the host
  // and the rest as the path.
  if (url.ok() && (url->scheme == "http" || url->scheme == "https")) {
    host = url->hostname;
    path = url->path;
  } else if (!re2::RE2::PartialMatch(re2::StringPiece(remote.data(), remote.size()), remoteURLPattern(),
                                     &host, &path)) {
    return "";
  }
  if (host.empty() || !base::equalFold(host, serverHost)) return "";
  std::string_view p = path;
  while (!p.empty() && p.front() == '/') p.remove_prefix(1);
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  // The slashes go first, so "/org/repo.git/" also loses its ".git" and becomes "org/repo".
  if (base::hasSuffix(p, ".git")) p.remove_suffix(4);
  auto slash = p.find('/');
  // Exactly one slash with text on both sides is accepted. "org" and "a/b/c" fail, and so does
  // "org/.git", which has become "org/" by now.
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == p.size() ||
      p.find('/', slash + 1) != std::string_view::npos) {
    return "";
  }
  return std::string(p);
}

base::Result<std::string> currentRepo(const Context& ctx, const std::string& serverURL) {
  base::URL url = VORN_TRY_VALUE(base::parseURL(serverURL));
  // The first remote that names a repository on the server wins, so "vorn" goes before "origin".
  for (const char* remote : {"vorn", "origin"}) {
    platform::ChildSpec spec;
    spec.argv = {"git", "remote", "get-url", remote};
    spec.out = platform::ChildStream::capture();
    spec.maxOutput = kMaxRemoteAnswer;
    spec.maxTime = kRemoteAnswerTime;
    auto r = platform::runChild(ctx, spec);
    // The context is checked before the child's result; otherwise a cancelled run would pass for a
    // missing remote and the search would go on.
    if (auto e = ctx.err()) return e;
    if (!r.ok() && r.error().is<platform::childRefused>())
      return base::Error::wrap(r.error(), base::format("git remote get-url %s", remote));
    // Other failures and a non-zero exit, such as git's for an unknown remote, just move on to the
    // next name.
    if (!r.ok() || r->exitCode != 0) continue;
    std::string repo = repoOfRemote(r->out, url.hostname);
    if (!repo.empty()) return repo;
  }
  return base::errorf("say which repository (ORG/REPO): this isn't a clone of a repository on %s",
                      url.hostname);
}

}  // namespace vorn::cli
