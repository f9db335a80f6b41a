/*
 * Sets, shows, syncs and removes the push mirror of a repository. mirrorCommand picks a row from a
 * table of lambdas that share ref, operand and path: the last callback reads ORG/REPO, the one
 * before it derives path, and the row then sends its request. set and show print the mirror as
 * describeMirror words it, while sync and remove print a fixed line. The mirror token is taken
 * from standard input, not from the arguments.
 */
#include <optional>
#include <variant>

#include "base/flags.h"
#include "base/format.h"
#include "base/time.h"
#include "base/url_parse.h"
#include "cli/call.h"
#include "cli/display.h"
#include "cli/names.h"
#include "cli/repo.h"

namespace vorn::cli {

// Stands outside the unnamed namespace, as does describeMirror, which takes it and can be linked
// from other files. The answer has no field for the token itself; HasToken only tells whether
// there is one.
struct mirrorResponse {
  std::string URL;
  bool HasToken = false;
  bool InSync = false;
  bool SyncRequested = false;
  std::optional<base::Time> LastAttemptAt;
  std::optional<base::Time> LastSuccessAt;
  std::string LastError;
  std::int64_t Failures = 0;
};
VORN_JSON(mirrorResponse, (URL, "url"), (HasToken, "has_token"), (InSync, "in_sync"),
          (SyncRequested, "sync_requested"), (LastAttemptAt, "last_attempt_at"),
          (LastSuccessAt, "last_success_at"), (LastError, "last_error"), (Failures, "failures"))

std::string describeMirror(const mirrorResponse& m);

namespace {

// token has no omitempty, so with --no-token it still goes out, as an empty string.
struct mirrorSet {
  std::string url, token;
};
VORN_JSON(mirrorSet, (url, "url"), (token, "token"))

const char* const kMirrorUsage =
    "Usage:\n"
    "  vorn repo mirror set ORG/REPO URL [--no-token]\n"
    "      Push every branch and tag of ORG/REPO to URL (https://...), deleting there what's deleted\n"
    "      here. The token (e.g. a GitHub fine-grained token with Contents: read and write) is read\n"
    "      from standard input, so it stays off the command line:\n"
    "        vorn repo mirror set acme/app https://github.com/acme/app.git < token.txt\n"
    "  vorn repo mirror show ORG/REPO\n"
    "  vorn repo mirror sync ORG/REPO       (push now, even if nothing changed)\n"
    "  vorn repo mirror remove ORG/REPO     (stops mirroring; nothing is deleted on the mirror)\n";

int mirrorUsage(Writer& err) {
  (void)err.write(kMirrorUsage);
  return 2;
}

}  // namespace

// The status is chosen in order: InSync wins, then an error means failing, and with neither the
// sync is pending. With InSync false, LastError "denied" and Failures 3, it reads "failing (3 in a
// row; retrying with backoff)", followed by an Error line. That line appears whenever LastError is
// set, also for a mirror in sync. The text has no final newline; the callers in this file add it.
std::string describeMirror(const mirrorResponse& m) {
  std::string s = base::format("Mirror:   %s", m.URL);
  if (!m.HasToken) s += " (no token)";
  s += "\nStatus:   ";
  if (m.InSync)
    s += "in sync";
  else if (!m.LastError.empty())
    s += base::format("failing (%d in a row; retrying with backoff)", m.Failures);
  else
    s += "sync pending";
  // The string is a layout written as a sample time, not a time to print. Without a successful
  // push the line is left out.
  if (m.LastSuccessAt) s += "\nLast push: " + localFormat(*m.LastSuccessAt, "2006-01-02 15:04:05");
  if (!m.LastError.empty()) s += "\nError:    " + m.LastError;
  return s;
}

int mirrorCommand(const Context& ctx, const client& c, const StrList& args, Reader& in, Writer& out,
                  Writer& err) {
  const std::string sub = args.empty() ? "" : args[0];
  std::optional<RepoRef> ref;
  std::string operand;
  std::string path;  // "/repos/ORG/REPO/mirror"
  // args still holds the word itself and the flags of set, so its size is no count of operands.
  // The rows therefore accept any number; the last callback checks for ORG/REPO, and set checks
  // for its one URL.
  const Rows<Call> subs = {
      {"set", anyOperands,
       [&](Call& s) {
         base::FlagSet fs("vorn repo mirror set", err);
         bool& noToken = fs.boolean("no-token", false, "the host needs no token");
         // args[0] is the word and args[1] is ORG/REPO, so the flags and the URL begin at 2. The
         // last callback has refused fewer than two arguments by then, which keeps begin() + 2
         // within the list.
         if (base::parseFlags(fs, StrList(args.begin() + 2, args.end())) || fs.args().size() != 1) {
           return mirrorUsage(err);
         }
         mirrorSet body{fs.args()[0], ""};
         // A password in the URL would sit on the command line and come back in every "show".
         auto url = base::parseURL(body.url);
         // A colon in the user part marks a password: "user:secret" is refused, "user" alone
         // passes. A URL that doesn't parse isn't refused here and is sent as it is.
         if (url.ok() && url->userinfo.find(':') != std::string::npos) {
           return s.refuse(base::Error(
               "the mirror URL holds a password; leave it out and pipe the token on standard input"));
         }
         // Comes after the URL check, so nobody is asked for a token when the URL is refused
         // anyway.
         if (!noToken) {
           auto token = readTokenLine(in, s.err, "Mirror token: ");
           if (!token.ok()) return s.fail(token.error());
           if (token->empty()) {
             return s.fail(
                 base::Error("no token on standard input (use --no-token for a host that takes none)"));
           }
           body.token = *token;
         }
         return s.fetch<mirrorResponse>("PUT", path, body,
                                        [](const mirrorResponse& m) { return describeMirror(m) + "\n"; });
       }},
      {"show", anyOperands,
       [&](Call& s) {
         return s.fetch<mirrorResponse>("GET", path, nullptr,
                                        [](const mirrorResponse& m) { return describeMirror(m) + "\n"; });
       }},
      {"sync", anyOperands,
       [&](Call& s) {
         return s.line("POST", path + "/sync", nullptr,
                       base::format("Syncing. Check with: vorn repo mirror show %s\n", operand));
       }},
      {"remove", anyOperands,
       [&](Call& s) {
         return s.line("DELETE", path, nullptr,
                       base::format("Stopped mirroring %s; nothing was deleted on the mirror.\n", operand));
       }},
  };
  // set reads its own flags after ORG/REPO; repo has logged in already.
  return runSubcommand(
      Family<Call>{subs, kMirrorUsage}, sub, args.size(), c, err,
      [&](const client& api, const Row<Call>*) -> std::variant<Call, int> {
        // Needs ref from the callback below. path is set before the Call is returned, since the
        // rows read it by reference.
        auto repo = repoPath(*ref);
        if (!repo.ok()) return reportError(err, repo.error());
        path = *repo + "/mirror";
        return Call{ctx, api, out, err, kMirrorUsage};
      },
      [&](const Row<Call>&) {
        // The size is tested before args[1] is read because the rows let any count through.
        // operand keeps ORG/REPO as it was typed, for the messages of sync and remove.
        ref = args.size() >= 2 ? splitRepo(args[1]) : std::nullopt;
        if (!ref) return mirrorUsage(err);
        operand = args[1];
        return 0;
      });
}

}  // namespace vorn::cli
