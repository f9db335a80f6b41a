/*
 * Turns one stream event into at most two transcript items by table lookup. eventKind finds the
 * row for the event's kind, Adapt wraps the message in an eventFill, and the row's function reads
 * the data, fills the item and hands it back. A tool call spans two events: toolUse stores it in
 * the adapter under its id and toolResult takes it out again, so one adapter must see a session's
 * events in stream order. runtime also compares with the worker and model left by the event before
 * it.
 */
#include "devcli/adapt.h"

#include <re2/re2.h>

#include <cmath>
#include <limits>

#include "base/format.h"
#include "base/json.h"
#include "base/sanitize.h"
#include "base/text.h"
#include "devcli/live_text.h"

namespace vorn::devcli {

using base::Clean;
namespace cls = base::cls;

namespace {

using base::JsonAny;

// Compiled once, on first use. A match must start the text or follow a separator or a blank and
// end at a word boundary, so "cd web && npm test" and "yarn test:unit" count, while "go testing"
// does not.
const RE2& testCommandPattern() {
  static const RE2 re(
      R"((^|[;&|]\s*|\s)(go test|go vet|npm (run )?test|npx (vitest|jest|playwright)|pnpm (run )?test|yarn test|pytest|python3? -m pytest|cargo test|make (vm-)?test|mvn test|gradle test|rspec|bundle exec rspec)\b)");
  return re;
}

// A bare "make" counts when nothing follows it to the end of the text: "make" and "make build-web"
// are builds, "make lint" is not. Likewise "tsc" needs a blank or the end after it, which keeps
// "tsconfig" out.
const RE2& buildCommandPattern() {
  static const RE2 re(
      R"((^|[;&|]\s*|\s)(go build|npm run (build|check)|pnpm (run )?build|yarn build|cargo build|make( build[-\w]*)?\s*$|make build|tsc( |$)|mvn (package|install)|gradle build))");
  return re;
}

// Event data: absent keys and values of another type read as empty or zero.
struct Data {
  // A reference into the message, so a Data and the views it returns must not outlive that
  // message.
  const sdk::Object& m;
  const JsonAny* find(std::string_view key) const {
    auto it = m.find(key);
    return it == m.end() ? nullptr : &it->second;
  }
  std::string text(std::string_view key) const { return std::string(view(key)); }
  // The text where it lies, for what is cut from it before it is kept.
  std::string_view view(std::string_view key) const {
    const JsonAny* v = find(key);
    return v && v->isString() ? std::string_view(v->text()) : std::string_view();
  }
  std::int64_t number(std::string_view key) const { return numberOf(find(key)); }
  static std::int64_t numberOf(const JsonAny* v) {
    // Integers are returned as they are, since a detour through double would lose digits above
    // 2^53. Other numbers are cut toward zero, so 2.9 gives 2, and NaN gives 0.
    if (!v || !v->isNumber()) return 0;
    if (auto i = v->asInt()) return *i;
    auto d = v->asDouble();
    if (!d || std::isnan(*d)) return 0;
    double t = std::trunc(*d);
    // The bound is 2^63, one above the largest int64, which a double can't hold exactly. Values at
    // or past either bound are clamped first because casting an out-of-range double is undefined.
    if (t >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
    if (t <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(t);
  }
};

// The counterpart of Data::text for a nested object such as a tool's input.
std::string text(const JsonAny& obj, std::string_view key) {
  const JsonAny* v = obj.find(key);
  return v && v->isString() ? v->text() : std::string();
}

std::string blanked(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c == '_') c = ' ';
  }
  return out;
}

// The views returned are of literals, not of the argument, so person may pass a temporary string
// and keep the label. An unknown client gives an empty label, which leaves Via empty.
std::string_view clientLabel(std::string_view client) {
  if (client == "web") return "the web";
  if (client == "cli") return "the CLI";
  if (client == "ide") return "an IDE";
  if (client == "api") return "the API";
  return {};
}

// A hold without its own sentence is still shown, with its underscores as blanks: "disk_full"
// would read "Held: disk full."
std::string heldText(std::string_view hold) {
  if (hold == sdk::kPauseHold) return "Paused.";
  if (hold == sdk::kTakeoverHold)
    return "Held for you: the working copy is yours (Writer: HUMAN). /return hands it back.";
  if (hold == sdk::kReconcileHold)
    return "Held: its working copy changed outside it. /resume keep or /resume discard.";
  if (hold == sdk::kEmergencyStopHold)
    return "Stopped. Its working copy is kept: /resume keep or /resume discard.";
  return "Held: " + blanked(hold) + ".";
}

// Completes a sentence that begins with the person's name. "guide" does not get here, because
// intervention returns before calling this; an unknown action shows its own name with blanks.
std::string actionWords(std::string_view k) {
  if (k == "pause") return "paused the agent";
  if (k == "resume") return "resumed the agent";
  if (k == "cancel") return "cancelled the run";
  if (k == "emergency_stop") return "stopped the agent at once";
  if (k == "take_over") return "took over the working copy";
  if (k == "return_control") return "handed the working copy back";
  return blanked(k);
}

// The order of the tests decides names that fit several. "mcp__vorn__knowledge_get_context" is a
// search, since the knowledge prefix is tested before the "_context" suffix. A name without the
// platform's prefix is other.
ToolKind platformKind(std::string_view name) {
  constexpr std::string_view prefix = "mcp__vorn__";
  if (!base::hasPrefix(name, prefix)) return kind::other;
  std::string_view rest = name.substr(prefix.size());
  if (rest == "session_ask_human" || rest == "candidate_publish" || rest == "artifact_submit" ||
      rest == "agent_wait") {
    return kind::vorn;
  }
  if (rest.find("search") != std::string_view::npos || base::hasPrefix(rest, "knowledge"))
    return kind::search;
  if (base::hasSuffix(rest, "_context") || base::hasPrefix(rest, "get") || base::hasPrefix(rest, "read") ||
      base::hasPrefix(rest, "list")) {
    return kind::read;
  }
  return kind::other;
}

}  // namespace

// Tests are tried before builds, so a line that does both, such as "npm run build && npm test", is
// a test. What matches neither pattern is a plain run.
ToolKind commandKind(std::string_view command) {
  re2::StringPiece in(command.data(), command.size());
  if (RE2::PartialMatch(in, testCommandPattern())) return kind::test;
  if (RE2::PartialMatch(in, buildCommandPattern())) return kind::build;
  return kind::run;
}

// One event on its way to items.
struct eventFill {
  // An eventFill serves one event: give moves both the item and the list out, so a row's function
  // must read what it needs from them before that call.
  Adapter& a;
  std::unordered_map<std::string, Tool>& calls;
  Data d;
  Item it;
  std::vector<Item> out;

