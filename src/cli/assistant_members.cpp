/*
 * Handles the members, invites and handoffs of one conversation, as handlers in a table that is
 * joined to the main one of `vorn assistant`. When a handler runs, ORG and the ID have been
 * checked and convPath is set, so it looks only at ops[2] and beyond. Both handoffs and handoff
 * start from assistantHandoffs: the first to print the list, the second to find the generation it
 * must send back.
 */
#include "cli/assistant_members.h"

#include <map>
#include <string_view>

#include "base/format.h"
#include "base/json.h"
#include "base/url.h"
#include "cli/assistant_frame.h"
#include "cli/pr.h"
#include "cli/simple_command.h"

namespace vorn::cli {

namespace {

struct conversationMemberJSON {
  std::string username;
  std::string role;
  std::string state;
};
VORN_JSON(conversationMemberJSON, (username, "username"), (role, "role"), (state, "state"))

// A POST whose reply is not shown.
int post(AssistantCall& a, const std::string& path, const base::JsonAny& body) {
  if (int rc = a.send("POST", path, body)) return rc;
  return 0;
}

int members(AssistantCall& a) {
  std::vector<conversationMemberJSON> list;
  if (int rc = a.send("GET", a.convPath + "/members", nullptr, &list)) return rc;
  for (const auto& m : list) (void)base::fprintf(a.out, "%s\t%s\t%s\n", m.username, m.role, m.state);
  return 0;
}

int invite(AssistantCall& a) {
  if (a.ops.size() < 3) return a.usage();
  const std::string& name = a.ops[2];
  Body body;
  // The history field is sent either way: "full" with --full, else "from_now".
  body.text("username", name).text("history", a.full ? "full" : "from_now");
  if (int code = post(a, a.convPath + "/members", body.json())) return code;
  (void)base::fprintf(
      a.out, "invited %s; the assistant answers everyone there with your access to the org's work\n", name);
  return 0;
}

int revoke(AssistantCall& a) {
  if (a.ops.size() < 3) return a.usage();
  // The name becomes part of the path here, so it must pass pathSegment first; invite sends it in
  // the body and needs no such step.
  auto name = base::pathSegment(a.ops[2]);
  if (!name.ok()) return a.fail(name.error());
  return post(a, a.convPath + "/members/" + *name + "/revoke", Body().json());
}

// This and the next two name nobody: they act on the caller's own place in the conversation.
int acceptInvite(AssistantCall& a) { return post(a, a.convPath + "/invite/accept", Body().json()); }
int declineInvite(AssistantCall& a) { return post(a, a.convPath + "/invite/decline", Body().json()); }
int leave(AssistantCall& a) { return post(a, a.convPath + "/leave", Body().json()); }

int handoffs(AssistantCall& a) {
  auto list = assistantHandoffs(a.api, a.ctx, a.convPath);
  if (!list.ok()) return a.fail(list.error());
  for (const auto& h : *list) {
    (void)base::fprintf(a.out, "%d\t%s\tsession #%d\t%s\n", h.ID, h.State, h.TargetSession, h.Summary);
    if (h.Request && h.Request->State == "open") {
      (void)base::fprintf(a.out, "\tquestion: %s [%s]\n", h.Request->Question,
                          join(h.Request->Options, ", "));
    }
  }
  return 0;
}

// Acts on one handoff in two steps: it fetches the list to find the handoff by number, then posts
// the verb with the generation found there.
int handoff(AssistantCall& a) {
  const std::string& verb = a.verb;
  auto number = a.ops.size() > 2 ? parseDecimal(a.ops[2]) : std::nullopt;
  // The verb is put into the request path below, so only these four words get through.
  if (!number || (verb != "accept" && verb != "decline" && verb != "return" && verb != "answer")) {
    return a.usage();
  }
  auto list = assistantHandoffs(a.api, a.ctx, a.convPath);
  if (!list.ok()) return a.fail(list.error());
  // Points into list, which must stay alive and unchanged until the last use of h, in the message
  // after an accept.
  const assistantHandoff* h = nullptr;
  for (const auto& it : *list) {
    if (it.ID == *number) {
      h = &it;
      break;
    }
  }
  if (!h) return a.fail(base::Error(base::format("no handoff %d in conversation #%d", *number, a.id)));
  // The generation read just now: the server refuses the action if the handoff moved on.
  Body body;
  body.integer("expected_generation", h->Generation);
  if (verb == "answer") {
    std::string text = joinedText(a.ops, 3);
    // Only the fetched handoff shows whether there is a question, so this usage error can come
    // after a request was made.
    if (text.empty() || !h->Request) return a.usage();
    // An answer is checked against the question's generation, not the handoff's, so the body is
    // started afresh. With the handoff at 4 and its question at 2, accept sends 4 and answer sends
    // 2.
    body = Body();
    body.text("answer", text).integer("expected_generation", h->Request->Generation);
  }
  std::map<std::string, base::JsonAny> reply;
  std::string path = a.convPath + "/handoffs/" + std::to_string(*number) + "/" + verb;
  if (int rc = a.send("POST", path, body.json(), &reply)) return rc;
  if (verb == "accept") {
    (void)base::fprintf(
        a.out,
        "session #%d is yours to talk with (vorn assistant handoff answer %s %d %d ANSWER; return "
        "when done)\n",
        h->TargetSession, a.org(), a.id, *number);
  }
  return 0;
}

}  // namespace

base::Result<std::vector<assistantHandoff>> assistantHandoffs(const client& c, const Context& ctx,
                                                              const std::string& convPath) {
  std::vector<assistantHandoff> list;
  VORN_TRY(c.do_(ctx, "GET", convPath + "/handoffs", nullptr, &list));
  return list;
}

const Rows<AssistantCall>& assistantPeopleSubcommands() {
  // accept and decline here concern an invite to the conversation; those of a handoff arrive as
  // the verb of the handoff row.
  static const Rows<AssistantCall> table = {
      {"members", anyOperands, members},       {"invite", anyOperands, invite},
      {"revoke", anyOperands, revoke},         {"accept", anyOperands, acceptInvite},
      {"decline", anyOperands, declineInvite}, {"leave", anyOperands, leave},
      {"handoffs", anyOperands, handoffs},     {"handoff", anyOperands, handoff},
  };
  return table;
}

}  // namespace vorn::cli
