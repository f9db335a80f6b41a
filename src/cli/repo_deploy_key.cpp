/*
 * Lists, adds and removes a repository's deploy keys through the server's keys endpoint. The flags
 * are parsed once, whatever the word, and a table of lambdas holds each word's request and output.
 * runSubcommand gets that table with two callbacks: the last reads ORG/REPO into ref, the other
 * builds path from ref and returns the call a row works on. The rows capture path by reference, so
 * it has to be filled before a row runs.
 */
#include <optional>
#include <variant>

#include "base/flags.h"
#include "base/format.h"
#include "base/table.h"
#include "base/text.h"
#include "base/url.h"
#include "cli/display.h"
#include "cli/names.h"
#include "cli/repo.h"
#include "cli/simple_command.h"
#include "cli/ssh_key.h"
#include "platform/files.h"

namespace vorn::cli {

namespace {

struct key {
  std::int64_t id = 0;
  std::string name, fingerprint;
  bool read_only = false;
  std::string last_used_at;
};
VORN_JSON(key, (id, "id"), (name, "name"), (fingerprint, "fingerprint"), (read_only, "read_only"),
          (last_used_at, "last_used_at"))

struct keyAdd {
  // The underscore keeps the member apart from the type key above; the JSON field is still "key".
  std::string name, key_;
  bool read_only = true;
};
VORN_JSON(keyAdd, (name, "name"), (key_, "key"), (read_only, "read_only"))

const char* const kDeployKeyUsage =
    "Usage:\n"
    "  vorn repo deploy-key list ORG/REPO\n"
    "  vorn repo deploy-key add ORG/REPO KEY.pub [--name NAME] [--write]\n"
    "      Read-only unless --write, which lets the key push.\n"
    "  vorn repo deploy-key remove ORG/REPO ID\n";

const char* access(bool readOnly) { return readOnly ? "read-only" : "read-write"; }

}  // namespace

int deployKeyCommand(const Context& ctx, const client& c, const StrList& args, Writer& out, Writer& err) {
  auto usage = [&err] {
    (void)err.write(kDeployKeyUsage);
    return 2;
  };
  if (args.empty()) return usage();
  const std::string& sub = args[0];
  base::FlagSet fs("vorn repo deploy-key " + sub, err);
  std::string& name = fs.string("name", "", "a name for the key (default: the key's comment)");
  bool& write = fs.boolean("write", false, "allow pushing");
  // A bad flag returns 2 here, before runSubcommand is called and so before a request is sent.
  if (base::parseFlags(fs, StrList(args.begin() + 1, args.end()))) return 2;
  const auto& ops = fs.args();
  std::string path;  // "/repos/ORG/REPO/keys", once ORG/REPO is read
  const std::vector<Subcommand> subs = {
      {"list", 1,
       [&](SubCall& s) {
         std::vector<key> keys;
         if (int rc = s.send("GET", path, nullptr, &keys)) return rc;
         base::TabWriter tw(s.out);
         for (const auto& k : keys) {
           (void)base::fprintf(tw, "%d\t%s\t%s\t%s\n", k.id, k.name, access(k.read_only), k.fingerprint);
         }
         (void)tw.flush();
         return 0;
       }},
      {"add", 2,
       [&](SubCall& s) {
         const std::string& file = s.ops[1];
         auto text = readPublicKey(file);
         // A refused file is a wrong command line here.
         if (!text.ok())
           return text.error().as<keyFileRefused>() ? s.refuse(text.error()) : s.fail(text.error());
         // The server is told read_only, the opposite of --write: without the flag, write is false
         // and read_only goes out as true. Without --name an empty name is sent; the key's comment
         // isn't looked up here.
         keyAdd body{name, std::move(text).value(), !write};
         key k;
         // The line below prints the server's answer in k, not the body sent, so it shows the name
         // and access the server returned.
         if (int rc = s.send("POST", path, body, &k)) return rc;
         (void)base::fprintf(s.out, "Added %s deploy key %q (%s) to %s\n", access(k.read_only), k.name,
                             k.fingerprint, s.ops[0]);
         return 0;
       }},
      {"remove", 2,
       [&](SubCall& s) {
         // The ID comes from the command line and goes into the URL, so it is made a path segment
         // first. That it is a number isn't checked here.
         auto id = base::pathSegment(s.ops[1]);
         if (!id.ok()) return s.fail(id.error());
         return s.line("DELETE", path + "/" + *id, nullptr,
                       base::format("Removed deploy key %s from %s\n", s.ops[1], s.ops[0]));
       }},
  };
  // Set by the last callback and dereferenced without a check in the one before it, so the
  // operands must be read before the call is built.
  std::optional<RepoRef> ref;
  // repo has logged in already.
  return runSubcommand(
      Family<SubCall>{subs, kDeployKeyUsage}, sub, ops.size(), c, err,
      [&](const client& api, const Subcommand*) -> std::variant<SubCall, int> {
        auto repo = repoPath(*ref);
        if (!repo.ok()) return reportError(err, repo.error());
        path = *repo + "/keys";
        return SubCall{{ctx, api, out, err, kDeployKeyUsage}, ops};
      },
      [&](const Subcommand&) {
        // Reads ops[0] without looking at the count, which is why runSubcommand is given
        // ops.size() to hold against the row.
        ref = splitRepo(ops[0]);
        return ref ? 0 : usage();
      });
}

}  // namespace vorn::cli
