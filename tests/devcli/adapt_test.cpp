/*
 * Feeds hand-written attachment events to an Adapter and checks the display items that come back.
 * The event helper turns a kind and a JSON payload into a decoded message, and Adapt answers with
 * zero, one or two items. Tables cover the stateless wording, with a fresh adapter per row. The
 * later tests keep one adapter across calls, because two things persist in it: the last runtime
 * announced, and the open tool calls that a later result is matched to by id. In those tests the
 * order of the Adapt calls is part of what is checked.
 */
#include "devcli/adapt.h"

#include <gtest/gtest.h>

#include "base/format.h"
#include "base/json.h"

namespace vorn::devcli {
namespace {

// The kind is quoted by %q, but data and extra are pasted in raw: data has to be a complete JSON
// value, and extra, which lands right behind it, has to bring its own leading comma. The fixed seq
// 7, run 3 and timestamp are what EventKinds later expects on each item.
sdk::AttachMessage event(std::string_view kind, std::string_view data, std::string_view extra = "") {
  sdk::AttachMessage m;
  std::string json = base::format(
      R"({"type":"event","seq":7,"run":3,"kind":%q,"created_at":"2026-01-02T03:04:05Z","data":%s%s})", kind,
      data, extra);
  // jsonDecode returns an error that is false on success, hence EXPECT_FALSE. A failed decode
  // marks the test failed and prints the JSON, yet the message is still returned and the test runs
  // on.
  EXPECT_FALSE(base::jsonDecode(json, m)) << json;
  return m;
}

// The ids drive the wording in the tables: 5 is the viewer and reads "You", 9 reads "Ann", and 10
// has an empty name, so it reads "A person" just like an id that isn't listed. Changing an entry
// here changes the expected texts below.
Adapter adapter() {
  Adapter a;
  a.Me = 5;
  a.People = {{9, "Ann"}, {10, ""}};
  a.Workspace = "/home/me/work/";
  return a;
}

// The fields after text default to what a plain item carries, so a row spells out only what
// differs. Rows fill them by position: to set chat, the last one, a row has to give who, via,
// guidance and asked first.
struct Want {
  std::string cls;
  std::string text;
  std::string who = "";
  std::string via = "";
  std::int64_t guidance = 0;
  bool asked = false;
  bool chat = false;
};

TEST(Adapt, EventKinds) {
  // One guide row puts this preface in front of "Why?". The item is expected to have it cut from
  // the text and asked set instead, while the same kind of event without the preface stays
  // ordinary guidance.
  const std::string q(kQuestionPreface);
  struct Case {
    const char* kind;
    std::string data;
    std::vector<Want> items;
  };
  // Besides the wording, the rows pin down odd payloads. Text that is blank after trimming gives
  // no item, and neither does an unknown kind. A value of the wrong type counts as missing where
  // text is needed: "error":7 gives "The agent failed." Values that are merely printed keep their
  // form, so candidate 12.5 without a position reads "#12.5 @<nil>". An unlisted client such as
  // "pager" adds no via. A resume with a body gives two items, both with guidance 2, and a commit
  // is cut to seven characters.
  std::vector<Case> cases = {
      {"agent.text", R"({"text":"  Hello.\n"})", {{"agent", "Hello."}}},
      {"agent.text", R"({"text":" \n\t"})", {}},
      {"agent.text", R"({"text":"Sure.","chat":true})", {{"agent", "Sure.", "", "", 0, false, true}}},
      {"agent.text", R"({"text":"Sure.","chat":null})", {{"agent", "Sure."}}},
      {"agent.journal_truncated",
       "{}",
       {{"warning", "The transcript stops here: the run kept as much as it may."}}},
      {"run.chat",
       R"({"by":5,"client":"web","body":"hi","chat":true})",
       {{"person", "hi", "You", " (from the web)", 0, false, true}}},
      {"run.chat", R"({"by":9,"client":"pager","body":"hi"})", {{"person", "hi", "Ann", "", 0, false, true}}},
      {"run.chat",
       R"({"by":10,"on_behalf_of":11,"client":"cli","body":"x"})",
       {{"person", "x", "A person", " (from the CLI)", 0, false, true}}},
      {"run.chat_answered",
       R"({"state":"failed"})",
       {{"warning", "The agent couldn't answer: its machine didn't say why"}}},
      {"run.chat_answered",
       R"({"state":"failed","error":"no model"})",
       {{"warning", "The agent couldn't answer: no model"}}},
      {"run.chat_answered", R"({"state":"answered"})", {}},
      {"run.held", R"({"hold":"pause"})", {{"vorn", "Paused."}}},
      {"run.held",
       R"({"hold":"takeover"})",
       {{"vorn", "Held for you: the working copy is yours (Writer: HUMAN). /return hands it back."}}},
      {"run.held",
       R"({"hold":"reconcile"})",
       {{"vorn", "Held: its working copy changed outside it. /resume keep or /resume discard."}}},
      {"run.held",
       R"({"hold":"emergency_stop"})",
       {{"vorn", "Stopped. Its working copy is kept: /resume keep or /resume discard."}}},
      {"run.held", R"({"hold":"budget_spent"})", {{"vorn", "Held: budget spent."}}},
      {"run.leased", "{}", {{"vorn", "The agent started working."}}},
      {"run.failed", R"({"error":"out of memory"})", {{"warning", "The agent failed: out of memory"}}},
      {"run.failed", R"({"error":7})", {{"warning", "The agent failed."}}},
      {"run.cancelled", "{}", {{"vorn", "The agent's run was cancelled."}}},
      {"run.completed", "{}", {{"vorn", "The agent finished."}}},
      {"run.intervention",
       R"({"kind":"take_over","by":9,"guidance":4})",
       {{"vorn", "Ann took over the working copy.", "Ann", "", 4}}},
      {"run.intervention",
       R"({"kind":"pause","by":5,"client":"ide"})",
       {{"vorn", "You (from an IDE) paused the agent.", "You", " (from an IDE)"}}},
      {"run.intervention",
       R"({"kind":"emergency_stop","by":1})",
       {{"vorn", "A person stopped the agent at once.", "A person"}}},
      {"run.intervention", R"({"kind":"cancel","by":9})", {{"vorn", "Ann cancelled the run.", "Ann"}}},
      {"run.intervention",
       R"({"kind":"return_control","by":9})",
       {{"vorn", "Ann handed the working copy back.", "Ann"}}},
      {"run.intervention", R"({"kind":"hold_for_review","by":9})", {{"vorn", "Ann hold for review.", "Ann"}}},
      {"run.intervention",
       R"({"kind":"resume","by":9,"body":"keep going","guidance":2,"client":"api"})",
       {{"vorn", "Ann (from the API) resumed the agent.", "Ann", " (from the API)", 2},
        {"person", "keep going", "Ann", " (from the API)", 2}}},
      {"run.intervention", R"({"kind":"resume","by":9})", {{"vorn", "Ann resumed the agent.", "Ann"}}},
      {"run.intervention",
       R"({"kind":"guide","by":5,"guidance":8,"body":"Use tabs."})",
       {{"person", "Use tabs.", "You", "", 8}}},
      {"run.intervention",
       base::format(R"({"kind":"guide","by":5,"guidance":8,"body":%q})", q + "Why?"),
       {{"person", "Why?", "You", "", 8, true}}},
      {"run.guidance_delivered",
       R"({"guidance":8})",
       {{"vorn", "The guidance reached the agent.", "", "", 8}}},
      {"run.pause_requested", "{}", {{"vorn", "Pausing: the agent stops after its current step."}}},
      {"run.takeover_requested",
       "{}",
       {{"vorn", "Taking over: the agent stops after its current step, then the working copy is yours."}}},
      {"run.waiting_provider",
       "{}",
       {{"warning", "The model provider's usage limit was reached: the agent waits until it resets."}}},
      {"run.waiting_for_human", "{}", {{"question", "The agent needs your input."}}},
      {"request.answered",
       R"({"by":9,"client":"web","answer":"B"})",
       {{"vorn", "Ann answered (from the web): B", "Ann", " (from the web)"}}},
      {"request.expired",
       R"({"default_answer":"no"})",
       {{"warning", "Nobody answered in time; the agent went on with its default: no"}}},
      {"request.expired",
       "{}",
       {{"warning", "Nobody answered in time; the agent went on with its default."}}},
      {"session.started", "{}", {{"vorn", "The session started."}}},
      {"session.cancelled", "{}", {{"vorn", "The session was cancelled."}}},
      {"access.undelivered",
       R"({"purpose":"the registry","reason":"no key"})",
       {{"warning",
         "Access for “the registry” isn't available on this machine: no key. The agent goes on without "
         "it."}}},
      {"access.undelivered",
       "{}",
       {{"warning",
         "Access it was granted isn't available on this machine: its machine didn't say why. The agent goes "
         "on without it."}}},
      {"candidate.published",
       R"({"candidate":12,"position":"3"})",
       {{"workflow", "Published candidate #12 @3."}}},
      {"candidate.published", R"({"candidate":12.5})", {{"workflow", "Published candidate #12.5 @<nil>."}}},
      {"workspace.human_changes",
       R"({"author":"Ann","commit":"0123456789abc","files":["a.go",2,"b.go"]})",
       {{"workflow", "Ann's changes, committed as theirs (0123456): a.go, 2, b.go"}}},
      {"workspace.nothing", "{}", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.data);
    // A new adapter for each row keeps remembered state from leaking between rows, so rows can be
    // added or moved freely.
    Adapter a = adapter();
    auto items = a.Adapt(event(c.kind, c.data));
    // This has to stop the test on a mismatch, since the loop below indexes both lists with one
    // counter.
    ASSERT_EQ(items.size(), c.items.size());
    for (size_t i = 0; i < items.size(); i++) {
      const Item& it = items[i];
      const Want& w = c.items[i];
      EXPECT_EQ(it.Class, w.cls);
      EXPECT_EQ(it.Text, w.text);
      EXPECT_EQ(it.Who, w.who);
      EXPECT_EQ(it.Via, w.via);
      EXPECT_EQ(it.Guidance, w.guidance);
      EXPECT_EQ(it.Asked, w.asked);
      EXPECT_EQ(it.Chat, w.chat);
      // These come from the envelope built by event, not from the payload, so they hold for both
      // items when one event yields two.
      EXPECT_EQ(it.Seq, 7);
      EXPECT_EQ(it.Run, 3);
      // The timestamp 2026-01-02T03:04:05Z in seconds: 1767312000 for the start of that day in UTC
      // plus 11045 for 03:04:05.
      EXPECT_EQ(it.At.unixSeconds(), 1767323045);
      EXPECT_FALSE(it.Tool);
    }
  }
}

// Covers what is let through before the kind matters: a null message and any type other than the
// exact "event" give nothing, and "Event" shows that case counts.
TEST(Adapt, OnlyEvents) {
  Adapter a;
  EXPECT_TRUE(a.Adapt(nullptr).empty());
  for (const char* type : {"ready", "ended", "Event"}) {
    sdk::AttachMessage m = event("session.started", "{}");
    // The type is replaced after decoding, so the message is otherwise one that would give an
    // item, and the type alone explains the empty result.
    m.Type = type;
    EXPECT_TRUE(a.Adapt(m).empty()) << type;
  }
  // With neither run nor data in the message, an item is still made and its run is 0.
  sdk::AttachMessage noRun;
  ASSERT_FALSE(base::jsonDecode(R"({"type":"event","kind":"run.leased"})", noRun));
  auto items = a.Adapt(noRun);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].Run, 0);
}

