/*
 * Lists, creates and revokes personal access tokens through requests under /user/tokens.
 * tokenCommand parses the flags that follow the subcommand word, then gives runSubcommand that
 * word, the number of arguments left over and the table from tokenRows. Each row joins a word and
 * its operand count to a function that sends the request and prints the answer. The functions get
 * what they need through a tokenCall, built for the one run from the login's client and the parsed
 * flags.
 */
#include "cli/token.h"

#include <cstdint>
#include <variant>

#include "base/flags.h"
#include "base/format.h"
#include "base/url.h"
#include "cli/display.h"
#include "cli/names.h"
#include "cli/simple_command.h"
#include "cli/subcommand.h"

namespace vorn::cli {

namespace {

// Decodes both the rows of the list and the reply to create; only create's function reads Token.
struct token {
  std::int64_t ID = 0;
  std::string Name;
  std::string Prefix;
  std::string Permission;
  std::string Org;
  std::optional<base::Time> ExpiresAt;
  std::optional<base::Time> LastUsedAt;
  std::string Token;
};
VORN_JSON(token, (ID, "id"), (Name, "name"), (Prefix, "prefix"), (Permission, "permission"), (Org, "org"),
          (ExpiresAt, "expires_at"), (LastUsedAt, "last_used_at"), (Token, "token"))

constexpr std::string_view kUsage =
    "Usage:\n"
    "  vorn token list                 your personal access tokens (not the tokens themselves)\n"
    "  vorn token create NAME [--permission read|write|admin] [--org ORG] [--expires-in-days N]\n"
    "      Prints the new token once, alone on stdout, so it can be piped; it isn't stored.\n"
    "      It can't have more permission than the token you're using.\n"
    "  vorn token revoke ID            delete one of your tokens\n";

}  // namespace

// The layout shows the wanted form through a sample date, as Go's time layouts do, so its digits
// are not free to change.
std::string day(const std::optional<base::Time>& t, std::string_view def) {
  return t ? localFormat(*t, "2006-01-02") : std::string(def);
}

namespace {

// A token subcommand's call, with the flags of create.
struct tokenCall : SubCall {
  // These two refer to the flag set's own strings, so the FlagSet in tokenCommand has to outlive
  // the call; days is a copy.
  const std::string& permission;
  const std::string& org;
  std::int64_t days;
};

const Rows<tokenCall>& tokenRows() {
  static const Rows<tokenCall> rows = {
      {"list", 0,
       [](tokenCall& s) {
         return s.table<token>("/user/tokens", "ID\tNAME\tPREFIX\tPERMISSION\tORG\tEXPIRES\tLAST USED\n",
                               [](const token& t) {
                                 // The seven values follow the heading's tab-separated columns in
                                 // order, so a new column has to be added in both places.
                                 return base::format("%d\t%s\t%s\t%s\t%s\t%s\t%s\n", t.ID, t.Name, t.Prefix,
                                                     t.Permission, t.Org.empty() ? "all" : t.Org,
                                                     day(t.ExpiresAt, "never"), day(t.LastUsedAt, "never"));
                               });
       }},
      {"create", 1,
       [](tokenCall& s) {
         Body body;
         body.text("name", s.ops[0]).text("permission", s.permission);
         // A field that wasn't asked for is left out of the body: with the defaults only name and
         // permission are sent.
         if (!s.org.empty()) body.text("org", s.org);
         if (s.days > 0) body.integer("expires_in_days", s.days);
         token t;
         // A failed request returns its exit code here, before anything is printed as a token.
         if (int rc = s.send("POST", "/user/tokens", body.json(), &t)) return rc;
         printSecret(s.out, s.err, t.Token,
                     base::format("Created token %d (%s, %s), shown once.\n", t.ID, t.Name, t.Permission));
         return 0;
       }},
      {"revoke", 1,
       [](tokenCall& s) {
         const std::string& id = s.ops[0];
         // The ID becomes part of the request's path, so a name typed by mistake, as in "revoke
         // laptop", is refused before any request.
         if (!parseDecimal(id)) return s.refuse(base::Error("give the token's ID, from vorn token list"));
         return s.line("DELETE", base::joinPath({"user", "tokens", id}), nullptr,
                       base::format("Revoked token %s\n", id));
       }},
  };
  return rows;
}

}  // namespace

int tokenCommand(const Context& ctx, const Args& args, Reader&, Writer& out, Writer& err, const Env& env) {
  const auto& a = argList(args);
  if (a.empty()) return usageError(err, kUsage);
  base::FlagSet fs("vorn token " + a[0], err);
  auto& permission = fs.string("permission", "read", "read, write or admin");
  auto& org = fs.string("org", "", "limit the token to this org");
  auto& days = fs.integer("expires-in-days", 0, "expire after this many days (default: never)");
  // Parsing starts after the word, so "create --org acme ci" leaves one argument, "ci", which is
  // the count that create's row asks for.
  if (base::parseFlags(fs, {a.begin() + 1, a.end()})) return 2;
  // The login comes before the word is looked at.
  return runSubcommand(Family<tokenCall>{tokenRows(), kUsage, UsageCheck::afterLogin}, a[0], fs.args().size(),
                       env, err, [&](const client& c, const Row<tokenCall>*) -> std::variant<tokenCall, int> {
                         return tokenCall{{{ctx, c, out, err, kUsage}, fs.args()}, permission, org, days};
                       });
}

}  // namespace vorn::cli
