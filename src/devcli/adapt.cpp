#include "devcli/adapt.h"

#include <re2/re2.h>

#include <cmath>
#include <limits>

#include "base/format.h"
#include "base/json.h"
#include "base/text.h"
#include "devcli/live_text.h"
#include "devcli/sanitize.h"

namespace vorn::devcli {

namespace {

using base::JsonAny;

const RE2& testCommandPattern() {
  static const RE2 re(
      R"((^|[;&|]\s*|\s)(go test|go vet|npm (run )?test|npx (vitest|jest|playwright)|pnpm (run )?test|yarn test|pytest|python3? -m pytest|cargo test|make (vm-)?test|mvn test|gradle test|rspec|bundle exec rspec)\b)");
  return re;
}

const RE2& buildCommandPattern() {
  static const RE2 re(
      R"((^|[;&|]\s*|\s)(go build|npm run (build|check)|pnpm (run )?build|yarn build|cargo build|make( build[-\w]*)?\s*$|make build|tsc( |$)|mvn (package|install)|gradle build))");
  return re;
}

// Event data: absent keys and values of another type read as empty or zero.
struct Data {
  const sdk::Object& m;
  const JsonAny* find(std::string_view key) const {
    auto it = m.find(std::string(key));
    return it == m.end() ? nullptr : &it->second;
  }
  std::string text(std::string_view key) const {
    const JsonAny* v = find(key);
    return v && v->isString() ? v->text() : std::string();
  }
  std::int64_t number(std::string_view key) const { return numberOf(find(key)); }
  static std::int64_t numberOf(const JsonAny* v) {
    if (!v || !v->isNumber()) return 0;
    if (auto i = v->asInt()) return *i;
    auto d = v->asDouble();
    if (!d || std::isnan(*d)) return 0;
    double t = std::trunc(*d);
    if (t >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
    if (t <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(t);
  }
};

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

std::string_view clientLabel(std::string_view client) {
  if (client == "web") return "the web";
  if (client == "cli") return "the CLI";
  if (client == "ide") return "an IDE";
  if (client == "api") return "the API";
  return {};
}

std::string heldText(std::string_view hold) {
  if (hold == "pause") return "Paused.";
  if (hold == "takeover")
    return "Held for you: the working copy is yours (Writer: HUMAN). /return hands it back.";
  if (hold == "reconcile")
    return "Held: its working copy changed outside it. /resume keep or /resume discard.";
  if (hold == "emergency_stop") return "Stopped. Its working copy is kept: /resume keep or /resume discard.";
  return "Held: " + blanked(hold) + ".";
}

std::string actionWords(std::string_view k) {
  if (k == "pause") return "paused the agent";
  if (k == "resume") return "resumed the agent";
  if (k == "cancel") return "cancelled the run";
  if (k == "emergency_stop") return "stopped the agent at once";
  if (k == "take_over") return "took over the working copy";
  if (k == "return_control") return "handed the working copy back";
  return blanked(k);
}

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

ToolKind commandKind(std::string_view command) {
  re2::StringPiece in(command.data(), command.size());
  if (RE2::PartialMatch(in, testCommandPattern())) return kind::test;
  if (RE2::PartialMatch(in, buildCommandPattern())) return kind::build;
  return kind::run;
}

std::vector<Item> Adapter::Adapt(const sdk::AttachMessage* msg) {
  std::vector<Item> out;
  if (!msg || msg->Type != "event") return out;
  Data d{msg->Data};
  const std::string& k = msg->Kind;

  Item it;
  it.Seq = msg->Seq;
  it.At = msg->CreatedAt;
  it.Run = msg->Run.value_or(0);
  if (const JsonAny* chat = d.find("chat"); chat && !chat->isNull() && base::hasPrefix(k, "agent.")) {
    it.Chat = true;
  }

  auto person = [&] {
    std::int64_t who = d.number("on_behalf_of");
    if (who == 0) who = d.number("by");
    if (who != 0 && who == Me) {
      it.Who = "You";
    } else if (auto p = People.find(who); p != People.end() && !p->second.empty()) {
      it.Who = p->second;
    } else {
      it.Who = "A person";
    }
    std::string_view label = clientLabel(d.text("client"));
    it.Via = label.empty() ? std::string() : base::format(" (from %s)", label);
  };
  auto give = [&](std::string_view cls, std::string text) -> std::vector<Item> {
    it.Class = cls;
    it.Text = std::move(text);
    out.push_back(std::move(it));
    return std::move(out);
  };

  if (k == "agent.text") {
    std::string t(base::trimSpace(d.text("text")));
    if (t.empty()) return out;
    return give(cls::agent, std::move(t));
  }
  if (k == "agent.tool_use") {
    Tool t;
    t.ID = d.text("id");
    t.Name = d.text("tool");
    static const JsonAny empty = JsonAny::object();
    const JsonAny* in = d.find("input");
    const JsonAny& input = in && in->isObject() ? *in : empty;
    auto path = [&](std::string p) {
      if (Workspace.empty()) return p;
      std::string root = Workspace;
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
      t.Kind = commandKind(t.Target);
    } else {
      t.Kind = platformKind(n);
      if (t.Kind != kind::vorn) t.Target = oneLine(text(input, "input"));
    }
    if (calls_.size() >= maxCalls) calls_.erase(calls_.begin());
    if (!t.ID.empty()) calls_[t.ID] = t;
    it.Tool = std::move(t);
    return give(cls::tool, "");
  }
  if (k == "agent.tool_result") {
    std::string id = d.text("id");
    const JsonAny* err = d.find("is_error");
    bool failed = err && err->asBool();
    Tool t;
    if (auto c = calls_.find(id); c != calls_.end()) {
      t = std::move(c->second);
      calls_.erase(c);
    } else {
      if (!failed) return out;
      t.ID = id;
      t.Name = d.text("tool");
      t.Kind = kind::other;
    }
    t.Done = true;
    t.Failed = failed;
    t.Duration = std::chrono::milliseconds(d.number("duration_ms"));
    if (const JsonAny* code = d.find("exit_code"); code && code->isNumber()) {
      std::int64_t c = Data::numberOf(code);
      if (c > std::numeric_limits<int>::max()) c = std::numeric_limits<int>::max();
      if (c < std::numeric_limits<int>::min()) c = std::numeric_limits<int>::min();
      t.ExitCode = static_cast<int>(c);
    }
    if (failed) {
      std::string output = d.text("output");
      std::string_view o = base::trimSpace(output);
      std::string lead = base::format("Exit code %d", t.ExitCode.value_or(-1));
      if (base::hasPrefix(o, lead)) o.remove_prefix(lead.size());
      t.Output = oneLine(o);
    }
    it.Tool = std::move(t);
    return give(cls::tool, "");
  }
  if (k == "agent.runtime") {
    std::map<std::string, std::string> now{{"worker", d.text("worker")}, {"model", d.text("model")}};
    bool same = Runtime && (*Runtime)["worker"] == now["worker"] && (*Runtime)["model"] == now["model"];
    std::string worker = now["worker"].empty() ? "its machine" : now["worker"];
    std::string model = now["model"].empty() ? "its model" : now["model"];
    Runtime = std::move(now);
    if (same) return out;
    return give(cls::vorn, base::format("It runs on %s with %s.", worker, model));
  }
  if (k == "agent.journal_truncated") {
    return give(cls::warning, "The transcript stops here: the run kept as much as it may.");
  }
  if (k == "run.chat") {
    person();
    it.Chat = true;
    return give(cls::person, d.text("body"));
  }
  if (k == "run.chat_answered") {
    if (d.text("state") != "failed") return out;
    std::string e = d.text("error");
    return give(cls::warning,
                "The agent couldn't answer: " + (e.empty() ? std::string("its machine didn't say why") : e));
  }
  if (k == "run.held") return give(cls::vorn, heldText(d.text("hold")));
  if (k == "run.leased") return give(cls::vorn, "The agent started working.");
  if (k == "run.failed") {
    std::string e = d.text("error");
    return give(cls::warning, e.empty() ? std::string("The agent failed.") : "The agent failed: " + e);
  }
  if (k == "run.cancelled") return give(cls::vorn, "The agent's run was cancelled.");
  if (k == "run.completed") return give(cls::vorn, "The agent finished.");
  if (k == "run.intervention") {
    person();
    it.Guidance = d.number("guidance");
    std::string what = d.text("kind");
    std::string body = d.text("body");
    if (what == "guide") {
      if (base::hasPrefix(body, questionPreface)) {
        body.erase(0, questionPreface.size());
        it.Asked = true;
      }
      return give(cls::person, std::move(body));
    }
    it.Class = cls::vorn;
    it.Text = it.Who + it.Via + " " + actionWords(what) + ".";
    out.push_back(it);
    if (what == "resume" && !body.empty()) {
      // the note given with the resume
      it.Class = cls::person;
      it.Text = std::move(body);
      out.push_back(std::move(it));
    }
    return out;
  }
  if (k == "run.guidance_delivered") {
    it.Guidance = d.number("guidance");
    return give(cls::vorn, "The guidance reached the agent.");
  }
  if (k == "run.pause_requested") return give(cls::vorn, "Pausing: the agent stops after its current step.");
  if (k == "run.takeover_requested") {
    return give(cls::vorn,
                "Taking over: the agent stops after its current step, then the working copy is yours.");
  }
  if (k == "run.waiting_provider") {
    return give(cls::warning,
                "The model provider's usage limit was reached: the agent waits until it resets.");
  }
  if (k == "run.waiting_for_human") return give(cls::question, "The agent needs your input.");
  if (k == "request.answered") {
    person();
    return give(cls::vorn, base::format("%s answered%s: %s", it.Who, it.Via, d.text("answer")));
  }
  if (k == "request.expired") {
    std::string def = d.text("default_answer");
    return give(cls::warning,
                def.empty() ? std::string("Nobody answered in time; the agent went on with its default.")
                            : "Nobody answered in time; the agent went on with its default: " + def);
  }
  if (k == "session.started") return give(cls::vorn, "The session started.");
  if (k == "session.cancelled") return give(cls::vorn, "The session was cancelled.");
  if (k == "access.undelivered") {
    std::string purpose = d.text("purpose");
    std::string reason = d.text("reason");
    return give(cls::warning,
                base::format("Access %s isn't available on this machine: %s. The agent goes on without it.",
                             purpose.empty() ? std::string("it was granted") : "for “" + purpose + "”",
                             reason.empty() ? std::string("its machine didn't say why") : reason));
  }
  if (k == "candidate.published") {
    static const JsonAny null;
    const JsonAny* c = d.find("candidate");
    const JsonAny* p = d.find("position");
    return give(cls::workflow, base::format("Published candidate #%s @%s.", base::formatAny(c ? *c : null),
                                            base::formatAny(p ? *p : null)));
  }
  if (k == "workspace.human_changes") {
    std::string files;
    if (const JsonAny* f = d.find("files"); f && f->isList()) {
      for (const JsonAny& v : f->items()) {
        if (!files.empty()) files += ", ";
        files += base::formatAny(v);
      }
    }
    std::string commit = d.text("commit");
    return give(cls::workflow, base::format("%s's changes, committed as theirs (%s): %s", d.text("author"),
                                            commit.substr(0, 7), files));
  }
  return out;
}

}  // namespace vorn::devcli
