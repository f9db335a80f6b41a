#include "cli/label.h"

#include "base/flags.h"
#include "base/format.h"
#include "base/json.h"
#include "base/table.h"
#include "base/url.h"
#include "cli/names.h"

namespace vorn::cli {

namespace {

struct label {
  std::string name;
  std::string color;  // "#rrggbb"
  std::string description;
};
VORN_JSON(label, (name, "name"), (color, "color", omitempty), (description, "description", omitempty))

constexpr std::string_view kLabelUsage =
    "Usage:\n"
    "  vorn label list ORG\n"
    "  vorn label create ORG NAME [--color '#rrggbb'] [--description TEXT]\n"
    "  vorn label edit ORG NAME [--name NEW] [--color '#rrggbb'] [--description TEXT]\n"
    "  vorn label delete ORG NAME                    work items lose it\n";

}  // namespace

int labelCommand(const Context& ctx, const Args& args, Reader&, Writer& out, Writer& err, const Env& env) {
  const auto& list = argList(args);
  auto usage = [&err] {
    (void)err.write(kLabelUsage);
    return 2;
  };
  if (list.empty()) return usage();
  const std::string& sub = list[0];
  base::FlagSet fs("vorn label " + sub, err);
  std::string& name = fs.string("name", "", "a new name");
  std::string& color = fs.string("color", "", "a colour, #rrggbb");
  std::string& description = fs.string("description", "", "what it's for");
  if (base::parseFlags(fs, {list.begin() + 1, list.end()})) return 2;
  const auto& ops = fs.args();
  size_t want = sub == "list" ? 1 : sub == "create" || sub == "edit" || sub == "delete" ? 2 : 0;
  if (want == 0 || ops.size() != want) return usage();
  auto api = loggedIn(env, err);
  if (!api) return 1;
  auto fail = [&err](const base::Error& e) { return reportError(err, e); };
  std::vector<std::string_view> segs = {"orgs", ops[0], "labels"};
  // create names the label in its body; edit and delete in the path.
  if (sub == "edit" || sub == "delete") segs.push_back(ops[1]);
  auto path = base::joinPath(segs);
  if (!path.ok()) return fail(path.error());

  if (sub == "list") {
    std::vector<label> labels;
    if (base::Error e = api->do_(ctx, "GET", *path, nullptr, &labels)) return fail(e);
    base::TabWriter tw(out);
    for (const auto& l : labels) (void)base::fprintf(tw, "%s\t%s\t%s\n", l.name, l.color, l.description);
    (void)tw.flush();
  } else if (sub == "create") {
    label made;
    if (base::Error e = api->do_(ctx, "POST", *path, label{ops[1], color, description}, &made))
      return fail(e);
    (void)base::fprintf(out, "Created %s\n", made.name);
  } else if (sub == "edit") {
    base::JsonAny body = base::JsonAny::object();
    const std::pair<const char*, const std::string*> given[] = {
        {"name", &name}, {"color", &color}, {"description", &description}};
    for (const auto& [flag, value] : given) {
      if (fs.isSet(flag)) body.set(flag, base::JsonAny::string(*value));
    }
    label made;
    if (base::Error e = api->do_(ctx, "PATCH", *path, body, &made)) return fail(e);
    (void)base::fprintf(out, "Updated %s\n", made.name);
  } else {
    if (base::Error e = api->do_(ctx, "DELETE", *path)) return fail(e);
    (void)out.write("Deleted\n");
  }
  return 0;
}

}  // namespace vorn::cli
