/*
 * Builds one GET for the org's audit log from the flags and prints the answer as indented JSON or
 * as tab-separated rows. Flags are parsed and the operand is counted before the login, so a usage
 * mistake needs no login. A path that can't be built isn't reported at once: the failed result
 * goes on to the send or table call.
 */
#include "cli/audit.h"

#include <cstdint>

#include "base/flags.h"
#include "base/format.h"
#include "base/url.h"
#include "cli/display.h"
#include "cli/names.h"
#include "cli/simple_command.h"

namespace vorn::cli {

namespace {

struct auditEvent {
  std::int64_t ID = 0;
  std::string Actor;
  std::string Action;
  std::string Target;
  base::JsonMap<base::JsonAny> Data;
  base::Time CreatedAt;
};
VORN_JSON(auditEvent, (ID, "id"), (Actor, "actor"), (Action, "action"), (Target, "target"), (Data, "data"),
          (CreatedAt, "created_at"))

constexpr std::string_view kUsage =
    "Usage:\n"
    "  vorn audit ORG [--action ACTION|PREFIX.] [--actor USER] [--limit N] [--before ID] [--json]\n"
    "      The org's audit log, newest first (owners). --action team. matches every team action;\n"
    "      --before takes the last id shown, for the next page.\n";

// The event's data as key=value pairs, keys sorted, values in their generic text form.
std::string dataText(const auditEvent& e) {
  // A count of 2 and a name of x come out as "count=2 name=x"; an event without data gives an
  // empty string.
  std::string text;
  for (const auto& [k, v] : e.Data) {
    if (!text.empty()) text += " ";
    text += k + "=" + base::formatAny(v);
  }
  return text;
}

}  // namespace

int auditCommand(const Context& ctx, const Args& args, Reader&, Writer& out, Writer& err, const Env& env) {
  base::FlagSet fs("vorn audit", err);
  auto& action = fs.string("action", "", "an action, or a prefix ending in .");
  auto& actor = fs.string("actor", "", "a username");
  auto& limit = fs.integer("limit", 50, "how many events (at most 500)");
  auto& before = fs.integer("before", 0, "only events older than this id");
  auto& json = fs.boolean("json", false, "print the events as JSON");
  if (base::parseFlags(fs, argList(args))) return 2;
  if (fs.args().size() != 1) return usageError(err, kUsage);
  auto c = login(env, err);
  if (!c) return 1;

  base::Query q;
  q.set("limit", std::to_string(limit)).addNonEmpty("action", action).addNonEmpty("actor", actor);
  // With --before 120 the query gains before=120. Zero, the default, and negative numbers add
  // nothing, so the page starts at the newest event.
  if (before > 0) q.set("before", std::to_string(before));
  auto path = base::joinPath({"orgs", fs.args()[0], "audit-log"});
  if (path.ok()) path = *path + q.suffix();

  SubCall s{{ctx, *c, out, err, kUsage}, fs.args()};
  if (json) {
    base::JsonList<auditEvent> events;
    if (int rc = s.send("GET", path, nullptr, &events)) return rc;
    auto text = base::jsonEncodeIndent(events);
    // The text is complete before the first write, so an encoding failure leaves out empty.
    if (!text.ok()) return reportError(err, text.error());
    (void)out.write(*text + "\n");
    return 0;
  }
  // An event without an actor is shown as the work of "vorn".
  return s.table<auditEvent>(path, "", [](const auditEvent& e) {
    return base::format("%d\t%s\t%s\t%s\t%s\t%s\n", e.ID, localFormat(e.CreatedAt, "2006-01-02 15:04"),
                        e.Actor.empty() ? "vorn" : e.Actor, e.Action, e.Target, dataText(e));
  });
}

}  // namespace vorn::cli
