/*
 * Tests the env command: listing, creating and deleting a repository's environments, and reading,
 * setting and removing their protection. Nearly everything is a table of rows for the shared
 * runCases helper, each pairing a command line with the request, the scripted reply and the
 * expected output. The order of checks is pinned too. A repository operand without a slash is
 * refused first, then a missing login, then a wrong subcommand or operand count, and only after
 * that a name that can't go into a path.
 */
#include "cli/environment.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "simple_command_cases.h"

namespace vorn::cli {
namespace {

using cases::RequestCase;

const std::string kUsage =
    "Usage:\n"
    "  vorn env list ORG/REPO          a repository's environments\n"
    "  vorn env create ORG/REPO NAME   create an environment (admin)\n"
    "  vorn env delete ORG/REPO NAME   delete one, with its secrets and variables (admin)\n"
    "  vorn env protection ORG/REPO NAME\n"
    "                                  an environment's protection on Vorn Core\n"
    "  vorn env protect ORG/REPO NAME [--ref REF]... [--approver USER]... [--approvals N]\n"
    "                                  protect it, or change its protection (admin): its jobs wait for\n"
    "                                  approvals and run only for the refs (default refs/heads/main,\n"
    "                                  the org's owners, 1 approval); --approvals 0 is refs only: its\n"
    "                                  jobs don't wait, and run only for the refs\n"
    "  vorn env unprotect ORG/REPO NAME\n"
    "                                  remove its protection (admin)\n"
    "Loosening a protection (fewer approvals, down to 0; a ref added; an approver taken away; removing it; "
    "deleting\n"
    "a protected environment) needs a passkey: do it in the repository's settings on the web.\n"
    "Set an environment's secrets and variables with vorn secret|variable set NAME --repo ORG/REPO --env "
    "ENV.\n";

// The flag parser's own listing, in alphabetical order, with a tab inside each description line.
// The -1 default for approvals stands for "not given", which keeps it apart from 0, a real choice
// meaning refs only.
const std::string kFlagList =
    "Usage of vorn env protect:\n"
    "  -approvals int\n"
    "    \thow many approvals a job needs (default 1; 0: refs only, no wait) (default -1)\n"
    "  -approver value\n"
    "    \ta member who may approve its jobs (repeatable; default the org's owners)\n"
    "  -ref value\n"
    "    \ta ref whose runs may use it (repeatable; default refs/heads/main)\n";

TEST(Env, Requests) {
  const std::string E = "/repos/acme/app/environments";
  const std::string defaults =
      R"({"refs":["refs/heads/main"],"approvers":["ann","bo"],"required_approvals":1})";
  // Creating is a PUT without a body. Unprotecting deletes the protection below the environment,
  // while delete removes the environment itself, so the paths differ only in their ending. Counts
  // keep the plural, as in "1 variables", and an empty list prints nothing. A null approvers list
  // prints like an empty one, leaving just the label and its trailing space.
  cases::runCases({
      {{"env", "list", "acme/app"},
       "GET",
       E,
       "",
       R"([{"name":"prod","secrets":3,"variables":12},{"name":"staging","secrets":0,"variables":1}])",
       "prod     3 secrets  12 variables\n"
       "staging  0 secrets  1 variables\n"},
      {{"env", "list", "acme/app"}, "GET", E, "", "[]", ""},
      {{"env", "create", "acme/app", "prod"},
       "PUT",
       E + "/prod",
       "",
       "",
       "Environment prod is in acme/app\n"},
      {{"env", "delete", "acme/app", "prod"},
       "DELETE",
       E + "/prod",
       "",
       "",
       "Deleted environment prod from acme/app\n"},
      {{"env", "unprotect", "acme/app", "prod"},
       "DELETE",
       E + "/prod/protection",
       "",
       "",
       "Environment prod of acme/app isn't protected\n"},
      {{"env", "protection", "acme/app", "prod"},
       "GET",
       E + "/prod/protection",
       "",
       defaults,
       "refs: refs/heads/main\napprovers: ann, bo\nrequired approvals: 1\n"},
      {{"env", "protection", "acme/app", "prod"},
       "GET",
       E + "/prod/protection",
       "",
       R"({"refs":[],"approvers":null,"required_approvals":0})",
       "refs: \napprovers: \nrequired approvals: 0\n"},
      // Operands are escaped, and shown as typed.
      {{"env", "create", "acme/my/app", "pre prod"},
       "PUT",
       "/repos/acme/my%2Fapp/environments/pre%20prod",
       "",
       "",
       "Environment pre prod is in acme/my/app\n"},
      {{"env", "delete", "acme/app", "prod"},
       "DELETE",
       E + "/prod",
       "",
       R"({"error":{"code":"passkey_required","message":"deleting a protected environment needs a passkey"}})",
       "",
       "vorn: deleting a protected environment needs a passkey (HTTP 403)\n",
       1,
       403},
  });
}

TEST(Env, Protect) {
  const std::string P = "/repos/acme/app/environments/prod/protection";
  // Only the flags given go into the body, so a bare protect sends {} and leaves the rest to the
  // server. The summary is made from the reply: owner1 and owner2 appear though no flag named
  // them. Repeated flags are sent in order with duplicates kept, as with ann, and a value isn't
  // split at commas, so a,b stays one ref. Zero approvals are sent as 0 and switch the wording to
  // "refs only". A reply without approvers leaves a gap after "1 of". A lone "--" at the end is
  // accepted.
  cases::runCases({
      {{"env", "protect", "acme/app", "prod"},
       "PUT",
       P,
       "{}",
       R"({"refs":["refs/heads/main"],"approvers":["owner1","owner2"],"required_approvals":1})",
       "Protected environment prod of acme/app: 1 of owner1, owner2 approve, for refs/heads/main\n"},
      {{"env", "protect", "acme/app", "prod", "--ref", "refs/heads/main", "--ref", "refs/tags/v1",
        "--approvals", "0"},
       "PUT",
       P,
       R"({"refs":["refs/heads/main","refs/tags/v1"],"required_approvals":0})",
       R"({"refs":["refs/heads/main","refs/tags/v1"],"approvers":["ann"],"required_approvals":0})",
       "Protected environment prod of acme/app: refs only, no approvals, for refs/heads/main, "
       "refs/tags/v1\n"},
      {{"env", "protect", "acme/app", "prod", "--approvals", "2", "--approver", "ann", "--approver", "bo",
        "--approver", "ann"},
       "PUT",
       P,
       R"({"approvers":["ann","bo","ann"],"required_approvals":2})",
       R"({"refs":["refs/heads/main"],"approvers":["ann","bo"],"required_approvals":2})",
       "Protected environment prod of acme/app: 2 of ann, bo approve, for refs/heads/main\n"},
      {{"env", "protect", "acme/app", "prod", "--ref=a,b", "--"},
       "PUT",
       P,
       R"({"refs":["a,b"]})",
       R"({"refs":["a,b"],"required_approvals":1})",
       "Protected environment prod of acme/app: 1 of  approve, for a,b\n"},
      {{"env", "protect", "acme/app", "prod", "--approvals", "1"},
       "PUT",
       P,
       R"({"required_approvals":1})",
       R"({"error":{"code":"passkey_required","message":"loosening a protection needs a passkey"}})",
       "",
       "vorn: loosening a protection needs a passkey (HTTP 403)\n",
       1,
       403},
  });
}

TEST(Env, UsageErrors) {
  // These rows name no method or path, and the expected text goes to stderr with exit code 2.
  // Subcommands are case-sensitive, so List is unknown. Only protect parses flags; for protection,
  // --ref and its value are surplus operands. When the flag parser itself fails, its message comes
  // first, then the flag listing, then the usage. Flags typed with two dashes are reported with
  // one.
  cases::runCases({
      {{"env"}, "", "", "", "", "", kUsage, 2},
      {{"env", "list"}, "", "", "", "", "", kUsage, 2},
      {{"env", "list", "acme"}, "", "", "", "", "", kUsage, 2},
      {{"env", "list", "acme/app", "extra"}, "", "", "", "", "", kUsage, 2},
      {{"env", "create", "acme/app"}, "", "", "", "", "", kUsage, 2},
      {{"env", "delete", "acme/app", "a", "b"}, "", "", "", "", "", kUsage, 2},
      {{"env", "protect", "acme/app"}, "", "", "", "", "", kUsage, 2},
      {{"env", "protection", "acme/app", "prod", "--ref", "x"}, "", "", "", "", "", kUsage, 2},
      {{"env", "rename", "acme/app", "prod"}, "", "", "", "", "", kUsage, 2},
      {{"env", "List", "acme/app"}, "", "", "", "", "", kUsage, 2},
      // The flags of protect follow NAME, and nothing follows them.
      {{"env", "protect", "acme/app", "--ref", "x", "prod"}, "", "", "", "", "", kUsage, 2},
      {{"env", "protect", "acme/app", "prod", "--ref", "x", "extra"}, "", "", "", "", "", kUsage, 2},
      {{"env", "protect", "acme/app", "prod", "--", "--ref", "x"}, "", "", "", "", "", kUsage, 2},
      {{"env", "protect", "acme/app", "prod", "--approvals", "two"},
       "",
       "",
       "",
       "",
       "",
       "invalid value \"two\" for flag -approvals: parse error\n" + kFlagList + kUsage,
       2},
      {{"env", "protect", "acme/app", "prod", "--env", "x"},
       "",
       "",
       "",
       "",
       "",
       "flag provided but not defined: -env\n" + kFlagList + kUsage,
       2},
  });
}

// A line the family refuses once logged in is refused before its paths are made, so a bad
// name in it is not what is told.
TEST(Env, AWrongLineIsRefusedBeforeItsPaths) {
  const std::string dots = "vorn: invalid name \"..\": \".\" and \"..\" are not allowed in a URL path\n";
  // The first three rows have both faults, a bad repository name and a wrong subcommand or operand
  // count, and the usage wins with exit code 2. The last three are well formed, so the path is
  // built and the name ".." is refused with exit code 1.
  cases::runCases({
      {{"env", "protect", "acme/.."}, "", "", "", "", "", kUsage, 2},
      {{"env", "rename", "acme/..", "prod"}, "", "", "", "", "", kUsage, 2},
      {{"env", "create", "acme/..", "a", "b"}, "", "", "", "", "", kUsage, 2},
      {{"env", "list", "acme/.."}, "", "", "", "", "", dots, 1},
      {{"env", "protect", "acme/app", ".."}, "", "", "", "", "", dots, 1},
      {{"env", "delete", "acme/app", ".."}, "", "", "", "", "", dots, 1},
  });
}

// Both lines use the unknown subcommand rename and have no login. With a valid repository the
// login is missed first, exit code 1; with acme, which has no slash, the usage comes before the
// login is looked at, exit code 2.
TEST(Env, LoginComesAfterTheRepositoryAndBeforeTheSubcommand) {
  auto noLogin = testing::runCli({"env", "rename", "acme/app"});
  auto badRepo = testing::runCli({"env", "rename", "acme"});
  EXPECT_EQ(noLogin.code, 1);
  EXPECT_EQ(noLogin.out, "");
  EXPECT_EQ(noLogin.err, testing::kNotLoggedIn);
  EXPECT_EQ(badRepo.code, 2);
  EXPECT_EQ(badRepo.err, kUsage);
}

}  // namespace
}  // namespace vorn::cli
