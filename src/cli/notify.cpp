/*
 * Shows or changes where the user's pushes go, through one server resource, /user/notifications:
 * show reads it with GET, while set and off send a topic with PUT. All three print the server's
 * reply through pushLine, so the line tells what the server answered, not what was typed.
 */
#include "cli/notify.h"

#include <variant>

#include "base/format.h"
#include "cli/simple_command.h"

namespace vorn::cli {

namespace {

struct notifications {
  std::string NtfyURL;
  std::string NtfyTopic;
};
VORN_JSON(notifications, (NtfyURL, "ntfy_url"), (NtfyTopic, "ntfy_topic"))

constexpr std::string_view kUsage =
    "Usage:\n"
    "  vorn notify show            where your pushes for work that needs you go\n"
    "  vorn notify set TOPIC       send them to your topic on this server's ntfy (subscribe to it in the "
    "ntfy app)\n"
    "  vorn notify off             no pushes\n"
    "Pushes come for Vorn Core's holds, agents' questions, and candidates ready for your approval or\n"
    "triage, on work you own or whose repository you administer.\n";

// The URL is tested before the topic, since without a server to push through a topic means
// nothing. Topic "builds" on server S gives "Pushes go to S/builds".
std::string pushLine(const notifications& n) {
  if (n.NtfyURL.empty()) return "This server sends no pushes.\n";
  if (n.NtfyTopic.empty())
    return base::format("No pushes: name a topic on %s with vorn notify set TOPIC.\n", n.NtfyURL);
  return base::format("Pushes go to %s/%s: subscribe to it in the ntfy app.\n", n.NtfyURL, n.NtfyTopic);
}

}  // namespace

int notifyCommand(const Context& ctx, const Args& args, Reader&, Writer& out, Writer& err, const Env& env) {
  const auto& a = argList(args);
  // off is set with no topic.
  auto topic = [](SubCall& s) {
    Body body;
    body.text("ntfy_topic", s.ops.empty() ? "" : s.ops[0]);
    return s.fetch<notifications>("PUT", "/user/notifications", body.json(), pushLine);
  };
  const std::vector<Subcommand> subs = {
      {"show", 0,
       [](SubCall& s) { return s.fetch<notifications>("GET", "/user/notifications", nullptr, pushLine); }},
      {"off", 0, topic},
      {"set", 1, topic},
  };
  if (a.empty()) return usageError(err, kUsage);
  // No flags are parsed here, so whatever follows the word counts as an operand: "set a b" has two
  // where its row takes one.
  const std::vector<std::string> ops(a.begin() + 1, a.end());
  return runSubcommand(Family<SubCall>{subs, kUsage}, a[0], ops.size(), env, err,
                       [&](const client& c, const Row<SubCall>*) -> std::variant<SubCall, int> {
                         return SubCall{{ctx, c, out, err, kUsage}, ops};
                       });
}

}  // namespace vorn::cli
