// `vorn autonomy`: the autonomy policy of an org or a repository, which says how much work
// Vorn Core carries on without a person. `show` prints the policy in force, `set` stores a
// new version of the target's document from a JSON file or standard input, and `mode`
// changes only the document's mode.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/time.h"
#include "cli/frame.h"

namespace vorn::cli {

// One stored version of a policy document.
struct autonomyVersion {
  std::int64_t Version = 0;
  base::JsonMap<base::JsonAny> Policy;
  std::string SetBy;
  base::Time CreatedAt;
};
VORN_JSON(autonomyVersion, (Version, "version"), (Policy, "policy"), (SetBy, "set_by"),
          (CreatedAt, "created_at"))

// The policy in force and the versions it comes from (0: none).
struct autonomyEffective {
  base::JsonMap<base::JsonAny> Policy;
  std::int64_t TenantVersion = 0;
  std::int64_t RepositoryVersion = 0;
  base::JsonList<std::string> HardRules;
};
VORN_JSON(autonomyEffective, (Policy, "policy"), (TenantVersion, "tenant_version"),
          (RepositoryVersion, "repository_version"), (HardRules, "hard_rules"))

// The server's answer for an org or a repository: the target's own document, the policy in
// force, and the document's versions in the server's order.
struct autonomyView {
  autonomyVersion Document;
  autonomyEffective Effective;
  base::JsonList<autonomyVersion> Versions;
};
VORN_JSON(autonomyView, (Document, "document"), (Effective, "effective"), (Versions, "versions"))

int autonomyCommand(const Context& ctx, const Args& args, Reader& in, Writer& out, Writer& err,
                    const Env& env);

// The panel of the policy in force for target (as typed): a header naming the versions in
// force, one labelled row per part of the policy, the hard rules, and with versions the
// document's versions.
void printAutonomy(Writer& out, std::string_view target, bool versions, const autonomyView& view);

}  // namespace vorn::cli
