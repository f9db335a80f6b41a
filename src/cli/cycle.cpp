/*
 * Turns a `vorn cycle` line into one request under an org's cycles and prints the answer.
 * cycleCommand reads the flags first, then gives runSubcommand a builder that makes a cycleCall,
 * with its path and JSON body, for the row found. The row's function then sends that call. What
 * list, create and edit print goes through the same cycleLine, so a cycle reads alike after any of
 * them.
 */
#include "cli/cycle.h"

#include <cstdint>
#include <map>
#include <variant>

#include "base/flags.h"
#include "base/format.h"
#include "base/json.h"
#include "base/table.h"
#include "base/url.h"
#include "cli/call.h"
#include "cli/names.h"
#include "cli/pr.h"
#include "cli/subcommand.h"

namespace vorn::cli {

namespace {

struct cycle {
  std::int64_t id = 0;
  std::string name;
  std::string starts_on;
  std::string ends_on;
  std::map<std::string, std::int64_t> progress;  // work items by status
};
VORN_JSON(cycle, (id, "id"), (name, "name"), (starts_on, "starts_on"), (ends_on, "ends_on"),
          (progress, "progress"))

constexpr std::string_view kCycleUsage =
    "Usage:\n"
    "  vorn cycle list ORG                           with each cycle's work counted by status\n"
    "  vorn cycle create ORG --name NAME [--starts YYYY-MM-DD] [--ends YYYY-MM-DD]\n"
    "  vorn cycle edit ORG ID [--name NAME] [--starts YYYY-MM-DD|none] [--ends YYYY-MM-DD|none]\n"
    "  vorn cycle delete ORG ID                      its work items keep going, in no cycle\n";

// Work that is "done" or "cancelled" both counts as done: a progress of done 3, cancelled 1 and
// open 4 reads "4/8 done". A cycle without work items reads "0/0 done".
std::string cycleLine(const cycle& c) {
  std::string dates = c.starts_on.empty() && c.ends_on.empty() ? "undated" : c.starts_on + " to " + c.ends_on;
  std::int64_t done = 0, total = 0;
  for (const auto& [status, n] : c.progress) {
    total += n;
    if (status == "done" || status == "cancelled") done += n;
  }
  return base::format("%d\t%s\t%s\t%d/%d done\n", c.id, c.name, dates, done, total);
}

// A cycle subcommand once its path and body are made.
struct cycleCall : Call {
  std::string path;    // "/orgs/ORG/cycles", and "/ID" for edit and delete
  base::JsonAny body;  // the flags given, for create and edit
  std::string name;    // --name
};

// The cycle the request answers with, as one line.
int oneCycle(cycleCall& c, std::string_view method) {
  cycle made;
  // A nonzero code from send is returned as it stands, before made is read, so a failed request
  // prints no line.
  if (int rc = c.send(method, c.path, c.body, &made)) return rc;
  base::TabWriter tw(c.out);
  (void)tw.write(cycleLine(made));
  (void)tw.flush();
  return 0;
}

const Rows<cycleCall>& subcommands() {
  static const Rows<cycleCall> table = {
      {"list", 1, [](cycleCall& c) { return c.table<cycle>(c.path, "", cycleLine); }},
      {"create", 1,
       [](cycleCall& c) {
         // The text is tested rather than whether the flag was set, so --name "" is refused like a
         // missing --name, before a POST is sent.
         if (c.name.empty()) return c.fail(base::Error("--name is required"));
         return oneCycle(c, "POST");
       }},
      {"edit", 2, [](cycleCall& c) { return oneCycle(c, "PATCH"); }},
      {"delete", 2, [](cycleCall& c) { return c.line("DELETE", c.path, nullptr, "Deleted\n"); }},
  };
  return table;
}

}  // namespace

int cycleCommand(const Context& ctx, const Args& args, Reader&, Writer& out, Writer& err, const Env& env) {
  const auto& list = argList(args);
  if (list.empty()) return usageError(err, kCycleUsage);
  const std::string& sub = list[0];
  base::FlagSet fs("vorn cycle " + sub, err);
  std::string& name = fs.string("name", "", "the cycle's name");
  std::string& starts = fs.string("starts", "", "its first day, YYYY-MM-DD (none clears it)");
  std::string& ends = fs.string("ends", "", "its last day, YYYY-MM-DD (none clears it)");
  if (base::parseFlags(fs, {list.begin() + 1, list.end()})) return 2;
  const auto& ops = fs.args();
  return runSubcommand(
      Family<cycleCall>{subcommands(), kCycleUsage}, sub, ops.size(), env, err,
      [&](const client& c, const Row<cycleCall>* row) -> std::variant<cycleCall, int> {
        // The body starts as an empty object. Each flag that was given adds its key below, so an
        // edit carries just the changes asked for.
        cycleCall call{{ctx, c, out, err, kCycleUsage}, "", base::JsonAny::object(), name};
        std::vector<std::string_view> segs = {"orgs", ops[0], "cycles"};
        std::string id;
        // The path gets the number as parsed, not the text as typed. segs holds string views, so
        // id is declared outside this block: it must still exist when joinPath reads them.
        if (row->operands == 2) {
          auto n = parseDecimal(ops[1]);
          if (!n) return call.usage();
          id = std::to_string(*n);
          segs.push_back(id);
        }
        auto path = base::joinPath(segs);
        if (!path.ok()) return call.fail(path.error());
        call.path = std::move(path).value();

        // isSet tells a flag that was given from one left out, so an edit with --name "" does send
        // an empty name.
        if (fs.isSet("name")) call.body.set("name", base::JsonAny::string(name));
        const std::pair<const char*, const std::string*> days[] = {{"starts", &starts}, {"ends", &ends}};
        for (const auto& [flag, value] : days) {
          if (!fs.isSet(flag)) continue;
          // --starts 2030-01-07 sets "starts_on" to that text, while --starts none sets it to a
          // JsonAny without a value. The date's form isn't checked here.
          call.body.set(std::string(flag) + "_on",
                        *value == "none" ? base::JsonAny() : base::JsonAny::string(*value));
        }
        return call;
      });
}

}  // namespace vorn::cli
