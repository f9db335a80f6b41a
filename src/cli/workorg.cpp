#include "cli/workorg.h"

#include <re2/re2.h>

#include <utility>
#include <variant>

#include "base/table.h"
#include "base/text.h"
#include "base/url.h"
#include "cli/display.h"
#include "cli/names.h"
#include "cli/pr.h"
#include "cli/workorg_frame.h"
#include "platform/files.h"
#include "sdk/records.h"

namespace vorn::cli {

using base::JsonAny;

trackerFlags::trackerFlags(const std::string& name, base::Writer& err)
    : fs(name, err),
      title(fs.string("title", "", "the title")),
      type(fs.string("type", "", "the type")),
      bug(fs.boolean("bug", false, "a bug (--type bug)")),
      description(fs.string("description", "", "the description, in full")),
      descriptionFile(fs.string("description-file", "", "read the description from a file (- for stdin)")),
      target(fs.string("target", "", "the branch the work is for")),
      state(fs.string("state", "open", "open, done or all (the agent's state)")),
      status(fs.string("status", "",
                       "statuses, comma-separated (list); where an accepted proposal goes (accept)")),
      priority(
          fs.string("priority", "", "a priority: none, urgent, high, medium, low (comma-separated to list)")),
      label(fs.string("label", "", "labels, comma-separated: items with all of them")),
      owner(fs.string("owner", "", "a member's username, me, or none")),
      parent(fs.string("parent", "", "a work item's id, or none")),
      ancestor(fs.string("ancestor", "", "items below this one, at any depth")),
      cycle(fs.string("cycle", "", "a cycle's id, or none")),
      search(fs.string("search", "", "words in the title or description")),
      sort(fs.string("sort", "", "created, updated, priority, target_date or title; - first for descending")),
      limit(fs.integer("limit", 100, "at most this many")),
      targetDate(fs.string("target-date", "", "YYYY-MM-DD, or none")),
      add(fs.string("add", "", "labels to add, comma-separated")),
      remove(fs.string("remove", "", "labels to remove, comma-separated")),
      body(fs.string("body", "", "the comment")),
      reply(fs.integer("reply", 0, "the comment this replies to")),
      reopen(fs.boolean("reopen", false, "reopen the thread instead")),
      reason(fs.string("reason", "", "why")),
      passFinding(fs.integer("pass-finding", 0, "override: pass this blocking finding")),
      raiseBudget(fs.floating("raise-budget", 0, "override: add this many US dollars to its budget")),
      note(fs.string("note", "", "what you want of the specifier or decomposer")),
      dispatch(fs.string(
          "dispatch", "",
          "override: start it on its own despite this check (dependencies, allowlist, last_start)")) {}

base::Result<std::string> tracker::path(std::initializer_list<std::string_view> rest) const {
  std::vector<std::string_view> segs = {"orgs", org, "work"};
  segs.insert(segs.end(), rest.begin(), rest.end());
  return base::joinPath(segs);
}

namespace {
struct idOnly {
  std::int64_t id = 0;
};
VORN_JSON(idOnly, (id, "id"))
}  // namespace

base::Result<std::int64_t> tracker::resolve(std::string_view typed) const {
  workRefParse r = parseWorkRef(typed);
  if (r.number) return *r.number;
  if (!r.isKey) return base::errorf("%q isn't a work item: a key (VORN-76) or a number (76)", r.text);
  std::string p = VORN_TRY_VALUE(path({r.text}));
  idOnly found;
  VORN_TRY(api.do_(ctx, "GET", p, nullptr, &found));
  return found.id;
}

base::Result<std::vector<std::int64_t>> tracker::resolveAll(const std::vector<std::string>& typed) const {
  std::vector<std::int64_t> ids;
  for (const auto& s : typed) ids.push_back(VORN_TRY_VALUE(resolve(s)));
  return ids;
}

base::Result<std::vector<orgWorkItem>> filterWork(std::vector<orgWorkItem> items, std::string_view state) {
  if (state != "all" && state != "open" && state != "done") {
    return base::errorf("--state must be open, done or all, not %q", state);
  }
  if (state == "all") return items;
  std::vector<orgWorkItem> kept;
  for (auto& w : items) {
    bool finished = w.state == "done" || w.state == "discarded";
    if (finished == (state == "done")) kept.push_back(std::move(w));
  }
  return kept;
}

namespace {

bool shownPriority(std::string_view p) { return !p.empty() && p != "none"; }

// At most the first 12 characters of a value's text, as %.12v prints it.
std::string first12(const JsonAny& v) { return base::format("%.12s", valueText(v)); }

}  // namespace

void printWorkItem(base::Writer& out, const orgWorkItem& w) {
  std::string s = base::format("%s %s: %s\n", workRef(w), w.type, w.title);
  s += base::format("status: %s (state %s)", w.status, w.state);
  const JsonAny& lastError = w.data["last_error"];
  if (lastError.isString() && !lastError.text().empty()) s += base::format(" (%s)", lastError.text());
  s += "\n";
  if (!w.repo.empty()) s += base::format("repository: %s, for %s\n", w.repo, valueText(w.data["target"]));
  std::vector<std::string> facts;
  if (shownPriority(w.priority)) facts.push_back("priority " + w.priority);
  if (!w.owner_name.empty()) facts.push_back("owner " + w.owner_name);
  if (w.parent) facts.push_back(base::format("parent #%d", *w.parent));
  if (w.cycle) facts.push_back(base::format("cycle %d", *w.cycle));
  if (!w.target_date.empty()) facts.push_back("target " + w.target_date);
  if (!w.labels.empty()) facts.push_back("labels " + join(w.labels, ", "));
  if (!facts.empty()) s += join(facts, "; ") + "\n";
  if (w.open_blockers && *w.open_blockers > 0)
    s += base::format("blocked by %d open item(s)\n", *w.open_blockers);
  if (!w.actions.empty()) {
    std::vector<std::string> names;
    for (const auto& a : w.actions) names.push_back(a.name);
    s += "actions: " + join(names, ", ") + "\n";
  }
  (void)out.write(s);
}

std::string workItemRow(const orgWorkItem& w) {
  std::string status = w.status;
  if (shownPriority(w.priority)) status += " " + w.priority;
  if (!w.owner_name.empty()) status += " @" + w.owner_name;
  return base::format("%s\t%s\t%s\t%s\t%s\n", workRef(w), w.type, status, w.repo.empty() ? "-" : w.repo,
                      w.title);
}

std::string describeTarget(const JsonAny& t, bool gone) {
  const JsonAny& kind = t["kind"];
  std::string s;
  std::string k = kind.isString() ? kind.text() : std::string();
  if (kind.isString() && k == "work_item") {
    s = base::format("#%s %s (%s)", refValueText(t["id"]), valueText(t["title"]), valueText(t["status"]));
  } else if (kind.isString() && k == "candidate_revision") {
    s = base::format("candidate %s @%s (%s)", valueText(t["candidate"]), refValueText(t["position"]),
                     first12(t["commit"]));
  } else if (kind.isString() && k == "check") {
    s = base::format("check %s on candidate %s (%s)", valueText(t["name"]), valueText(t["candidate"]),
                     valueText(t["state"]));
  } else if (kind.isString() && k == "integration") {
    s = base::format("integration of candidate %s (%s)", valueText(t["candidate"]), first12(t["commit"]));
  } else {
    s = valueText(kind) + " " + valueText(t["id"]);
  }
  if (gone) s += ", gone";
  return s;
}

namespace {

JsonAny numberList(const std::vector<std::int64_t>& ids) {
  JsonAny l = JsonAny::list();
  for (auto id : ids) l.push(JsonAny::integer(id));
  return l;
}

// One item: PATCH and the printed item; several: one bulk POST and a row each.
int applyChange(tracker& t, const std::vector<std::int64_t>& ids, const JsonAny& fields) {
  if (ids.size() == 1) {
    orgWorkItem w;
    if (int rc = t.send("PATCH", t.path({std::to_string(ids[0])}), fields, &w)) return rc;
    printWorkItem(t.out, w);
    return 0;
  }
  JsonAny body = JsonAny::object();
  body.set("items", numberList(ids));
  body.set("fields", fields);
  std::vector<orgWorkItem> items;
  if (int rc = t.send("POST", t.path({"bulk"}), body, &items)) return rc;
  base::TabWriter tw(t.out);
  for (const auto& w : items) (void)tw.write(workItemRow(w));
  (void)tw.flush();
  return 0;
}

// A field that names an item or "none"; a cycle is named by its plain number only.
base::Error setItemField(const tracker& t, JsonAny& fields, std::string_view key, std::string_view text,
                         bool plainOnly) {
  if (text == "none") {
    fields.set(key, JsonAny());
    return {};
  }
  std::optional<std::int64_t> n;
  if (plainOnly) {
    n = parseNumberRef(text);
  } else if (auto r = t.resolve(text); r.ok()) {
    n = *r;
  }
  if (!n) {
    std::string flag(key);
    for (char& c : flag) {
      if (c == '_') c = '-';
    }
    return base::errorf("--%s: a work item, or none", flag);
  }
  fields.set(key, JsonAny::integer(*n));
  return {};
}

int listCmd(tracker& t) {
  const auto& f = t.flags;
  base::Query q;
  q.addNonEmpty("status", f.status)
      .addNonEmpty("type", f.type)
      .addNonEmpty("priority", f.priority)
      .addNonEmpty("label", f.label)
      .addNonEmpty("owner", f.owner)
      .addNonEmpty("parent", f.parent)
      .addNonEmpty("ancestor", f.ancestor)
      .addNonEmpty("cycle", f.cycle)
      .addNonEmpty("q", f.search)
      .addNonEmpty("sort", f.sort)
      .addNonEmpty("repo", t.repo)
      .add("limit", std::to_string(f.limit));
  auto p = t.path({});
  if (p.ok()) p = *p + q.suffix();
  std::vector<orgWorkItem> items;
  if (int rc = t.send("GET", p, nullptr, &items)) return rc;
  auto kept = filterWork(std::move(items), f.state);
  if (!kept.ok()) return t.fail(kept.error());
  base::TabWriter tw(t.out);
  for (const auto& w : *kept) (void)tw.write(workItemRow(w));
  (void)tw.flush();
  return 0;
}

int createCmd(tracker& t) {
  auto& f = t.flags;
  if (t.operands.size() != 1) return t.usage();
  if (f.title.empty()) return t.fail(base::Error("--title is required"));
  std::string description = f.description;
  if (!f.descriptionFile.empty()) {
    base::Result<std::string> text =
        f.descriptionFile == "-" ? base::readAll(t.in) : platform::readFile(f.descriptionFile);
    if (!text.ok()) return t.fail(text.error());
    description = std::move(text).value();
  }
  std::string type = !f.type.empty() ? f.type : f.bug ? "bug" : "task";
  JsonAny fields = JsonAny::object();
  if (!f.parent.empty()) {
    if (base::Error e = setItemField(t, fields, "parent", f.parent, false)) return t.fail(e);
  }
  if (!f.priority.empty()) fields.set("priority", JsonAny::string(f.priority));
  JsonAny body = JsonAny::object();
  body.set("type", JsonAny::string(type));
  body.set("title", JsonAny::string(f.title));
  body.set("description", JsonAny::string(description));
  body.set("repo", JsonAny::string(t.repo));
  body.set("target", JsonAny::string(f.target));
  body.set("fields", fields);
  orgWorkItem w;
  if (int rc = t.send("POST", t.path({}), body, &w)) return rc;
  printWorkItem(t.out, w);
  return 0;
}

int viewCmd(tracker& t) {
  if (t.operands.size() != 2) return t.usage();
  auto id = t.resolve(t.operands[1]);
  if (!id.ok()) return t.usage();
  orgWorkItem w;
  if (int rc = t.send("GET", t.path({std::to_string(*id)}), nullptr, &w)) return rc;
  printWorkItem(t.out, w);
  std::string s;
  if (!w.repo.empty()) {
    auto p = base::joinPath({"repos", t.org, w.repo, "work", std::to_string(w.id), "candidate"});
    sdk::Candidate c;
    // The candidate is extra: without one the item alone is shown.
    if (p.ok() && !t.request("GET", *p, nullptr, &c)) {
      for (const auto& h : c.History) {
        s += base::format("  @%d %.12s %s\n", h.Position, h.Commit, base::firstLine(h.Summary));
      }
    }
  }
  for (const auto& c : w.children)
    s += base::format("child #%d %s (%s): %s\n", c.id, c.type, c.status, c.title);
  for (const auto& r : w.relationships) {
    s += base::format("%s %s [%d]\n", spaced(r.kind), describeTarget(r.target, r.gone), r.id);
  }
  for (const auto& se : w.sessions) s += base::format("session %d: %s, %s\n", se.ID, se.Action, se.State);
  for (const auto& c : w.comments) {
    std::string reply = c.parent && *c.parent != 0 ? base::format(" (reply to %d)", *c.parent) : "";
    s += base::format("comment %d by %s%s: %s\n", c.id, c.author_name.empty() ? "vorn" : c.author_name, reply,
                      base::firstLine(c.body));
  }
  (void)t.out.write(s);
  return 0;
}

int editCmd(tracker& t) {
  const auto& f = t.flags;
  if (t.operands.size() < 2) return t.fail(base::Error("name a work item"));
  auto ids = t.resolveAll(t.ids());
  if (!ids.ok()) return t.fail(ids.error());
  JsonAny fields = JsonAny::object();
  const std::pair<const char*, const std::string*> texts[] = {
      {"title", &f.title}, {"description", &f.description}, {"priority", &f.priority}};
  for (const auto& [name, value] : texts) {
    if (f.given(name)) fields.set(name, JsonAny::string(*value));
  }
  const std::tuple<const char*, const char*, const std::string*> clearable[] = {
      {"owner", "owner", &f.owner}, {"target-date", "target_date", &f.targetDate}};
  for (const auto& [flag, key, value] : clearable) {
    if (f.given(flag)) fields.set(key, *value == "none" ? JsonAny() : JsonAny::string(*value));
  }
  if (f.given("parent")) {
    if (base::Error e = setItemField(t, fields, "parent", f.parent, false)) return t.fail(e);
  }
  if (f.given("cycle")) {
    if (base::Error e = setItemField(t, fields, "cycle", f.cycle, true)) return t.fail(e);
  }
  if (fields.size() == 0) {
    return t.fail(
        base::Error("say what to change: --title, --description, --priority, --owner, --parent, --cycle or "
                    "--target-date"));
  }
  return applyChange(t, *ids, fields);
}

int moveCmd(tracker& t) {
  if (t.operands.size() < 3) return t.fail(base::Error("name a work item"));
  std::vector<std::string> typed(t.operands.begin() + 1, t.operands.end() - 1);
  auto ids = t.resolveAll(typed);
  if (!ids.ok()) return t.fail(ids.error());
  JsonAny fields = JsonAny::object();
  fields.set("status", JsonAny::string(t.operands.back()));
  return applyChange(t, *ids, fields);
}

JsonAny labelList(std::string_view flag) {
  JsonAny l = JsonAny::list();
  while (!flag.empty() || l.size() == 0) {
    auto comma = flag.find(',');
    std::string_view piece = base::trimSpace(flag.substr(0, comma));
    if (!piece.empty()) l.push(JsonAny::string(std::string(piece)));
    if (comma == std::string_view::npos) break;
    flag.remove_prefix(comma + 1);
  }
  return l;
}

int labelCmd(tracker& t) {
  const auto& f = t.flags;
  if (t.operands.size() < 2) return t.fail(base::Error("name a work item"));
  auto ids = t.resolveAll(t.ids());
  if (!ids.ok()) return t.fail(ids.error());
  if (f.add.empty() && f.remove.empty()) return t.fail(base::Error("--add or --remove labels"));
  JsonAny fields = JsonAny::object();
  fields.set("add_labels", labelList(f.add));
  fields.set("remove_labels", labelList(f.remove));
  return applyChange(t, *ids, fields);
}

int commentCmd(tracker& t) {
  const auto& f = t.flags;
  if (t.operands.size() != 2) return t.usage();
  auto id = t.resolve(t.operands[1]);
  if (!id.ok()) return t.usage();
  if (f.body.empty()) return t.fail(base::Error("--body is required"));
  JsonAny body = JsonAny::object();
  body.set("body", JsonAny::string(f.body));
  body.set("parent", JsonAny::integer(f.reply));
  idOnly made;
  if (int rc = t.send("POST", t.path({std::to_string(*id), "comments"}), body, &made)) return rc;
  (void)base::fprintf(t.out, "Commented (%d)\n", made.id);
  return 0;
}

int resolveCmd(tracker& t) {
  if (t.operands.size() != 3) return t.usage();
  auto id = t.resolve(t.operands[1]);
  if (!id.ok()) return t.usage();
  auto comment = parseNumberRef(t.operands[2]);
  if (!comment) return t.usage();
  JsonAny body = JsonAny::object();
  body.set("resolved", JsonAny::boolean(!t.flags.reopen));
  if (int rc = t.send("POST", t.path({std::to_string(*id), "comments", std::to_string(*comment), "resolve"}),
                      body)) {
    return rc;
  }
  (void)t.out.write(t.flags.reopen ? "Reopened\n" : "Resolved\n");
  return 0;
}

int linkCmd(tracker& t) {
  if (t.operands.size() != 4) return t.usage();
  auto id = t.resolve(t.operands[1]);
  auto target = t.resolve(t.operands[3]);
  if (!id.ok() || !target.ok()) return t.usage();
  const std::string& kind = t.operands[2];
  JsonAny body = JsonAny::object();
  body.set("kind", JsonAny::string(kind));
  body.set("target", JsonAny::integer(*target));
  idOnly made;
  if (int rc = t.send("POST", t.path({std::to_string(*id), "relationships"}), body, &made)) return rc;
  (void)base::fprintf(t.out, "#%d %s #%d [%d]\n", *id, spaced(kind), *target, made.id);
  return 0;
}

int unlinkCmd(tracker& t) {
  if (t.operands.size() != 3) return t.usage();
  auto id = t.resolve(t.operands[1]);
  if (!id.ok()) return t.usage();
  auto rel = parseNumberRef(t.operands[2]);
  if (!rel) return t.usage();
  if (int rc =
          t.send("DELETE", t.path({std::to_string(*id), "relationships", std::to_string(*rel)}), nullptr)) {
    return rc;
  }
  (void)t.out.write("Unlinked\n");
  return 0;
}

const Rows<tracker>& itemSubcommands() {
  static const Rows<tracker> table = {
      {"list", anyOperands, listCmd},       {"create", anyOperands, createCmd},
      {"view", anyOperands, viewCmd},       {"edit", anyOperands, editCmd},
      {"move", anyOperands, moveCmd},       {"label", anyOperands, labelCmd},
      {"comment", anyOperands, commentCmd}, {"resolve", anyOperands, resolveCmd},
      {"link", anyOperands, linkCmd},       {"unlink", anyOperands, unlinkCmd},
  };
  return table;
}

// The item subcommands, then those of Vorn Core's controls and the boards.
const Rows<tracker>& subcommands() {
  static const Rows<tracker> table = joinRows({&itemSubcommands(), &controlSubcommands()});
  return table;
}

}  // namespace

bool trackerWord(std::string_view word) { return findRow(subcommands(), word) != nullptr; }

int workAction(tracker& t, std::int64_t id, std::string_view action, const JsonAny& body) {
  orgWorkItem w;
  if (int rc = t.send("POST", t.path({std::to_string(id), "actions", action}), body, &w)) return rc;
  printWorkItem(t.out, w);
  return 0;
}

int orgWorkCommand(const Context& ctx, const std::vector<std::string>& args, Reader& in, Writer& out,
                   Writer& err, const Env& env) {
  const std::string& sub = args.at(0);
  trackerFlags flags("vorn work " + sub, err);
  if (base::parseFlags(flags.fs, {args.begin() + 1, args.end()})) return 2;
  const auto& operands = flags.fs.args();
  if (operands.empty()) {
    (void)err.write(workUsage());
    return 2;
  }
  std::string_view first = operands[0];
  auto slash = first.find('/');
  std::string org(first.substr(0, slash));
  std::string repo = slash == std::string_view::npos ? "" : std::string(first.substr(slash + 1));
  return runSubcommand(
      Family<tracker>{subcommands(), workUsage()}, sub, operands.size(), env, err,
      [&](const client& c, const Row<tracker>*) -> std::variant<tracker, int> {
        return tracker{{ctx, c, out, err, workUsage()}, flags, org, repo, operands, in};
      },
      [&](const Row<tracker>& row) {
        // A wrong --state needs no server to be refused.
        if (row.word != "list") return 0;
        auto checked = filterWork({}, flags.state);
        return checked.ok() ? 0 : refuse(err, checked.error());
      });
}

}  // namespace vorn::cli
