/*
 * Serves the binding side of the access command, with one request to the server for each
 * subcommand, sent below the org's access path. A table ties each word to its operand count and
 * function, and for connect and bind also to a check of the flags they need. Replies that are
 * bindings go through one shared function, which prints JSON or text; connect has a reply type of
 * its own and does the same for it. A failed request gives its exit code before any reply is
 * printed.
 */
#include "base/format.h"
#include "cli/ext_access.h"
#include "cli/pr.h"

namespace vorn::cli {

namespace {

struct connectBody {
  std::string name;
  std::string worker;  // by name; the reply gives its id
};
VORN_JSON(connectBody, (name, "name"), (worker, "worker"))

struct bindBody {
  std::int64_t session = 0;
  std::int64_t profile = 0;
  std::string mode;
  base::JsonList<std::string> operations;
  std::string purpose;
  std::int64_t connection = 0;  // left out when none is named
};
VORN_JSON(bindBody, (session, "session"), (profile, "profile"), (mode, "mode"), (operations, "operations"),
          (purpose, "purpose"), (connection, "connection", omitempty))

// Every piece between commas, empty ones too: the server judges the operations.
base::JsonList<std::string> splitOperations(std::string_view s) {
  base::JsonList<std::string> ops;
  ops.makeEmpty();
  while (true) {
    size_t comma = s.find(',');
    // Without a comma the count is npos and substr takes all that is left, so the last piece is
    // added before the loop ends: "read,,write" gives "read", "" and "write".
    ops.emplace_back(s.substr(0, comma));
    if (comma == std::string_view::npos) break;
    s.remove_prefix(comma + 1);
  }
  return ops;
}

// A request answered by a binding, printed as text or JSON.
template <class B>
int bindingReply(extAccessCall& a, std::string_view method, const std::string& path, const B& body) {
  extAccessBinding b;
  if (int rc = a.send(method, path, body, &b)) return rc;
  if (a.flags.json) return a.printJSON(b);
  printBinding(a.out, b);
  return 0;
}

int connect(extAccessCall& a) {
  extAccessConnectionJSON c;
  if (int rc = a.send("POST", a.accessPath + "/connections", connectBody{a.flags.name, a.flags.worker}, &c))
    return rc;
  if (a.flags.json) return a.printJSON(c);
  (void)base::fprintf(a.out, "Connection %d (%s): yours, kept on %s\n", c.id, c.name, a.flags.worker);
  return 0;
}

int bind(extAccessCall& a) {
  const auto& f = a.flags;
  // omitempty drops a zero from the body, so a connection of 0 or below is sent as none.
  bindBody body{f.session, f.profile,
                f.mode,    splitOperations(f.operation),
                f.purpose, f.connection > 0 ? f.connection : 0};
  return bindingReply(a, "POST", a.accessPath + "/bindings", body);
}

// binding and revoke: BINDING must be a number, and then goes into the path as typed.
int onBinding(extAccessCall& a, bool revoke) {
  const std::string& id = a.ops[1];
  // The id joins the path unescaped, so this check has to come first: a slash or question mark in
  // it would change what the request addresses.
  if (!parseDecimal(id)) return a.fail(base::errorf("%q isn't a binding's id", id));
  std::string path = a.accessPath + "/bindings/" + id;
  if (revoke) return bindingReply(a, "POST", path + "/revoke", extAccessReasonBody{a.flags.reason});
  return bindingReply(a, "GET", path, nullptr);
}

}  // namespace

void printBinding(Writer& out, const extAccessBinding& b) {
  // The text is gathered whole and written once. The first line reads like "Binding 7: run 12,
  // profile 3 revision 2, MODE, STATE (CLOSE REASON); delivery D; until T", without the
  // parentheses when there is no close reason.
  std::string text = base::format("Binding %d: run %d, profile %d revision %d, %s, %s", b.ID, b.Run,
                                  b.Profile, b.Revision, b.Mode, b.State);
  if (!b.CloseReason.empty()) text += base::format(" (%s)", b.CloseReason);
  text += base::format("; delivery %s; until %s\n", b.DeliveryState, b.ExpiresAt);
  if (!b.Reason.empty()) text += base::format("  %s\n", b.Reason);
  if (!b.Disclosure.empty()) text += base::format("  Disclosure: %s\n", b.Disclosure);
  (void)out.write(text);
}

const Rows<extAccessCall>& extAccessBindingSubcommands() {
  static const Rows<extAccessCall> table = {
      {"connect", 1, connect,
       [](const extAccessCall& a) { return !a.flags.name.empty() && !a.flags.worker.empty(); }},
      {"bind", 1, bind,
       [](const extAccessCall& a) {
         const auto& f = a.flags;
         // Session and profile start at 0, so the test for 1 or more refuses a missing flag as
         // well as a zero or negative one.
         return f.session >= 1 && f.profile >= 1 && !f.mode.empty() && !f.operation.empty() &&
                !f.purpose.empty();
       }},
      {"binding", 2, [](extAccessCall& a) { return onBinding(a, false); }},
      {"revoke", 2, [](extAccessCall& a) { return onBinding(a, true); }},
  };
  return table;
}

}  // namespace vorn::cli
