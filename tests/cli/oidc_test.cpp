/*
 * Checks that vorn oidc turns one GET for an organization's settings into a readable summary
 * followed by the AWS trust policy. The rows cover a full reply, a nearly empty one, a name that
 * cannot go into a path, and wrong operand counts, which give the usage text and code 2.
 */
#include "cli/oidc.h"

#include <gtest/gtest.h>

#include "simple_command_cases.h"

namespace vorn::cli {
namespace {

const std::string kOidcUsage =
    "Usage: vorn oidc ORG\n\nShows the issuer to register with a cloud provider, the token subjects, and an "
    "AWS "
    "trust policy.\n\n";

TEST(Oidc, Requests) {
  // A space in the name is escaped, so "acme corp" is requested as acme%20corp, while ".." is
  // refused with code 1. Fields absent from the reply print as empty text with their labels kept.
  // The policy arrives as a JSON string, so its escaped \n become real line breaks.
  cases::runCases({
      {{"oidc", "acme corp"},
       "GET",
       "/orgs/acme%20corp/oidc",
       "",
       R"({"issuer":"https://vorn.example/oidc/acme","default_audience":"vorn","aws_trust_policy":"{\n  \"Version\": 1\n}",
           "subjects":{"ref":"repo:acme/app:ref:refs/heads/main","environment":"repo:acme/app:environment:prod",
                       "pull_request":"repo:acme/app:pull_request"}})",
       "Issuer:   https://vorn.example/oidc/acme\n"
       "Audience: sts.amazonaws.com for AWS; vorn when a job asks for none\n"
       "Subjects: repo:acme/app:ref:refs/heads/main\n"
       "          repo:acme/app:environment:prod (a job with an environment)\n"
       "          repo:acme/app:pull_request\n"
       "\n"
       "Jobs need permissions: id-token: write. An AWS role trust policy to start from:\n"
       "\n"
       "{\n  \"Version\": 1\n}\n"},
      {{"oidc", "acme"},
       "GET",
       "/orgs/acme/oidc",
       "",
       R"({"issuer":"i"})",
       "Issuer:   i\nAudience: sts.amazonaws.com for AWS;  when a job asks for none\n"
       "Subjects: \n           (a job with an environment)\n          \n\n"
       "Jobs need permissions: id-token: write. An AWS role trust policy to start from:\n\n\n"},
      {{"oidc", ".."},
       "",
       "",
       "",
       "",
       "",
       "vorn: invalid name \"..\": \".\" and \"..\" are not allowed in a URL path\n",
       1},
      {{"oidc"}, "", "", "", "", "", kOidcUsage, 2},
      {{"oidc", "a", "b"}, "", "", "", "", "", kOidcUsage, 2},
  });
}

}  // namespace
}  // namespace vorn::cli
