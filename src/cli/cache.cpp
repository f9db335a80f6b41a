#include "cli/cache.h"

#include <cstdint>
#include <vector>

#include "base/format.h"
#include "base/json.h"
#include "base/table.h"
#include "base/time.h"
#include "cli/call.h"
#include "cli/display.h"
#include "cli/names.h"
#include "cli/simple_command.h"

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

}  // namespace

int cacheCommand(const Context& ctx, const Args& args, Reader&, Writer& out, Writer& err, const Env& env) {
  const auto& a = argList(args);
  if (a.size() < 2 || a[1].find('/') == std::string::npos) return usageError(err, kUsage);
  if (a.size() != (a[0] == "list" ? 2u : 3u)) return usageError(err, kUsage);
  auto c = login(env, err);
  if (!c) return 1;
  auto repo = repoPath(*splitRepo(a[1]));
  if (!repo.ok()) return reportError(err, repo.error());
  std::string path = *repo + "/caches";
  std::vector<cacheEntry> entries;
  if (auto e = c->do_(ctx, "GET", path, nullptr, &entries)) return reportError(err, e);

  // An unknown word with ID|KEY is told only once the entries are read.
  const Rows<Call> subs = {
      {"list", anyOperands,
       [&](Call&) {
         base::TabWriter tw(out);
         (void)tw.write("ID\tKEY\tREF\tSIZE\tLAST USED\n");
         for (const auto& e : entries)
           (void)base::fprintf(tw, "%d\t%s\t%s\t%.1f MB\t%s\n", e.id, e.key, branchName(e.ref),
                               static_cast<double>(e.size) / 1048576.0, shortTime(e.last_used_at));
         (void)tw.flush();
         return 0;
       }},
      {"delete", anyOperands,
       [&](Call&) {
         const std::string& which = a[2];
         // The argument may name one entry by its id or every entry of a key; when it is one
         // entry's id and another's key, deleting both would surprise whoever meant either.
         const cacheEntry* byID = nullptr;
         std::string otherKeyed;
         for (const auto& e : entries) {
           if (std::to_string(e.id) == which) {
             if (!byID) byID = &e;
           } else if (e.key == which) {
             otherKeyed += (otherKeyed.empty() ? "" : ", ") + std::to_string(e.id);
           }
         }
         if (byID && !otherKeyed.empty())
           return reportError(
               err, base::errorf("%s is the id of cache entry %d (key %q) and the key of cache entry %s; "
                                 "nothing deleted (vorn cache list %s)",
                                 which, byID->id, byID->key, otherKeyed, a[1]));
         int deleted = 0;
         for (const auto& e : entries) {
           if (std::to_string(e.id) != which && e.key != which) continue;
           if (auto failed = c->do_(ctx, "DELETE", path + "/" + std::to_string(e.id)))
             return reportError(err, failed);
           deleted++;
         }
         if (deleted == 0) return reportError(err, base::errorf("no cache %q", which));
         (void)base::fprintf(out, "Deleted %d cache entries.\n", deleted);
         return 0;
       }},
  };
  const auto* row = findRow(subs, a[0]);
  if (!row) return usageError(err, kUsage);
  Call call{ctx, *c, out, err, kUsage};
  return row->run(call);
}

}  // namespace vorn::cli
