/*
 * Manages webhooks with one request per subcommand, sent below a hooks path that belongs to either
 * a repository or an org. The entry function parses the flags, insists on exactly one of the two
 * owners and builds that path; the table row for the subcommand's word then uses it with the
 * operands. A path that can't be built is not reported at once: its error travels inside the
 * Result, through the function that extends the path, to the request helpers. Replies are printed
 * as a table or as one line of text.
 */
#include "cli/hook.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/flags.h"
#include "base/format.h"
#include "base/text.h"
#include "base/url.h"
#include "cli/display.h"
#include "cli/names.h"
#include "cli/simple_command.h"
#include "cli/subcommand.h"
#include "platform/secret_input.h"
#include "workstate/workstate.h"

namespace vorn::cli {

namespace {

struct delivery {
  std::int64_t ID = 0;
  std::string Event;
  std::string Action;
  std::string State;
  std::int64_t Attempts = 0;
  // Absent when the server gives no status for the delivery; the table then shows "-", which keeps
  // it apart from a real number.
  std::optional<std::int64_t> StatusCode;
  std::string Error;
  base::Time CreatedAt;
};
VORN_JSON(delivery, (ID, "id"), (Event, "event"), (Action, "action"), (State, "state"),
          (Attempts, "attempts"), (StatusCode, "status_code"), (Error, "error"), (CreatedAt, "created_at"))

struct hook {
  std::int64_t ID = 0;
  std::string URL;
  std::vector<std::string> Events;
  bool Active = false;
  // Tells only that a secret is set; this reply type has no field for the secret itself.
  bool HasSecret = false;
  std::optional<delivery> LastDelivery;
};
VORN_JSON(hook, (ID, "id"), (URL, "url"), (Events, "events"), (Active, "active"), (HasSecret, "has_secret"),
          (LastDelivery, "last_delivery"))

struct hookCreate {
  std::string url;
  std::vector<std::string> events;
  // Absent without --secret-stdin; an empty secret read from standard input is still sent.
  std::optional<std::string> secret;
};
VORN_JSON(hookCreate, (url, "url"), (events, "events"), (secret, "secret", omitempty))

struct redelivery {
  std::int64_t ID = 0;
};
VORN_JSON(redelivery, (ID, "id"))

constexpr std::string_view kUsage =
    "Usage (--repo ORG/REPO for a repository's hooks, --org ORG for the org-wide ones):\n"
    "  vorn hook list (--repo ORG/REPO | --org ORG)\n"
    "  vorn hook create URL (--repo ORG/REPO | --org ORG) [--events push,pull_request,workflow_run|*] "
    "[--secret-stdin]\n"
    "      The secret (signs deliveries, X-Hub-Signature-256) is read from standard input.\n"
    "  vorn hook delete ID (--repo ORG/REPO | --org ORG)\n"
    "  vorn hook ping ID (--repo ORG/REPO | --org ORG)\n"
    "  vorn hook deliveries ID (--repo ORG/REPO | --org ORG)\n"
    "  vorn hook redeliver ID DELIVERY (--repo ORG/REPO | --org ORG)\n";

// Every piece between commas, blanks kept, so "" is one empty event.
std::vector<std::string> splitEvents(std::string_view events) {
  std::vector<std::string> out;
  while (true) {
    size_t comma = events.find(',');
    // The piece is added before the test for the end, so the one after the last comma counts too:
    // "push,pull_request" gives two events, and "*" goes to the server as a single event named
    // "*".
    out.emplace_back(events.substr(0, comma));
    if (comma == std::string_view::npos) return out;
    events.remove_prefix(comma + 1);
  }
}

std::string lastDelivery(const hook& h) {
  if (!h.LastDelivery) return "none";
  return h.LastDelivery->State + " (" + h.LastDelivery->Event + ")";
}

std::string deliveryRow(const delivery& d) {
  // The action is joined to the event with a dot: "pull_request" with "opened" reads
  // "pull_request.opened", while an event without an action stands alone.
  std::string event = d.Action.empty() ? d.Event : d.Event + "." + d.Action;
  std::string status = d.StatusCode ? std::to_string(*d.StatusCode) : "-";
  // The seven columns must keep the order of the header that the deliveries row passes to the
  // table.
  return base::format("%d\t%s\t%s\t%d\t%s\t%s\t%s\n", d.ID, event, d.State, d.Attempts, status,
                      localFormat(d.CreatedAt, "Jan 2 15:04:05"), d.Error);
}

// The path below the hooks path: "/" and each segment escaped.
base::Result<std::string> below(const base::Result<std::string>& hooks,
                                const std::vector<std::string_view>& segs) {
  // An error from building the hooks path is handed on unchanged, so the rows need no check of
  // their own. With a good path, {"7", "pings"} gives ".../hooks/7/pings".
  if (!hooks.ok()) return hooks.error();
  std::string rest = VORN_TRY_VALUE(base::joinPath(segs));
  return *hooks + rest;
}

// A hook subcommand's call: the hooks path of the repository or the org, and the flags of
// create.
struct hookCall : SubCall {
  // This and the events are references to locals of hookCommand, so a call must not outlive that
  // function.
  const base::Result<std::string>& hooks;  // ".../hooks"
  const std::string& events;
  bool secretStdin;
  Reader& in;
};

const Rows<hookCall>& hookRows() {
  static const Rows<hookCall> rows = {
      {"list", 0,
       [](hookCall& s) {
         return s.table<hook>(s.hooks, "ID\tURL\tEVENTS\tACTIVE\tSECRET\tLAST DELIVERY\n", [](const hook& h) {
           return base::format("%d\t%s\t%s\t%v\t%v\t%s\n", h.ID, h.URL, join(h.Events, ","), h.Active,
                               h.HasSecret, lastDelivery(h));
         });
       }},
      {"create", 1,
       [](hookCall& s) {
         // The secret starts absent, which omitempty leaves out of the body; only the branch below
         // sets it.
         hookCreate body{s.ops[0], splitEvents(s.events), std::nullopt};
         if (s.secretStdin) {
           std::string line;
           // The prompt goes to standard error, so standard output carries just the result. A
           // failed read ends here, before a hook is created without the secret that was asked
           // for.
           auto got = platform::promptSecretLine(s.in, s.err, "Webhook secret: ", line);
           if (!got.ok()) return s.fail(got.error());
           // Whitespace at both ends is dropped, so the hook signs with the trimmed text. Input of
           // blanks alone becomes an empty string, which still counts as present and is sent.
           body.secret = std::string(base::trimSpace(line));
         }
         return s.fetch<hook>("POST", s.hooks, body, [](const hook& h) {
           return base::format("Created hook %d for %s (%s). A ping is on its way.\n", h.ID, h.URL,
                               join(h.Events, ","));
         });
       }},
      {"delete", 1,
       [](hookCall& s) {
         // The ID is not checked to be a number here; it is escaped as one segment, so a slash in
         // it stays within that segment.
         return s.line("DELETE", below(s.hooks, {s.ops[0]}), nullptr,
                       base::format("Deleted hook %s.\n", s.ops[0]));
       }},
      {"ping", 1,
       [](hookCall& s) {
         return s.line("POST", below(s.hooks, {s.ops[0], "pings"}), nullptr,
                       base::format("Pinged hook %s.\n", s.ops[0]));
       }},
      {"deliveries", 1,
       [](hookCall& s) {
         return s.table<delivery>(below(s.hooks, {s.ops[0], "deliveries"}),
                                  "ID\tEVENT\tSTATE\tATTEMPTS\tSTATUS\tWHEN\tERROR\n", deliveryRow);
       }},
      {"redeliver", 2,
       [](hookCall& s) {
         // For "redeliver 7 31" the path ends in "/7/deliveries/31/attempts". The number printed
         // is the one in the reply, not the operand 31.
         return s.fetch<redelivery>(
             "POST", below(s.hooks, {s.ops[0], "deliveries", s.ops[1], "attempts"}), nullptr,
             [](const redelivery& r) { return base::format("Redelivering as delivery %d.\n", r.ID); });
       }},
  };
  return rows;
}

}  // namespace

int hookCommand(const Context& ctx, const Args& args, Reader& in, Writer& out, Writer& err, const Env& env) {
  const auto& a = argList(args);
  if (a.empty()) return usageError(err, kUsage);
  base::FlagSet fs("vorn hook " + a[0], err);
  auto& repo = fs.string("repo", "", "the repository, as ORG/REPO");
  auto& org = fs.string("org", "", "the org (its org-wide hooks)");
  auto& events = fs.string("events", "push", "comma-separated events, or *");
  auto& secretStdin = fs.boolean("secret-stdin", false, "read the hook's secret from standard input");
  if (base::parseFlags(fs, {a.begin() + 1, a.end()})) return 2;

  // Starts as an empty success and is replaced in both branches that go on; the remaining one
  // returns.
  base::Result<std::string> hooks = std::string();
  auto ref = splitRepo(repo);
  // Naming both owners or neither, or a repository that doesn't split into ORG/REPO, ends in the
  // usage text. An org's name is not checked here.
  if (!repo.empty() && org.empty() && ref) {
    hooks = repoPath(*ref);
    // The path may only be read out of the Result when it is ok; otherwise the error stays in
    // hooks for the request to report.
    if (hooks.ok()) hooks = *hooks + "/hooks";
  } else if (!org.empty() && repo.empty()) {
    hooks = base::joinPath({"orgs", org, "hooks"});
  } else {
    return usageError(err, kUsage);
  }

  // One of --repo ORG/REPO and --org is needed before the login; the word is looked at after it.
  return runSubcommand(
      Family<hookCall>{hookRows(), kUsage, UsageCheck::afterLogin}, a[0], fs.args().size(), env, err,
      [&](const client& c, const Row<hookCall>*) -> std::variant<hookCall, int> {
        return hookCall{{{ctx, c, out, err, kUsage}, fs.args()}, hooks, events, secretStdin, in};
      });
}

}  // namespace vorn::cli