// The calls depend on their order: each is compared with the runtime left by the one before.
TEST(Adapt, RuntimeNoticeOnlyOnChange) {
  Adapter a;
  // The lambda captures the adapter by reference, so its memory carries over from call to call.
  // "-" stands for no item.
  auto runtime = [&](std::string_view data) {
    auto items = a.Adapt(event("agent.runtime", data));
    return items.empty() ? std::string("-") : items[0].Text;
  };
  EXPECT_EQ(runtime(R"({"worker":"w1","model":"m1"})"), "It runs on w1 with m1.");
  EXPECT_EQ(runtime(R"({"worker":"w1","model":"m1"})"), "-");
  // A field left out counts as a change rather than as "same as before": the model goes from m1 to
  // nothing, so a new notice appears with the generic wording.
  EXPECT_EQ(runtime(R"({"worker":"w1"})"), "It runs on w1 with its model.");
  EXPECT_EQ(runtime("{}"), "It runs on its machine with its model.");
  EXPECT_EQ(runtime("{}"), "-");
  ASSERT_TRUE(a.Runtime);
  // After "{}" the remembered worker is an empty string, not the earlier w1, which is why the
  // second "{}" was silent.
  EXPECT_EQ((*a.Runtime)["worker"], "");
}

// Checks how a tool name and its input become a kind and a one-line target, and that the call is
// then held open for its result.
TEST(Adapt, ToolUse) {
  struct Case {
    std::string tool;
    std::string input;
    std::string_view kind;
    std::string target;
  };
  // Paths lose the workspace prefix only at a directory boundary: /home/me/workshop stays whole. A
  // Bash command is classed by its text, and test wins over build, as in "cargo build --release;
  // cargo test". Plain "make" is a build but "make lint" a run, and "echo pytest-like" still
  // counts as a test. Of several lines the first is kept, with " …" for the rest. Some vorn tools
  // hide their input, so agent_wait has no target although "helpers" was given.
  std::vector<Case> cases = {
      {"Read", R"({"file":"/home/me/work/src/a.go"})", kind::read, "src/a.go"},
      {"NotebookRead", R"({"file":"/elsewhere/a.ipynb"})", kind::read, "/elsewhere/a.ipynb"},
      {"Edit", R"({"file":"/home/me/workshop/a.go"})", kind::modify, "/home/me/workshop/a.go"},
      {"Write", R"({"file":"/home/me/work/b.go"})", kind::modify, "b.go"},
      {"MultiEdit", R"({"file":"c.go"})", kind::modify, "c.go"},
      {"NotebookEdit", R"({"file":7})", kind::modify, ""},
      {"Glob", R"({"pattern":"**/*.go"})", kind::search, "**/*.go"},
      {"Grep", R"({"pattern":"TODO"})", kind::search, "TODO"},
      {"WebSearch", R"({"query":"re2 syntax"})", kind::search, "re2 syntax"},
      {"WebFetch", R"({"url":"https://example.com"})", kind::fetch, "https://example.com"},
      {"Bash", R"({"command":"cd web && npm run build"})", kind::build, "cd web && npm run build"},
      {"Bash", R"({"command":"  pytest -q tests/\n echo done"})", kind::test, "pytest -q tests/ …"},
      {"Bash", R"({"command":"ls -la"})", kind::run, "ls -la"},
      {"Bash", R"({"command":"go test ./..."})", kind::test, "go test ./..."},
      {"Bash", R"({"command":"make"})", kind::build, "make"},
      {"Bash", R"({"command":"make lint"})", kind::run, "make lint"},
      {"Bash", R"({"command":"cargo build --release; cargo test"})", kind::test,
       "cargo build --release; cargo test"},
      {"Bash", R"({"command":"npx tsc"})", kind::build, "npx tsc"},
      {"Bash", R"({"command":"echo pytest-like"})", kind::test, "echo pytest-like"},
      {"Bash", R"({"command":"goimports -w ."})", kind::run, "goimports -w ."},
      {"mcp__vorn__knowledge_lookup", R"({"input":"auth flow"})", kind::search, "auth flow"},
      {"mcp__vorn__code_search", R"({})", kind::search, ""},
      {"mcp__vorn__work_context", R"({"input":"x\ny"})", kind::read, "x …"},
      {"mcp__vorn__list_files", R"({})", kind::read, ""},
      {"mcp__vorn__agent_wait", R"({"input":"helpers"})", kind::vorn, ""},
      {"mcp__vorn__candidate_publish", R"({"input":"x"})", kind::vorn, ""},
      {"mcp__vorn__deploy", R"({"input":"prod"})", kind::other, "prod"},
      {"mcp__other__search", R"({"input":"q"})", kind::other, "q"},
      {"Task", R"("not an object")", kind::other, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool + " " + c.input);
    Adapter a = adapter();
    // The input goes in unquoted, so a row can pass something other than an object, as the Task
    // row does.
    auto items = a.Adapt(
        event("agent.tool_use", base::format(R"({"id":"t1","tool":%q,"input":%s})", c.tool, c.input)));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].Class, "tool");
    ASSERT_TRUE(items[0].Tool);
    const Tool& t = *items[0].Tool;
    EXPECT_EQ(t.ID, "t1");
    EXPECT_EQ(t.Name, c.tool);
    EXPECT_EQ(t.Kind, c.kind);
    EXPECT_EQ(t.Target, c.target);
    EXPECT_FALSE(t.Done);
    EXPECT_EQ(a.openCalls(), 1u);
  }
}

