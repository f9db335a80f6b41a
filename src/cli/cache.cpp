#include "cli/cache.h"

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "base/format.h"
#include "base/json.h"
#include "base/table.h"
#include "base/time.h"
#include "cli/call.h"
#include "cli/display.h"
#include "cli/names.h"
#include "cli/simple_command.h"
#include "cli/subcommand.h"

namespace vorn::cli {

namespace {

struct cacheEntry {
  std::int64_t id = 0;
  std::string key;
  std::string ref;
  std::int64_t size = 0;
  base::Time last_used_at;
};
VORN_JSON(cacheEntry, (id, "id"), (key, "key"), (ref, "ref"), (size, "size"), (last_used_at, "last_used_at"))

constexpr std::string_view kUsage =
    "Usage:\n"
    "  vorn cache list ORG/REPO\n"
    "  vorn cache delete ORG/REPO ID|KEY\n";

// A cache subcommand once the repository's entries are read.
struct cacheCall : Call {
  const std::vector<std::string>& args;  // the arguments, the word first
  std::string path;                      // "/repos/ORG/REPO/caches"
  std::vector<cacheEntry> entries;
};

int listCaches(cacheCall& c) {
  base::TabWriter tw(c.out);
  (void)tw.write("ID\tKEY\tREF\tSIZE\tLAST USED\n");
  for (const auto& e : c.entries)
    (void)base::fprintf(tw, "%d\t%s\t%s\t%.1f MB\t%s\n", e.id, e.key, branchName(e.ref),
                        static_cast<double>(e.size) / 1048576.0, shortTime(e.last_used_at));
  (void)tw.flush();
  return 0;
}

int deleteCaches(cacheCall& c) {
  const std::string& which = c.args[2];
  // The argument may name one entry by its id or every entry of a key; when it is one
  // entry's id and another's key, deleting both would surprise whoever meant either.
  const cacheEntry* byID = nullptr;
  std::string otherKeyed;
  for (const auto& e : c.entries) {
    if (std::to_string(e.id) == which) {
      if (!byID) byID = &e;
    } else if (e.key == which) {
      otherKeyed += (otherKeyed.empty() ? "" : ", ") + std::to_string(e.id);
    }
  }
  if (byID && !otherKeyed.empty())
    return c.fail(
        base::errorf("%s is the id of cache entry %d (key %q) and the key of cache entry %s; "
                     "nothing deleted (vorn cache list %s)",
                     which, byID->id, byID->key, otherKeyed, c.args[1]));
  int deleted = 0;
  for (const auto& e : c.entries) {
    if (std::to_string(e.id) != which && e.key != which) continue;
    if (auto failed = c.api.do_(c.ctx, "DELETE", c.path + "/" + std::to_string(e.id))) return c.fail(failed);
    deleted++;
  }
  if (deleted == 0) return c.fail(base::errorf("no cache %q", which));
  (void)base::fprintf(c.out, "Deleted %d cache entries.\n", deleted);
  return 0;
}

// list takes ORG/REPO, delete ORG/REPO and ID|KEY.
const Rows<cacheCall>& cacheRows() {
  static const Rows<cacheCall> rows = {
      {"list", 1, listCaches},
      {"delete", 2, deleteCaches},
  };
  return rows;
}

}  // namespace

int cacheCommand(const Context& ctx, const Args& args, Reader&, Writer& out, Writer& err, const Env& env) {
  const auto& a = argList(args);
  // ORG/REPO and the operands of the word's row, ORG/REPO and ID|KEY for an unknown word:
  // any other line is refused before the login.
  if (a.size() < 2 || a[1].find('/') == std::string::npos) return usageError(err, kUsage);
  const Row<cacheCall>* row = findRow(cacheRows(), a[0]);
  if (!(row ? row->takes(a.size() - 1) : a.size() == 3)) return usageError(err, kUsage);
  // The entries are read before the word is looked at: an unknown word with ID|KEY is told
  // only once they are.
  return runSubcommand(Family<cacheCall>{cacheRows(), kUsage, UsageCheck::afterLogin}, row, a.size() - 1, env,
                       err, [&](const client& c, const Row<cacheCall>*) -> std::variant<cacheCall, int> {
                         cacheCall call{{ctx, c, out, err, kUsage}, a, "", {}};
                         auto repo = repoPath(*splitRepo(a[1]));
                         if (!repo.ok()) return call.fail(repo.error());
                         call.path = *repo + "/caches";
                         if (int rc = call.send("GET", call.path, nullptr, &call.entries)) return rc;
                         return call;
                       });
}

}  // namespace vorn::cli
