/*
 * Turns JSON events into items through an Adapter, prints them with Lines and compares the whole
 * output with the text expected, so a changed blank line or heading fails too. The adapter and the
 * printer live as long as the fixture, so the order of events matters: tool calls gather in the
 * printer until other output or a flush turns them into one summary line, and a heading is printed
 * when the speaker changes. Other tests hand items straight to the printer, or check the summary
 * and duration helpers alone.
 */
#include "devcli/lines.h"

#include <gtest/gtest.h>

#include "base/format.h"
#include "base/json.h"

namespace vorn::devcli {

using base::SafeWriter;
namespace cls = base::cls;
namespace {

// A stream of events, each as its kind and data, through one adapter into one printer.
struct Fixture {
  base::StringWriter out;
  Adapter adapter;
  Lines lines;
  std::int64_t seq = 0;

  // Person 5 is the reader and prints as "You"; person 9 prints as "Ann". Both ids come back in
  // the "by" fields of the events below.
  Fixture() {
    adapter.Me = 5;
    adapter.People = {{9, "Ann"}};
    lines.out = &out;
  }
  // Wraps the data in an attach message and prints each item the adapter makes of it. The data is
  // spliced in unquoted, so it must be valid JSON itself, while the kind is quoted here. A failed
  // ASSERT leaves this helper but not the test that called it.
  void event(std::string_view kind, std::string_view data) {
    sdk::AttachMessage m;
    std::string json = base::format(R"({"type":"event","seq":%d,"kind":%q,"data":%s})", ++seq, kind, data);
    ASSERT_FALSE(base::jsonDecode(json, m)) << json;
    for (const Item& it : adapter.Adapt(m)) lines.Item(it);
  }
  void use(std::string_view id, std::string_view tool, std::string_view input) {
    event("agent.tool_use", base::format(R"({"id":%q,"tool":%q,"input":%s})", id, tool, input));
  }
  // The extra fields go in right after the id, so a non-empty value has to begin with a comma.
  void result(std::string_view id, std::string_view more = "") {
    event("agent.tool_result", base::format(R"({"id":%q%s})", id, more));
  }
  // One run from lease to finish, shared by the normal and quiet tests. It mixes calls with and
  // without results, a file read twice, a failing test run and a failing plain command, so that a
  // summary, a live outcome and a warning each turn up.
  void session() {
    event("run.leased", "{}");
    use("r1", "Read", R"({"file":"a.go"})");
    result("r1");
    use("r2", "Read", R"({"file":"b.go"})");
    use("r3", "Read", R"({"file":"a.go"})");
    use("g1", "Grep", R"({"pattern":"TODO"})");
    use("w1", "mcp__vorn__agent_wait", "{}");
    event("agent.text", R"({"text":"I found two TODOs.\nFixing them now."})");
    event("run.waiting_for_human", "{}");
    event("request.answered", R"({"by":5,"answer":"B"})");
    event("run.intervention", R"({"kind":"guide","by":5,"guidance":8,"body":"Use tabs."})");
    event("run.guidance_delivered", R"({"guidance":8})");
    use("t1", "Bash", R"({"command":"go test ./..."})");
    result("t1",
           R"(,"is_error":true,"exit_code":1,"duration_ms":3240,"output":"Exit code 1\n--- FAIL: TestX")");
    use("x1", "Bash", R"({"command":"ls missing"})");
    result("x1", R"(,"is_error":true,"exit_code":2,"output":"ls: missing: No such file")");
    use("e1", "Edit", R"({"file":"c.go"})");
    result("e1", R"(,"duration_ms":20)");
    event("run.completed", "{}");
  }
};

// Three reads give "Inspected 2 files" because a.go counts once, and the agent_wait call leaves no
// trace. A test command gets its own Testing and Tested lines instead of joining a summary, and
// its outcome skips the output's "Exit code 1" line, as the code is already in the verdict. The
// failed ls is both counted in the summary and explained in a warning under it.
TEST(Lines, GoldenSession) {
  Fixture f;
  f.session();
  EXPECT_EQ(f.out.str(),
            "Vorn\n"
            "  The agent started working.\n"
            "\n"
            "Agent\n"
            "  Inspected 2 files · Searched \"TODO\"\n"
            "  I found two TODOs.\n"
            "  Fixing them now.\n"
            "\n"
            "ACTION REQUIRED · The agent needs your input.\n"
            "\n"
            "Vorn\n"
            "  You answered: B\n"
            "\n"
            "You\n"
            "  Use tabs.\n"
            "  ✓ delivered\n"
            "\n"
            "Agent\n"
            "  Testing   go test ./...\n"
            "  Tested    ✗ failed (exit 1) · 3.2s: --- FAIL: TestX\n"
            "  Ran 1 command\n"
            "  ✗ Bash ls missing failed (exit 2): ls: missing: No such file\n"
            "  Modified 1 file\n"
            "\n"
            "Vorn\n"
            "  The agent finished.\n");
}

// Quiet drops the three summary lines (inspected, ran, modified) and nothing else: the test run's
// lines and the failed command's warning stay.
TEST(Lines, GoldenQuiet) {
  Fixture f;
  f.lines.quiet = true;
  f.session();
  EXPECT_EQ(f.out.str(),
            "Vorn\n"
            "  The agent started working.\n"
            "\n"
            "Agent\n"
            "  I found two TODOs.\n"
            "  Fixing them now.\n"
            "\n"
            "ACTION REQUIRED · The agent needs your input.\n"
            "\n"
            "Vorn\n"
            "  You answered: B\n"
            "\n"
            "You\n"
            "  Use tabs.\n"
            "  ✓ delivered\n"
            "\n"
            "Agent\n"
            "  Testing   go test ./...\n"
            "  Tested    ✗ failed (exit 1) · 3.2s: --- FAIL: TestX\n"
            "  ✗ Bash ls missing failed (exit 2): ls: missing: No such file\n"
            "\n"
            "Vorn\n"
            "  The agent finished.\n");
}

// Verbose prints each call under its raw tool name, followed by its result, in place of summaries.
// The wait that normal output hides is shown too, and since it has no target its line ends in a
// blank. A test command says "passed" where other calls say "done".
TEST(Lines, GoldenVerbose) {
  Fixture f;
  f.lines.verbose = true;
  f.use("r1", "Read", R"({"file":"a.go"})");
  f.result("r1", R"(,"duration_ms":999)");
  f.use("w1", "mcp__vorn__agent_wait", "{}");
  f.result("w1", R"(,"duration_ms":90000)");
  f.use("t1", "Bash", R"({"command":"pytest"})");
  f.result("t1", R"(,"duration_ms":59960)");
  f.event("agent.text", R"({"text":"Done."})");
  EXPECT_EQ(f.out.str(),
            "Agent\n"
            "  → Read a.go\n"
            "    ✓ done · 999ms\n"
            "  → mcp__vorn__agent_wait \n"
            "    ✓ done · 1m30s\n"
            "  → Bash pytest\n"
            "    ✓ passed · 60.0s\n"
            "  Done.\n");
}

// Makes the painting visible as [class|text], so the expected output tells which stretches went
// through the style hook and under which class.
std::string fakePaint(std::string_view cls, std::string_view text) {
  return base::format("[%s|%s]", cls, text);
}

// Headings, summaries, outcomes and warnings carry a class, while message bodies and the
// "Building" line come out bare. The read is still pending when the build starts, so its summary
// has to appear before the build's line.
TEST(Lines, PaintsOnlyThroughStyle) {
  Fixture f;
  f.lines.style = fakePaint;
  f.event("agent.text", R"({"text":"Hi."})");
  f.event("run.chat", R"({"by":9,"client":"web","body":"Hello"})");
  f.use("r1", "Read", R"({"file":"a.go"})");
  f.use("b1", "Bash", R"({"command":"make build"})");
  f.result("b1", R"(,"duration_ms":1200)");
  f.use("p1", "mcp__vorn__candidate_publish", "{}");
  f.result("p1", R"(,"is_error":true,"output":"conflict")");
  f.event("run.failed", R"({"error":"boom"})");
  f.event("candidate.published", R"({"candidate":3,"position":2})");
  // This item skips the adapter. It prints under the Vorn heading already open, without a new one.
  Item state;
  state.Class = cls::state;
  state.Text = "Review started";
  f.lines.Item(state);
  EXPECT_EQ(f.out.str(),
            "[agent|Agent]\n"
            "  Hi.\n"
            "\n"
            "[person|Ann (chat) (from the web)]\n"
            "  Hello\n"
            "\n"
            "[agent|Agent]\n"
            "  [tool|Inspected 1 file]\n"
            "  Building  make build\n"
            "  Built     [workflow|✓ done · 1.2s]\n"
            "  [warning|✗ Publishing the work failed: conflict]\n"
            "\n"
            "[vorn|Vorn]\n"
            "  [warning|! The agent failed: boom]\n"
            "  [workflow|✓ Published candidate #3 @2.]\n"
            "  [state|» Review started]\n");
}

// Consecutive texts of one speaker share a heading, while a chat aside or a question opens a block
// of its own even when the speaker stays the same.
TEST(Lines, Blocks) {
  Fixture f;
  f.event("agent.text", R"({"text":"One."})");
  f.event("agent.text", R"({"text":"Two."})");
  f.event("agent.text", R"({"text":"Aside.","chat":true})");
  // The preface marks the guidance as a question: it is cut from the body and the heading becomes
  // "Ann asked". The next guidance, also by Ann but without the preface, therefore needs a new
  // heading.
  f.event("run.intervention", base::format(R"({"kind":"guide","by":9,"guidance":3,"body":%q})",
                                           std::string(kQuestionPreface) + "Why?"));
  f.event("run.intervention", R"({"kind":"guide","by":9,"guidance":4,"body":"Then this."})");
  // a delivery for an earlier guidance, or after something else, is a notice
  f.event("run.guidance_delivered", R"({"guidance":3})");
  // Guidance 4 was the last thing printed until the notice for 3 came in between, so its delivery
  // can no longer be a tick under its text.
  f.event("run.guidance_delivered", R"({"guidance":4})");
  f.event("run.intervention", R"({"kind":"guide","by":5,"guidance":6,"body":"Go."})");
  f.event("agent.text", R"({"text":"Going."})");
  f.event("run.guidance_delivered", R"({"guidance":6})");
  EXPECT_EQ(f.out.str(),
            "Agent\n"
            "  One.\n"
            "  Two.\n"
            "\n"
            "Agent (chat)\n"
            "  Aside.\n"
            "\n"
            "Ann asked\n"
            "  Why?\n"
            "\n"
            "Ann\n"
            "  Then this.\n"
            "\n"
            "Vorn\n"
            "  The guidance reached the agent.\n"
            "  The guidance reached the agent.\n"
            "\n"
            "You\n"
            "  Go.\n"
            "\n"
            "Agent\n"
            "  Going.\n"
            "\n"
            "Vorn\n"
            "  The guidance reached the agent.\n");
}

// Each server text is a unit of its own: a sequence one leaves open is dropped at its end,
// so the output's sanitiser holds nothing back and what follows still prints.
TEST(Lines, ASequenceLeftOpenEndsWithItsText) {
  Fixture f;
  // The printer now writes through the sanitiser into the same buffer, so a sequence left open by
  // one text would swallow the start of the next.
  SafeWriter safe(f.out);
  f.lines.out = &safe;
  // The sequences are left open in five different fields: agent text, chat body, command, tool
  // output and run error. The last event has none and must print in full, its carriage return
  // becoming a line break.
  f.event("agent.text", R"({"text":"See \u001b]8;;http://x"})");
  f.event("run.chat", R"({"by":9,"body":"Hi\u001b[1"})");
  f.use("b1", "Bash", R"({"command":"make x\u001bP"})");
  f.result("b1", R"(,"is_error":true,"exit_code":2,"output":"boom\u001b]0;")");
  f.event("run.failed", R"({"error":"it broke\u001b_"})");
  f.event("agent.text", R"({"text":"After.\rNext line"})");
  EXPECT_EQ(f.out.str(),
            "Agent\n"
            "  See \n"
            "\n"
            "Ann (chat)\n"
            "  Hi\n"
            "\n"
            "Agent\n"
            "  Ran 1 command\n"
            "  ✗ Bash make x failed (exit 2): boom\n"
            "\n"
            "Vorn\n"
            "  ! The agent failed: it broke\n"
            "\n"
            "Agent\n"
            "  After.\n"
            "  Next line\n");
}

// Wherever it sits in a text, a byte that cleaning changes gets the text cleaned: the
// printer looks at eight bytes at a time and skips cleaning a text of printable ASCII.
TEST(Lines, ATextIsPrintedCleanedWhereverItsControlSits) {
  const std::string controls[] = {"\x1b[2J", "\x1b[31m", "\x7f", "\a", "\r", "\x01", "\xc2\x9b", "é", "\xff"};
  for (const auto& c : controls) {
    // With a one-byte control the text is 18 bytes long: offsets 0 to 7 fall in the first group of
    // eight, 8 to 15 in the second, and 16 and 17 in the tail. A longer sequence starting at 7
    // straddles two groups.
    for (size_t at = 0; at <= 17; at++) {
      SCOPED_TRACE(base::format("%q at %d", c, at));
      const std::string text = std::string(at, 'a') + c + std::string(17 - at, '\t');
      Item raw;
      raw.Class = cls::agent;
      raw.Text = text;
      // The reference is the same item with its text cleaned beforehand. Each goes to a fresh
      // printer with its own writer, so no heading or pending state carries over between them.
      Item pre = raw;
      pre.Text = base::Clean(text);
      base::StringWriter got, want;
      Lines printed, cleaned;
      printed.out = &got;
      cleaned.out = &want;
      printed.Item(raw);
      cleaned.Item(pre);
      EXPECT_EQ(got.str(), want.str());
    }
  }
}

// The two-column indent counts towards the width. At 22, "  one two three four" takes 20 columns
// and "five" would make it 25, so the line breaks there. A continuation keeps the indent of its
// source line, as "wrap here too" shows.
TEST(Lines, WrapsToWidth) {
  Fixture f;
  f.lines.width = 22;
  f.event("agent.text", R"({"text":"one two three four five six\n  indented words wrap here too"})");
  // One column narrower the text is not wrapped at all: its 29 columns stay on one line.
  f.lines.width = 21;
  f.event("agent.text", R"({"text":"one two three four five six"})");
  EXPECT_EQ(f.out.str(),
            "Agent\n"
            "  one two three four\n"
            "  five six\n"
            "    indented words\n"
            "    wrap here too\n"
            "  one two three four five six\n");
}

// Calls are pending from their use event on, without waiting for a result, and can be summarised
// before anything is printed.
TEST(Lines, FlushAndPending) {
  Fixture f;
  f.use("r1", "Read", R"({"file":"a"})");
  f.use("s1", "WebFetch", R"({"url":"https://x"})");
  ASSERT_EQ(f.lines.pending().size(), 2u);
  EXPECT_EQ(Summary(f.lines.pending()), "Inspected 1 file · Fetched 1 page");
  EXPECT_EQ(f.lines.pendingSummary(), "Inspected 1 file · Fetched 1 page");
  f.lines.Flush();
  EXPECT_TRUE(f.lines.pending().empty());
  // With nothing pending a flush writes nothing, so the output below holds a single summary line.
  f.lines.Flush();
  EXPECT_EQ(f.out.str(), "Agent\n  Inspected 1 file · Fetched 1 page\n");
}

TEST(Lines, Summary) {
  auto call = [](ToolKind k, std::string target) {
    Tool t;
    t.Kind = k;
    t.Target = std::move(target);
    return t;
  };
  // 45 characters, over the limit for a quoted pattern: the summary keeps 39 and adds "…", 40 in
  // all.
  std::string longPattern(45, 'x');
  struct Case {
    std::vector<Tool> calls;
    std::string want;
  };
  // The order of the parts is fixed, whatever the order of the calls. Equal targets count once but
  // each empty target counts by itself: "ls", "ls", "" and "" make 3 commands. A lone search shows
  // its pattern, unless that is empty. Test, build and vorn calls add nothing, so a list of just
  // those gives an empty summary.
  Case cases[] = {
      {{}, ""},
      {{call(kind::search, "a\"b")}, R"(Searched "a\"b")"},
      {{call(kind::search, longPattern)}, "Searched \"" + std::string(39, 'x') + "…\""},
      {{call(kind::search, "")}, "Searched 1 pattern"},
      {{call(kind::search, "a"), call(kind::search, "b")}, "Searched 2 patterns"},
      {{call(kind::other, "x"), call(kind::fetch, "u"), call(kind::run, "ls"), call(kind::run, "ls"),
        call(kind::run, ""), call(kind::run, ""), call(kind::modify, "m"), call(kind::read, "r"),
        call(kind::test, "t"), call(kind::vorn, "")},
       "Inspected 1 file · Modified 1 file · Ran 3 commands · Fetched 1 page · Used 1 other tool"},
      {{call(kind::other, "a"), call(kind::other, "b")}, "Used 2 other tools"},
      {{call(kind::test, "t"), call(kind::build, "b")}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Summary(c.calls), c.want);
}

TEST(Lines, Durations) {
  using std::chrono::milliseconds;
  struct Case {
    long long ms;
    const char* want;
  };
  // The unit is chosen before rounding, so 59960 ms stays in seconds and reads 60.0s, not 1m0s.
  // From a minute on, the value is rounded to whole seconds with halves going up (90499 gives
  // 1m30s, 90500 gives 1m31s), and zero minutes and seconds are kept after an hour.
  Case cases[] = {{0, "0ms"},       {999, "999ms"},   {1000, "1.0s"},      {3240, "3.2s"},
                  {59960, "60.0s"}, {60000, "1m0s"},  {61000, "1m1s"},     {90000, "1m30s"},
                  {90499, "1m30s"}, {90500, "1m31s"}, {3600000, "1h0m0s"}, {3661000, "1h1m1s"}};
  for (const auto& c : cases) EXPECT_EQ(roundDuration(milliseconds(c.ms)), c.want) << c.ms;
}

}  // namespace
}  // namespace vorn::devcli