// Follows one call from use to result, then tries results that match no open call.
TEST(Adapt, ToolResult) {
  Adapter a = adapter();
  auto use =
      a.Adapt(event("agent.tool_use", R"({"id":"b1","tool":"Bash","input":{"command":"go build ./..."}})"));
  ASSERT_EQ(use.size(), 1u);
  // The result repeats neither tool nor command, so kind and target below can only come from the
  // call remembered under b1. The fractional duration 1500.9 is cut to 1500, not rounded. The
  // "Exit code 2" line is dropped from the output, and the first line left gets " …" because
  // another follows.
  auto res =
      a.Adapt(event("agent.tool_result",
                    R"({"id":"b1","is_error":true,"exit_code":2,"duration_ms":1500.9,)"
                    R"("output":"  Exit code 2\n./main.go:3:1: undefined: x\n./main.go:4:1: more\n"})"));
  ASSERT_EQ(res.size(), 1u);
  ASSERT_TRUE(res[0].Tool);
  const Tool& t = *res[0].Tool;
  EXPECT_TRUE(t.Done);
  EXPECT_TRUE(t.Failed);
  EXPECT_EQ(t.ExitCode, 2);
  EXPECT_EQ(t.Duration.count(), 1500);
  EXPECT_EQ(t.Output, "./main.go:3:1: undefined: x …");
  EXPECT_EQ(t.Kind, kind::build);
  EXPECT_EQ(t.Target, "go build ./...");
  // the tool-use item stays as it was
  EXPECT_FALSE(use[0].Tool->Done);
  EXPECT_EQ(a.openCalls(), 0u);

  // a result whose call is no longer open gives nothing unless it failed
  EXPECT_TRUE(a.Adapt(event("agent.tool_result", R"({"id":"b1","duration_ms":3})")).empty());
  EXPECT_TRUE(a.Adapt(event("agent.tool_result", R"({"id":"zz","tool":"Read"})")).empty());
  auto unknown =
      a.Adapt(event("agent.tool_result", R"({"id":"zz","tool":"Read","is_error":true,"output":"denied"})"));
  ASSERT_EQ(unknown.size(), 1u);
  // The kind stays other even though the result names Read: kinds are settled at the call, and no
  // call was remembered for zz.
  EXPECT_EQ(unknown[0].Tool->Kind, kind::other);
  EXPECT_EQ(unknown[0].Tool->Name, "Read");
  EXPECT_EQ(unknown[0].Tool->ID, "zz");
  EXPECT_TRUE(unknown[0].Tool->Failed);
  // No code was sent, so the optional is empty. That differs from the successful result further
  // down, where a code of 0 is present.
  EXPECT_FALSE(unknown[0].Tool->ExitCode);
  EXPECT_EQ(unknown[0].Tool->Output, "denied");

  // no exit code: the -1 line is the one cut
  auto noCode =
      a.Adapt(event("agent.tool_result", R"({"id":"q","is_error":true,"output":"Exit code -1 killed"})"));
  ASSERT_EQ(noCode.size(), 1u);
  EXPECT_EQ(noCode[0].Tool->Output, "killed");
  // a success keeps no output
  a.Adapt(event("agent.tool_use", R"({"id":"r","tool":"Read","input":{"file":"a"}})"));
  auto ok = a.Adapt(event("agent.tool_result", R"({"id":"r","output":"lots","exit_code":0})"));
  ASSERT_EQ(ok.size(), 1u);
  EXPECT_FALSE(ok[0].Tool->Failed);
  EXPECT_EQ(ok[0].Tool->ExitCode, 0);
  EXPECT_EQ(ok[0].Tool->Output, "");
}

TEST(Adapt, OpenCallsAreCapped) {
  Adapter a;
  // Distinct ids make each call a new entry. The size is checked after every step, so going over
  // the cap even briefly fails the test.
  for (int i = 0; i < 1000; i++) {
    a.Adapt(event("agent.tool_use", base::format(R"({"id":"c%d","tool":"Read","input":{"file":"f"}})", i)));
    ASSERT_LE(a.openCalls(), Adapter::maxCalls);
  }
  EXPECT_EQ(a.openCalls(), Adapter::maxCalls);
  // the newest call is always kept
  EXPECT_EQ(a.Adapt(event("agent.tool_result", R"({"id":"c999"})")).size(), 1u);
  // a call without an id is shown but never kept
  a.Adapt(event("agent.tool_use", R"({"tool":"Read"})"));
  // One below the cap because the result for c999 closed its entry and the call without an id
  // added none.
  EXPECT_EQ(a.openCalls(), Adapter::maxCalls - 1);
}

}  // namespace
}  // namespace vorn::devcli
