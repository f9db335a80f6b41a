/*
 * Runs the label subcommands from a table whose rows pair a word with its operand count and a
 * function that makes one request. labelCommand parses the flags, then hands runSubcommand a
 * function that turns a logged-in client into a labelCall with its path made, and the row's
 * function works from that call. The call refers to the flag values and operands instead of
 * copying them, so it must not outlive labelCommand.
 */
#include "cli/label.h"

#include <variant>

#include "base/flags.h"
#include "base/format.h"
#include "base/json.h"
#include "base/table.h"
#include "base/url.h"
#include "cli/call.h"
#include "cli/names.h"
#include "cli/subcommand.h"

namespace vorn::cli {

namespace {

// Both what create sends and what the server answers with. With omitempty, create without --color
// or --description leaves those keys out of the body.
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

// A label subcommand once its path is made.
struct labelCall : Call {
  std::string path;  // "/orgs/ORG/labels", and "/NAME" for edit and delete
  const std::vector<std::string>& ops;
  const base::FlagSet& fs;
  const std::string &name, &color, &description;
};

const Rows<labelCall>& subcommands() {
  static const Rows<labelCall> table = {
      {"list", 1,
       [](labelCall& c) {
         return c.table<label>(c.path, "", [](const label& l) {
           return base::format("%s\t%s\t%s\n", l.name, l.color, l.description);
         });
       }},
      {"create", 2,
       [](labelCall& c) {
         return c.fetch<label>("POST", c.path, label{c.ops[1], c.color, c.description},
                               [](const label& made) { return base::format("Created %s\n", made.name); });
       }},
      {"edit", 2,
       [](labelCall& c) {
         // The body is built key by key because label's omitempty would drop an empty value: here
         // --description "" is sent as "", while a flag that wasn't given is left out. The flag
         // names double as the JSON keys, so the two must stay the same.
         base::JsonAny body = base::JsonAny::object();
         const std::pair<const char*, const std::string*> given[] = {
             {"name", &c.name}, {"color", &c.color}, {"description", &c.description}};
         for (const auto& [flag, value] : given) {
           if (c.fs.isSet(flag)) body.set(flag, base::JsonAny::string(*value));
         }
         return c.fetch<label>("PATCH", c.path, body,
                               [](const label& made) { return base::format("Updated %s\n", made.name); });
       }},
      {"delete", 2, [](labelCall& c) { return c.line("DELETE", c.path, nullptr, "Deleted\n"); }},
  };
  return table;
}

}  // namespace

int labelCommand(const Context& ctx, const Args& args, Reader&, Writer& out, Writer& err, const Env& env) {
  const auto& list = argList(args);
  if (list.empty()) return usageError(err, kLabelUsage);
  const std::string& sub = list[0];
  base::FlagSet fs("vorn label " + sub, err);
  std::string& name = fs.string("name", "", "a new name");
  std::string& color = fs.string("color", "", "a colour, #rrggbb");
  std::string& description = fs.string("description", "", "what it's for");
  if (base::parseFlags(fs, {list.begin() + 1, list.end()})) return 2;
  const auto& ops = fs.args();
  return runSubcommand(
      Family<labelCall>{subcommands(), kLabelUsage}, sub, ops.size(), env, err,
      [&](const client& c, const Row<labelCall>*) -> std::variant<labelCall, int> {
        labelCall call{{ctx, c, out, err, kLabelUsage}, "", ops, fs, name, color, description};
        // Neither ops[0] here nor ops[1] below is preceded by a size test, so this relies on the
        // operand count having been matched to the row.
        std::vector<std::string_view> segs = {"orgs", ops[0], "labels"};
        // create names the label in its body; edit and delete in the path.
        if (sub == "edit" || sub == "delete") segs.push_back(ops[1]);
        // For "edit acme bug" the segments make /orgs/acme/labels/bug; a segment that can't be
        // joined ends the command before any request.
        auto path = base::joinPath(segs);
        if (!path.ok()) return call.fail(path.error());
        call.path = std::move(path).value();
        return call;
      });
}

}  // namespace vorn::cli
