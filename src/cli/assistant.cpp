/*
 * Turns one `vorn assistant` command line into requests to the server and prints the replies.
 * assistantCommand parses the flags, splits off a handoff verb and gives runSubcommand a builder
 * that checks ORG and the conversation ID and fills an AssistantCall. The handler found in the
 * subcommands table then reads its further operands from ops, sends its requests through the call
 * and returns 0 or the code of the failure. Handlers rely on the builder: id and convPath are set
 * for all words but guides, list and say, which work from assistantPath.
 */
#include "cli/assistant.h"

#include <string_view>
#include <variant>

#include "base/clock.h"
#include "base/flags.h"
#include "base/format.h"
#include "base/text.h"
#include "base/url.h"
#include "cli/assistant_chat.h"
#include "cli/assistant_frame.h"
#include "cli/display.h"
#include "cli/names.h"
#include "cli/pr.h"
#include "cli/simple_command.h"

namespace vorn::cli {

namespace {

struct conversationJSON {
  std::int64_t id = 0;
  std::string state;
  base::Time created_at;
};
VORN_JSON(conversationJSON, (id, "id"), (state, "state"), (created_at, "created_at"))

struct conversationInviteJSON {
  std::int64_t conversation = 0;
  std::string invited_by;
};
VORN_JSON(conversationInviteJSON, (conversation, "conversation"), (invited_by, "invited_by"))

struct guideRefJSON {
  std::string ref;
};
VORN_JSON(guideRefJSON, (ref, "ref"))

struct guideJSON {
  std::string ref;
  std::string display_name;
  std::string description;
  bool available = false;
  std::string why;
};
VORN_JSON(guideJSON, (ref, "ref"), (display_name, "display_name"), (description, "description"),
          (available, "available"), (why, "why"))

struct guidesJSON {
  // Absent when the reply names no default; guides then stars no line.
  std::optional<guideRefJSON> guide;
  std::vector<guideJSON> guides;
};
VORN_JSON(guidesJSON, (guide, "guide"), (guides, "guides"))

struct newConversationJSON {
  std::int64_t id = 0;
};
VORN_JSON(newConversationJSON, (id, "id"))

struct modeJSON {
  std::string mode;
};
VORN_JSON(modeJSON, (mode, "mode"))

struct workshopJSON {
  std::int64_t id = 0;
  std::string key;
};
VORN_JSON(workshopJSON, (id, "id"), (key, "key"))

// Go's strings.Split: every piece kept, empty ones too.
std::vector<std::string> splitAll(std::string_view s, char sep) {
  // "a,,b" split at ',' gives "a", "" and "b". An empty s gives one empty piece, so the result has
  // at least one element.
  std::vector<std::string> parts;
  for (;;) {
    size_t at = s.find(sep);
    // With no separator left, at is npos and substr takes the whole rest, so the last piece is
    // added before the return below.
    parts.emplace_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

int guides(AssistantCall& a) {
  guidesJSON g;
  if (int rc = a.send("GET", a.assistantPath, nullptr, &g)) return rc;
  std::string text;
  for (const auto& guide : g.guides) {
    // The default comes apart from the list, as a ref only, so it is found by comparing refs. A
    // default that is not in the list leaves every line without a star.
    bool isDefault = g.guide && g.guide->ref == guide.ref;
    text += base::format("%s %s\t%s\t%s\t%s\n", isDefault ? "*" : " ", guide.ref, guide.display_name,
                         guide.available ? std::string("available") : "unavailable: " + guide.why,
                         guide.description);
  }
  (void)a.out.write(text);
  return 0;
}

// Makes two requests. Only the first decides the result: its failure ends the command, while a
// failure of the second leaves the list printed and the code 0.
int list(AssistantCall& a) {
  std::vector<conversationJSON> conversations;
  if (int rc = a.send("GET", a.assistantPath + "/conversations", nullptr, &conversations)) return rc;
  for (const auto& cv : conversations) {
    (void)base::fprintf(a.out, "#%d\t%s\t%s\n", cv.id, cv.state,
                        localFormat(cv.created_at, "2006-01-02 15:04"));
  }
  // Invitations are a courtesy beside the list: a server that refuses them still gave it.
  std::vector<conversationInviteJSON> invites;
  if (a.request("GET", a.assistantPath + "/invites", nullptr, &invites)) return 0;
  for (const auto& inv : invites) {
    (void)base::fprintf(a.out, "invite\t#%d\tfrom %s (vorn assistant accept %s %d)\n", inv.conversation,
                        inv.invited_by, a.org(), inv.conversation);
  }
  return 0;
}

// Prints the messages in the order received, then the questions still open, each with the command
// line that answers it already filled in.
int show(AssistantCall& a) {
  assistantConversation cv;
  if (int rc = a.send("GET", a.convPath, nullptr, &cv)) return rc;
  for (const auto& m : cv.Messages) printAssistantMessage(a.out, cv.People, m);
  for (const auto& r : cv.Session.Requests) {
    if (r.State != "open") continue;
    (void)base::fprintf(a.out, "question %d: %s [%s] (vorn assistant answer %s %d %d ANSWER)\n", r.ID,
                        r.Question, join(r.Options, ", "), a.org(), a.id, r.ID);
  }
  return 0;
}

// Writes into an existing conversation, or first makes one and writes into that. Both ways meet at
// the POST to /messages, so id must hold a value by then: either parsed from the operand or taken
// from the reply to the creation.
int say(AssistantCall& a) {
  if (a.ops.size() < 2) return a.usage();
  // A leading number above 0 names the conversation; any other first word is text.
  auto id = parseDecimal(a.ops[1]);
  // A first word of 0 is text too: `say acme 0 items left` starts a new conversation with "0 items
  // left".
  bool hasID = id && *id > 0;
  // `say acme 12 hello there` joins from index 2 and posts "hello there" to conversation 12; `say
  // acme hello there` joins from index 1. A text that itself begins with a number above 0 loses
  // that number to the ID.
  std::string text = joinedText(a.ops, hasID ? 2 : 1);
  // Catches an ID with no text after it, and operands of white space only. It stands before the
  // creation, so a refused line leaves no empty conversation behind.
  if (text.empty()) return a.usage();
  if (!hasID) {
    Body body;
    // The Guide is chosen when a conversation is made, so it is sent only here and not with a
    // message to an existing one.
    if (!a.guide.empty()) body.text("guide", a.guide);
    newConversationJSON made;
    if (int rc = a.send("POST", a.assistantPath + "/conversations", body.json(), &made)) return rc;
    // From here on a new conversation is handled like a named one. Its number is printed before
    // the message is posted, so the person knows it even if that post fails.
    id = made.id;
    (void)base::fprintf(a.out, "conversation #%d\n", made.id);
  }
  auto body = base::JsonAny::object();
  body.set("text", base::JsonAny::string(text));
  // Without --to the field is left out altogether, rather than sent as an empty list.
  if (!a.to.empty()) {
    auto names = base::JsonAny::list();
    // `--to ann,bob` sends ["ann","bob"]. Pieces go as typed: blanks around a comma stay part of
    // the name.
    for (auto& name : splitAll(a.to, ',')) names.push(base::JsonAny::string(std::move(name)));
    body.set("to", std::move(names));
  }
  std::string path = a.assistantPath + "/conversations/" + std::to_string(*id) + "/messages";
  if (int rc = a.send("POST", path, body)) return rc;
  return 0;
}

int answer(AssistantCall& a) {
  // ops is ORG, ID, REQUEST, TEXT..., so the request number is at index 2 and the text begins at
  // 3. On a shorter line the number is nullopt and joinedText gives "", and the one check below
  // covers both.
  auto request = a.ops.size() > 2 ? parseDecimal(a.ops[2]) : std::nullopt;
  std::string text = joinedText(a.ops, 3);
  if (!request || text.empty()) return a.usage();
  Body body;
  body.text("answer", text);
  std::string path = a.convPath + "/requests/" + std::to_string(*request) + "/answer";
  if (int rc = a.send("POST", path, body.json())) return rc;
  return 0;
}

// Reads the mode, or sets it when a MODE operand follows the ID. Either way it prints the mode
// from the server's reply, not the word typed.
int mode(AssistantCall& a) {
  modeJSON reply;
  base::Error e;
  if (a.ops.size() > 2) {
    Body body;
    body.text("mode", a.ops[2]);
    e = a.request("PUT", a.convPath + "/participation", body.json(), &reply);
  } else {
    e = a.request("GET", a.convPath + "/participation", nullptr, &reply);
  }
  if (e) return a.fail(e);
  (void)base::fprintf(a.out, "%s\n", reply.mode);
  return 0;
}

int workshop(AssistantCall& a) {
  std::string title = joinedText(a.ops, 2);
  // 0 is the flag's default, so this also refuses a line without --project before anything is
  // sent.
  if (title.empty() || a.project == 0) return a.usage();
  Body body;
  body.integer("project", a.project).text("title", title);
  workshopJSON item;
  if (int rc = a.send("POST", a.convPath + "/workshop", body.json(), &item)) return rc;
  (void)base::fprintf(a.out, "design item %s (#%d)\n", item.key, item.id);
  return 0;
}

// Two conversations are involved: convPath is the one that receives the card, and --from is the
// one the message comes from. With ID 7, --from 3 and MESSAGE 12, message 12 of conversation 3 is
// posted to the cards of conversation 7.
int card(AssistantCall& a) {
  auto message = a.ops.size() > 2 ? parseDecimal(a.ops[2]) : std::nullopt;
  if (!message || a.from == 0) return a.usage();
  Body body;
  body.integer("from", a.from).integer("message", *message);
  if (int rc = a.send("POST", a.convPath + "/cards", body.json())) return rc;
  return 0;
}

int end(AssistantCall& a) {
  if (int rc = a.send("POST", a.convPath + "/end", Body().json())) return rc;
  return 0;
}

int chat(AssistantCall& a) {
  // The clock is the context's, so the chat's polling follows whatever clock the context carries.
  return assistantChat(a.ctx, a.api, a.convPath, a.in, a.out, a.err, a.ctx.clock());
}

// One usage entry: the description beside a short synopsis, or on the next line.
std::string entry(std::string_view synopsis, std::string_view description) {
  // Descriptions start at column 48 with at least four blanks before them, so a synopsis may take
  // up to 44 characters. "  vorn assistant guides ORG" has 27 and gets 21 blanks; one of 45 or
  // more puts its description on the next line, after 48 blanks.
  constexpr size_t column = 48;
  std::string s(synopsis);
  if (s.size() > column - 4) {
    s += "\n";
    s.append(column, ' ');
  } else {
    // Cannot wrap below zero: the size is at most 44 here.
    s.append(column - s.size(), ' ');
  }
  return s + std::string(description) + "\n";
}

// The conversation subcommands, then the membership and handoff ones.
const Rows<AssistantCall>& subcommands() {
  // The rows put no limit on operands; counts are checked by the builder in assistantCommand and
  // by the handlers that need more than ORG and ID.
  static const Rows<AssistantCall> conversations = {
      {"guides", anyOperands, guides}, {"list", anyOperands, list},         {"show", anyOperands, show},
      {"say", anyOperands, say},       {"chat", anyOperands, chat},         {"answer", anyOperands, answer},
      {"mode", anyOperands, mode},     {"workshop", anyOperands, workshop}, {"card", anyOperands, card},
      {"end", anyOperands, end},
  };
  // Built once, at the first call, and after conversations, which it reads. Callers may keep the
  // reference.
  static const Rows<AssistantCall> table = joinRows({&conversations, &assistantPeopleSubcommands()});
  return table;
}

}  // namespace

const std::string& assistantUsage() {
  // Built at the first call and kept for the life of the process, so calls can hold a reference to
  // it.
  static const std::string text =
      "usage:\n" + entry("  vorn assistant guides ORG", "the Guides you may talk with (* the default)") +
      entry("  vorn assistant list ORG", "your conversations, and your invites") +
      entry("  vorn assistant show ORG ID",
            "a conversation's messages, with their authors, and its open questions") +
      entry("  vorn assistant say ORG [ID] TEXT...",
            "write (a new conversation without ID); @assistant asks it, @name names someone") +
      entry("        [--to NAME,NAME]", "for those people alone") +
      entry("        [--guide REF]", "a new conversation's Guide (its ref, from vorn assistant guides)") +
      entry("  vorn assistant chat ORG ID",
            "follow a conversation and write in it: each line you type is a message") +
      entry("  vorn assistant answer ORG ID REQUEST TEXT",
            "answer the assistant's question (Confirm, Decline, or what it asks)") +
      entry("  vorn assistant handoffs ORG ID", "the agent sessions it offered you, each with its question") +
      "  vorn assistant handoff accept|decline|return ORG ID HANDOFF\n" +
      entry("  vorn assistant handoff answer ORG ID HANDOFF TEXT",
            "take up an offered session, decline it, come back from it, or answer its agent") +
      entry("  vorn assistant mode ORG ID [MODE]",
            "how it takes part: on_request, observer_scribe, participating, facilitator") +
      entry("  vorn assistant workshop ORG ID --project N TITLE...",
            "turn the conversation into a design item under a project") +
      entry("  vorn assistant card ORG ID --from ID MESSAGE",
            "publish a reply from your own conversation into this one, as yours") +
      entry("  vorn assistant members ORG ID", "who's in it") +
      entry("  vorn assistant invite ORG ID NAME [--full]",
            "invite an org member (--full: with the history so far)") +
      entry("  vorn assistant revoke ORG ID NAME", "remove someone you invited (the owner's)") +
      entry("  vorn assistant accept|decline ORG ID", "your invite to a conversation") +
      entry("  vorn assistant leave ORG ID", "leave a conversation you were let into") +
      entry("  vorn assistant end ORG ID", "end a conversation of yours");
  return text;
}

std::string joinedText(const std::vector<std::string>& ops, size_t from) {
  std::string s;
  // A from at or past the end of ops skips the loop and gives "", which the callers treat as
  // missing text.
  for (size_t i = from; i < ops.size(); ++i) {
    if (i > from) s += " ";
    s += ops[i];
  }
  return std::string(base::trimSpace(s));
}

void printAssistantMessage(Writer& w, const assistantPeople& people, const assistantMessage& m) {
  std::string author;
  if (m.Run) {
    author = "assistant";
  } else {
    auto it = people.find(std::to_string(m.Author));
    // People are keyed by decimal text, so author 42 is looked up as "42". An entry with an empty
    // name counts as unknown and also shows as "#42".
    author = it != people.end() && !it->second.empty() ? it->second : "#" + std::to_string(m.Author);
  }
  const auto& kind = m.Data["kind"];
  // The type is checked before text() is read: a message whose data has no kind, or one that is
  // not a string, is shown as a plain message.
  bool isCard = kind.isString() && kind.text() == "card";
  (void)base::fprintf(w, "[%s] %s%s: %s\n", localFormat(m.CreatedAt, "15:04"), author,
                      isCard ? " (card)" : "", m.Text);
}

int assistantCommand(const Context& ctx, const Args& args, Reader& in, Writer& out, Writer& err,
                     const Env& env) {
  const auto& a = argList(args);
  if (a.empty()) return usageError(err, assistantUsage());
  const std::string& word = a[0];
  // One flag set serves every word, so a flag that a subcommand does not use is still accepted.
  base::FlagSet fs("vorn assistant " + word, err);
  auto& to = fs.string("to", "", "the people (usernames, comma-separated) a message is for");
  auto& full = fs.boolean("full", false, "invite with the conversation's history so far");
  auto& guide = fs.string("guide", "", "a new conversation's Guide (its ref)");
  auto& project = fs.integer("project", 0, "the project a workshop's design item is under");
  auto& from = fs.integer("from", 0, "your conversation a card's reply is in");
  if (base::parseFlags(fs, {a.begin() + 1, a.end()})) return 2;
  std::vector<std::string> ops = fs.args();
  std::string verb;
  // `handoff accept acme 7 3` becomes the verb "accept" and the operands acme, 7, 3. ORG is then
  // at index 0 and the ID at index 1, as for every other word. A `handoff` with nothing after its
  // verb ends up with no operands and is refused below.
  if (word == "handoff" && !ops.empty()) {
    verb = ops.front();
    ops.erase(ops.begin());
  }
  // A line without ORG is refused before the login; the word is looked at after it.
  if (ops.empty()) return usageError(err, assistantUsage());
  // The builder returns either the finished call or, after reporting a problem, the code to end
  // with.
  return runSubcommand(Family<AssistantCall>{subcommands(), assistantUsage(), UsageCheck::afterLogin}, word,
                       ops.size(), env, err,
                       [&](const client& c, const Row<AssistantCall>*) -> std::variant<AssistantCall, int> {
                         // ORG and the conversation's ID are checked for every word, even one refused after.
                         auto org = base::pathSegment(ops[0]);
                         if (!org.ok()) return reportError(err, org.error());
                         // The values follow the field order of AssistantCall, with its Call base
                         // first, so a field added there needs its place here too. The 0 and ""
                         // stand for id and convPath, which are filled in below for words that
                         // name a conversation.
                         AssistantCall call{{ctx, c, out, err, assistantUsage()},
                                            word,
                                            verb,
                                            ops,
                                            "/orgs/" + *org + "/assistant",
                                            0,
                                            "",
                                            to,
                                            full,
                                            guide,
                                            project,
                                            from,
                                            in};
                         // guides and list concern no single conversation, and say reads its ID
                         // itself because it may be left out. For all other words this check is
                         // what lets handlers use convPath and count on ops having two elements.
                         if (word != "guides" && word != "list" && word != "say") {
                           auto id = ops.size() > 1 ? parseDecimal(ops[1]) : std::nullopt;
                           if (!id || *id <= 0) return usageError(err, assistantUsage());
                           call.id = *id;
                           call.convPath = call.assistantPath + "/conversations/" + std::to_string(*id);
                         }
                         return call;
                       });
}

}  // namespace vorn::cli