  // Who acted, as the transcript names them, and through which client.
  void person() {
    std::int64_t who = d.number("on_behalf_of");
    if (who == 0) who = d.number("by");
    // The zero check matters when Me is unset: without it, an event that names nobody would match
    // a Me of 0 and read as "You".
    if (who != 0 && who == a.Me) {
      it.Who = "You";
    } else if (auto p = a.People.find(who); p != a.People.end() && !p->second.empty()) {
      it.Who = p->second;
    } else {
      it.Who = "A person";
    }
    std::string_view label = clientLabel(d.text("client"));
    // The leading blank is part of Via, so callers append it straight to the name: "You" and "
    // (from the web)".
    it.Via = label.empty() ? std::string() : base::format(" (from %s)", label);
  }

  std::vector<Item> give(std::string_view cls, std::string text) {
    it.Class = cls;
    it.Text = std::move(text);
    out.push_back(std::move(it));
    return std::move(out);
  }
};

namespace {

std::vector<Item> agentText(eventFill& e) {
  // Text of nothing but white space gives no item, so no empty entry appears in the transcript.
  std::string t(base::trimSpace(e.d.view("text")));
  if (t.empty()) return {};
  return e.give(cls::agent, std::move(t));
}

std::vector<Item> toolUse(eventFill& e) {
  Tool t;
  t.ID = e.d.text("id");
  t.Name = e.d.text("tool");
  static const JsonAny empty = JsonAny::object();
  const JsonAny* in = e.d.find("input");
  const JsonAny& input = in && in->isObject() ? *in : empty;
  // Shortens a path under the workspace. The root gets exactly one added slash whether or not
  // Workspace ends in one: with "/w/app", "/w/app/src/a.go" becomes "src/a.go", while
  // "/w/app2/a.go" stays whole because the slash is part of the match.
  auto path = [&](std::string p) {
    const std::string& workspace = e.a.Workspace;
    if (workspace.empty()) return p;
    std::string root = workspace;
    if (!root.empty() && root.back() == '/') root.pop_back();
    root += '/';
    if (base::hasPrefix(p, root)) p.erase(0, root.size());
    return p;
  };
  const std::string& n = t.Name;
  if (n == "Read" || n == "NotebookRead") {
    t.Kind = kind::read;
    t.Target = path(text(input, "file"));
  } else if (n == "Edit" || n == "Write" || n == "MultiEdit" || n == "NotebookEdit") {
    t.Kind = kind::modify;
    t.Target = path(text(input, "file"));
  } else if (n == "Glob" || n == "Grep") {
    t.Kind = kind::search;
    t.Target = text(input, "pattern");
  } else if (n == "WebSearch") {
    t.Kind = kind::search;
    t.Target = text(input, "query");
  } else if (n == "WebFetch") {
    t.Kind = kind::fetch;
    t.Target = text(input, "url");
  } else if (n == "Bash") {
    t.Target = oneLine(text(input, "command"));
    // The kind is judged from the text after oneLine, the same text the item shows.
    t.Kind = commandKind(t.Target);
  } else {
    t.Kind = platformKind(n);
    // The platform's own agent tools keep an empty Target; other unlisted tools show their "input"
    // text, if there is one.
    if (t.Kind != kind::vorn) t.Target = oneLine(text(input, "input"));
  }
  // Bounds the memory for calls whose result does not come. The map has no order, so the call
  // dropped is an arbitrary one, not the oldest; its result is then handled as one of an unknown
  // call.
  if (e.calls.size() >= Adapter::maxCalls) e.calls.erase(e.calls.begin());
  // The map gets a copy, since the item takes the original below. A call without an id can't be
  // matched to a result and is not stored.
  if (!t.ID.empty()) e.calls[t.ID] = t;
  e.it.Tool = std::move(t);
  return e.give(cls::tool, "");
}

std::vector<Item> toolResult(eventFill& e) {
  std::string id = e.d.text("id");
  const JsonAny* err = e.d.find("is_error");
  bool failed = err && err->asBool();
  Tool t;
  if (auto c = e.calls.find(id); c != e.calls.end()) {
    t = std::move(c->second);
    // Taking the call out closes it, so a second result with the same id finds nothing and falls
    // into the branch below.
    e.calls.erase(c);
  } else {
    // A success of an unknown call has nothing to show and is dropped. A failure is still
    // reported, under the tool name the result carries and without a target.
    if (!failed) return {};
    t.ID = id;
    t.Name = e.d.text("tool");
    t.Kind = kind::other;
  }
  t.Done = true;
  t.Failed = failed;
  t.Duration = std::chrono::milliseconds(e.d.number("duration_ms"));
  // ExitCode stays unset when the event has no numeric code, which keeps "no code" apart from 0.
  if (const JsonAny* code = e.d.find("exit_code"); code && code->isNumber()) {
    std::int64_t c = Data::numberOf(code);
    // Clamped to the range of int before the cast, so a huge code becomes the nearest int instead
    // of wrapping to an unrelated value.
    if (c > std::numeric_limits<int>::max()) c = std::numeric_limits<int>::max();
    if (c < std::numeric_limits<int>::min()) c = std::numeric_limits<int>::min();
    t.ExitCode = static_cast<int>(c);
  }
  if (failed) {
    std::string output = e.d.text("output");
    std::string_view o = base::trimSpace(output);
    // Output may open by repeating the code, which the item already holds. With code 2, "Exit code
    // 2: no such file" leaves ": no such file" for oneLine. Without a code, the lead looked for is
    // "Exit code -1".
    std::string lead = base::format("Exit code %d", t.ExitCode.value_or(-1));
    if (base::hasPrefix(o, lead)) o.remove_prefix(lead.size());
    t.Output = oneLine(o);
  }
  e.it.Tool = std::move(t);
  return e.give(cls::tool, "");
}

std::vector<Item> runtime(eventFill& e) {
  std::map<std::string, std::string> now{{"worker", e.d.text("worker")}, {"model", e.d.text("model")}};
  auto& known = e.a.Runtime;
  // The first event has nothing to compare with and is announced even when both names are empty:
  // "It runs on its machine with its model."
  bool same = known && (*known)["worker"] == now["worker"] && (*known)["model"] == now["model"];
  std::string worker = now["worker"].empty() ? "its machine" : now["worker"];
  std::string model = now["model"].empty() ? "its model" : now["model"];
  // Must come after the comparison and after the two names are copied, because it overwrites the
  // old values and empties now.
  known = std::move(now);
  if (same) return {};
  return e.give(cls::vorn, base::format("It runs on %s with %s.", worker, model));
}

std::vector<Item> chat(eventFill& e) {
  e.person();
  // Set here because Adapt marks chat just for kinds that start with "agent.", and this one is
  // "run.chat".
  e.it.Chat = true;
  return e.give(cls::person, e.d.text("body"));
}

std::vector<Item> chatAnswered(eventFill& e) {
  // An answer in a state other than "failed" adds no line.
  if (e.d.text("state") != "failed") return {};
  std::string why = e.d.text("error");
  return e.give(cls::warning, "The agent couldn't answer: " +
                                  (why.empty() ? std::string("its machine didn't say why") : why));
}

std::vector<Item> runFailed(eventFill& e) {
  std::string why = e.d.text("error");
  return e.give(cls::warning, why.empty() ? std::string("The agent failed.") : "The agent failed: " + why);
}

// Guidance becomes the person's own words. Other actions become a notice, and a resume with a note
// gives two items: "You (from the web) resumed the agent." and then the note as the person's text.
std::vector<Item> intervention(eventFill& e) {
  e.person();
  Item& it = e.it;
  it.Guidance = e.d.number("guidance");
  std::string what = e.d.text("kind");
  std::string body = e.d.text("body");
  if (what == "guide") {
    // The preface is stripped so that the transcript shows the question as it was typed; Asked
    // keeps the fact that it was one.
    if (base::hasPrefix(body, kQuestionPreface)) {
      body.erase(0, kQuestionPreface.size());
      it.Asked = true;
    }
    return e.give(cls::person, std::move(body));
  }
  it.Class = cls::vorn;
  it.Text = it.Who + it.Via + " " + actionWords(what) + ".";
  // Pushed as a copy, since the same item is changed and pushed again below. The second one
  // thereby keeps the sequence number, time, person and guidance of the first.
  e.out.push_back(it);
  if (what == "resume" && !body.empty()) {
    // the note given with the resume
    it.Class = cls::person;
    it.Text = std::move(body);
    e.out.push_back(std::move(it));
  }
  return std::move(e.out);
}

std::vector<Item> guidanceDelivered(eventFill& e) {
  e.it.Guidance = e.d.number("guidance");
  return e.give(cls::vorn, "The guidance reached the agent.");
}

std::vector<Item> answered(eventFill& e) {
  e.person();
  // The arguments are formatted before give runs, so Who and Via are still in the item when they
  // are read.
  return e.give(cls::vorn, base::format("%s answered%s: %s", e.it.Who, e.it.Via, e.d.text("answer")));
}

std::vector<Item> expired(eventFill& e) {
  std::string def = e.d.text("default_answer");
  return e.give(cls::warning,
                def.empty() ? std::string("Nobody answered in time; the agent went on with its default.")
                            : "Nobody answered in time; the agent went on with its default: " + def);
}

std::vector<Item> undelivered(eventFill& e) {
  std::string purpose = e.d.text("purpose");
  std::string reason = e.d.text("reason");
  // With the purpose "deploy" this reads "Access for “deploy” isn't available on this machine";
  // without one, "Access it was granted isn't available on this machine".
  return e.give(cls::warning,
                base::format("Access %s isn't available on this machine: %s. The agent goes on without it.",
                             purpose.empty() ? std::string("it was granted") : "for “" + purpose + "”",
                             reason.empty() ? std::string("its machine didn't say why") : reason));
}

std::vector<Item> published(eventFill& e) {
  // Stands in for an absent key; being a named constant, it lets the conditional expressions below
  // yield a reference without copying the JSON value.
  static const JsonAny null;
  const JsonAny* c = e.d.find("candidate");
  const JsonAny* p = e.d.find("position");
  return e.give(cls::workflow, base::format("Published candidate #%s @%s.", base::formatAny(c ? *c : null),
                                            base::formatAny(p ? *p : null)));
}

std::vector<Item> humanChanges(eventFill& e) {
  std::string files;
  // List entries are formatted whatever their type and joined with commas. If "files" is absent or
  // not a list, nothing follows the colon.
  if (const JsonAny* f = e.d.find("files"); f && f->isList()) {
    for (const JsonAny& v : f->items()) {
      if (!files.empty()) files += ", ";
      files += base::formatAny(v);
    }
  }
  std::string commit = e.d.text("commit");
  // The commit is cut to its first 7 characters; a shorter or empty one is used whole, as substr
  // from 0 does not throw.
  return e.give(cls::workflow, base::format("%s's changes, committed as theirs (%s): %s", e.d.text("author"),
                                            commit.substr(0, 7), files));
}

std::vector<Item> journalTruncated(eventFill& e) {
  return e.give(cls::warning, "The transcript stops here: the run kept as much as it may.");
}
std::vector<Item> held(eventFill& e) { return e.give(cls::vorn, heldText(e.d.text("hold"))); }
std::vector<Item> leased(eventFill& e) { return e.give(cls::vorn, "The agent started working."); }
std::vector<Item> runCancelled(eventFill& e) { return e.give(cls::vorn, "The agent's run was cancelled."); }
std::vector<Item> runCompleted(eventFill& e) { return e.give(cls::vorn, "The agent finished."); }
std::vector<Item> pauseRequested(eventFill& e) {
  return e.give(cls::vorn, "Pausing: the agent stops after its current step.");
}
std::vector<Item> takeoverRequested(eventFill& e) {
  return e.give(cls::vorn,
                "Taking over: the agent stops after its current step, then the working copy is yours.");
}
std::vector<Item> waitingProvider(eventFill& e) {
  return e.give(cls::warning,
                "The model provider's usage limit was reached: the agent waits until it resets.");
}
// Just announces that input is needed; the question itself is not read from the event.
std::vector<Item> waitingForHuman(eventFill& e) {
  return e.give(cls::question, "The agent needs your input.");
}
std::vector<Item> sessionStarted(eventFill& e) { return e.give(cls::vorn, "The session started."); }
std::vector<Item> sessionCancelled(eventFill& e) { return e.give(cls::vorn, "The session was cancelled."); }

// Every event kind the client knows, one row each: its items, its effects on the attach
// loop, what the recap counts it as, and the bell of a live one.
constexpr unsigned ends = EffectStops | EffectStatus;
// Fields left out of a row take the defaults in EventKind: no effects, not counted in the recap,
// no bell. Effects combine as bits: ends is 32 | 64 = 96, and a wait for a human adds 128. Names
// must be unique, since the lookup keeps the first row of a name.
constexpr EventKind eventKinds[] = {
    {"agent.text", agentText},
    {"agent.tool_use", toolUse, EffectNone, Recap::ToolCall},
    {"agent.tool_result", toolResult},
    {"agent.runtime", runtime, EffectWorks},
    {"agent.journal_truncated", journalTruncated},
    {"run.chat", chat, EffectChat},
    {"run.chat_answered", chatAnswered, EffectChatAnswered},
    {"run.held", held, ends, Recap::Held, "is held"},
    {"run.leased", leased, EffectLeased},
    {"run.failed", runFailed, ends, Recap::RunEnd, "failed"},
    {"run.cancelled", runCancelled, ends, Recap::RunEnd},
    {"run.completed", runCompleted, ends, Recap::RunEnd},
    {"run.intervention", intervention, EffectNone, Recap::Guidance},
    {"run.guidance_delivered", guidanceDelivered},
    {"run.pause_requested", pauseRequested},
    {"run.takeover_requested", takeoverRequested},
    {"run.waiting_provider", waitingProvider},
    {"run.waiting_for_human", waitingForHuman, ends | EffectAsks, Recap::Question, "asks you a question"},
    {"request.answered", answered, EffectWorks | EffectStatus, Recap::Answered},
    {"request.expired", expired, EffectStatus},
    {"session.started", sessionStarted},
    {"session.cancelled", sessionCancelled},
    {"access.undelivered", undelivered},
    {"candidate.published", published, EffectPublished, Recap::Published},
    {"workspace.human_changes", humanChanges},
};

// The kinds differ in their length and their last letters: a hash of those alone costs an
// event's lookup less than one of its whole name.
struct kindHash {
  // For "run.held" the hash starts at the length 8 and folds in "held"; a name of four letters or
  // fewer is folded in whole. Kinds that collide are still told apart, because the map compares
  // full names.
  size_t operator()(std::string_view k) const {
    size_t h = k.size();
    for (size_t i = k.size() > 4 ? k.size() - 4 : 0; i < k.size(); i++)
      h = h * 31 + static_cast<unsigned char>(k[i]);
    return h;
  }
};

}  // namespace

// The map is built on the first call. Its keys and pointers refer to the constant table, so a
// returned row stays valid for the whole run and callers may keep it.
const EventKind* eventKind(std::string_view kind) {
  static const std::unordered_map<std::string_view, const EventKind*, kindHash> byName = [] {
    std::unordered_map<std::string_view, const EventKind*, kindHash> m;
    for (const EventKind& k : eventKinds) m.emplace(k.Name, &k);
    return m;
  }();
  auto it = byName.find(kind);
  return it == byName.end() ? nullptr : it->second;
}

std::vector<Item> Adapter::Adapt(const sdk::AttachMessage* msg) {
  if (!msg || msg->Type != sdk::kEventMessage) return {};
  return Adapt(*msg, eventKind(msg->Kind));
}

// The row must be the one for the message's own kind: it picks the function that reads the data,
// while the chat mark below goes by the message's kind. A null row, from an unknown kind, gives no
// items.
std::vector<Item> Adapter::Adapt(const sdk::AttachMessage& msg, const EventKind* k) {
  if (msg.Type != sdk::kEventMessage || !k) return {};
  // The open calls are passed by reference because they are private to the adapter, and what the
  // row's function changes in them lasts beyond this event.
  eventFill e{*this, calls_, Data{msg.Data}, {}, {}};
  e.it.Seq = msg.Seq;
  e.it.At = msg.CreatedAt;
  e.it.Run = msg.Run.value_or(0);
  // Marks what the agent says or does within a chat. An explicit null counts as no chat, like an
  // absent key.
  if (const JsonAny* chat = e.d.find("chat");
      chat && !chat->isNull() && base::hasPrefix(msg.Kind, "agent.")) {
    e.it.Chat = true;
  }
  return k->Items(e);
}

}  // namespace vorn::devcli
