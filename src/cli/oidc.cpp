/*
 * Asks the server for an org's OIDC settings with one GET and prints them as text to copy into a
 * cloud provider. There is no subcommand word, so oidcCommand checks the operand count and logs in
 * itself, then makes the SubCall that runSubcommand would otherwise be given.
 */
#include "cli/oidc.h"

#include "base/format.h"
#include "base/url.h"
#include "cli/simple_command.h"

namespace vorn::cli {

namespace {

struct oidcResponse {
  std::string Issuer;
  std::string DefaultAudience;
  base::JsonMap<std::string> Subjects;
  std::string AWSTrustPolicy;
};
VORN_JSON(oidcResponse, (Issuer, "issuer"), (DefaultAudience, "default_audience"), (Subjects, "subjects"),
          (AWSTrustPolicy, "aws_trust_policy"))

constexpr std::string_view kUsage =
    "Usage: vorn oidc ORG\n\nShows the issuer to register with a cloud provider, the token subjects, and an "
    "AWS "
    "trust policy.\n";

// The audience AWS's security token service expects in a web identity token.
constexpr std::string_view kAWSAudience = "sts.amazonaws.com";

// A key that the reply lacks gives an empty string, so its line prints without a subject and the
// rest still shows.
std::string subject(const oidcResponse& r, std::string_view key) {
  auto it = r.Subjects.find(key);
  return it == r.Subjects.end() ? "" : it->second;
}

}  // namespace

int oidcCommand(const Context& ctx, const Args& args, Reader&, Writer& out, Writer& err, const Env& env) {
  const auto& a = argList(args);
  // The count is checked before the login, so a wrong command line gets its usage without one.
  if (a.size() != 1) {
    (void)usageError(err, kUsage);
    return usageError(err, "\n");
  }
  auto c = login(env, err);
  if (!c) return 1;
  SubCall s{{ctx, *c, out, err, kUsage}, a};
  // joinPath's result is passed on unopened, so an error in it is left to fetch.
  return s.fetch<oidcResponse>(
      "GET", base::joinPath({"orgs", a[0], "oidc"}), nullptr, [](const oidcResponse& r) {
        return base::format("Issuer:   %s\nAudience: %s for AWS; %s when a job asks for none\n", r.Issuer,
                            kAWSAudience, r.DefaultAudience) +
               base::format("Subjects: %s\n          %s (a job with an environment)\n          %s\n\n",
                            subject(r, "ref"), subject(r, "environment"), subject(r, "pull_request")) +
               base::format(
                   "Jobs need permissions: id-token: write. An AWS role trust policy to start from:\n\n%s\n",
                   r.AWSTrustPolicy);
      });
}

}  // namespace vorn::cli
