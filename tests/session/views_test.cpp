/*
 * Checks the text shown to a person attached to a session: the header, runs, questions, takeover
 * notices, work head and the recap of missed events. Each test decodes JSON into the client's
 * types, calls the renderer on a string writer, and mostly compares the whole output, so spacing
 * and blank lines count too. `Printed` pairs writer and renderer, and `take` empties the writer so
 * that the next comparison starts fresh. Where a view is assembled from the workstate and panel
 * functions, the expected text is built by calling those same functions; such tests check the
 * assembly and order, not the wording inside those parts.
 */
#include "session/views.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "base/json.h"
#include "base/sanitize.h"
#include "base/text.h"
#include "session/panels.h"
#include "support/harness.h"
#include "workstate/gate.h"
#include "workstate/state_text.h"

namespace vorn::session {
namespace {

// A style function that makes styling visible: class "x" on text "y" becomes "<x>y</x>". Given to
// both the renderer and the panel text, it shows that the style is passed on.
std::string marker(std::string_view cls, std::string_view text) {
  return "<" + std::string(cls) + ">" + std::string(text) + "</" + std::string(cls) + ">";
}

// Bad JSON marks the test as failed but does not stop it, and the value comes back as far as it
// was filled. The message includes the JSON so that the failing document can be found.
template <class T>
T decode(std::string_view json) {
  T v;
  auto err = base::jsonDecode(json, v);
  EXPECT_TRUE(err.ok()) << err.text() << "\n" << json;
  return v;
}

// The dash takes three bytes in UTF-8, so it is appended as a string, and `dashes(64).size()` is
// 192, not 64. Comparisons that cut by size rely on this byte count.
std::string dashes(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += "─";
  return s;
}

// The writer comes before the renderer, which keeps its address. Width 0 leaves long lines
// unwrapped.
struct Printed {
  base::StringWriter out;
  renderer r{&out, 0};
  // Returns what was printed since the last call and empties the writer, so one `Printed` can
  // serve several checks in a row.
  std::string take() {
    std::string s = out.str();
    out.clear();
    return s;
  }
};

// The primary run is 8, so the header's agent, model and place come from it and not from run 7.
// Its takeover hold is what makes the writer HUMAN.
constexpr const char* kReady = R"({"type": "ready", "capabilities": ["session.guide"], "session": {
  "id": 12345, "state": "waiting_for_human", "primary_run": 8, "branch": "vorn/work/42",
  "runs": [{"id": 7, "state": "completed", "purpose": "Plan"},
           {"id": 8, "state": "held", "hold": "takeover", "execution": "local", "purpose": "Build it\nwell",
            "provenance": {"agent": {"name": "coder"}, "model": {"model": "m1", "effort": "high"}},
            "runtime": {"worker": "box"}}]}})";

// The rule is 16 dashes longer than the title's code points: 41 + 16 = 57 with the key, 35 + 16 =
// 51 without it.
TEST(Header, TitleRuleAndRows) {
  Printed p;
  auto ready = decode<sdk::AttachMessage>(kReady);
  sdk::attachGrant g;
  g.Org = "acme";
  g.Repository = "app";
  g.Work = 42;
  g.Key = "CORE-42";
  p.r.header(&g, ready, "Add retries");
  const std::string rows =
      "Work      Add retries\n"
      "Agent     coder · run 8\n"
      "Model     m1 · effort high\n"
      "Execute   box · local\n"
      "Session   waiting for human\n"
      "Writer    HUMAN\n"
      "\n";
  EXPECT_EQ(p.take(), "Vorn · CORE-42 · acme/app · session 12345\n" + dashes(57) + "\n" + rows);
  // Without a key the work item is named by repository and number instead.
  g.Key = "";
  p.r.header(&g, ready, "Add retries");
  EXPECT_EQ(p.take(), "Vorn · acme/app #42 · session 12345\n" + dashes(51) + "\n" + rows);
  // A title of 20 code points gets 36 dashes; no grant, or one of no work item, names the session alone.
  g.Work = 0;
  p.r.header(&g, ready, "Add retries");
  EXPECT_EQ(p.take(), "Vorn · session 12345\n" + dashes(36) + "\n" + rows);
  // An empty work title drops the "Work" row, so the expected rows start after the first newline.
  p.r.header(nullptr, ready, "");
  EXPECT_EQ(p.take(), "Vorn · session 12345\n" + dashes(36) + "\n" + rows.substr(rows.find('\n') + 1));
  // A long title gets 64.
  g.Work = 42;
  // The title now has 74 code points; adding 16 would give 90, which is above the limit of 64.
  g.Key = std::string(40, 'K');
  p.r.header(&g, ready, "");
  std::string out = p.take();
  EXPECT_EQ(out.substr(out.find('\n') + 1, dashes(64).size() + 1), dashes(64) + "\n");

  // A message that carries no session prints nothing, even with a grant and a title.
  sdk::AttachMessage none;
  p.r.header(&g, none, "x");
  EXPECT_EQ(p.take(), "");
}

// Rows with nothing to show are left out: an agent name that is a number is ignored, an empty
// model removes the "Model" row, and a session without a state has no "Session" row.
TEST(Header, RuntimeAndProvenanceAndAccess) {
  Printed p;
  // The runtime's model, even an empty one, replaces the provenance's; without guide rights
  // the access line says so.
  auto ready = decode<sdk::AttachMessage>(R"({"capabilities": ["session.view"], "session": {"id": 3, "runs": [
      {"id": 9, "state": "running", "execution": "sandbox",
       "provenance": {"agent": {"name": 5}, "model": {"model": "m1", "effort": ""}}, "runtime": {"model": ""}}]}})");
  p.r.header(nullptr, ready, "");
  EXPECT_EQ(p.take(),
            "Vorn · session 3\n" + dashes(32) +
                "\n"
                "Agent     run 9\n"
                "Execute   sandbox\n"
                "Writer    agent\n"
                "You can follow it; you can't act on it (that needs write access to its repository).\n\n");
  // With no capabilities listed at all, the person is treated as lacking guide rights. The model
  // comes from the runtime, with no effort beside it.
  ready = decode<sdk::AttachMessage>(R"({"session": {"id": 3, "state": "running", "runs": [
      {"id": 9, "runtime": {"model": "m2", "worker": "w1"}}]}})");
  p.r.header(nullptr, ready, "");
  EXPECT_EQ(p.take(),
            "Vorn · session 3\n" + dashes(32) +
                "\n"
                "Agent     run 9\n"
                "Model     m2\n"
                "Execute   w1 · \n"
                "Session   running\n"
                "Writer    agent\n"
                "You can follow it; you can't act on it (that needs write access to its repository).\n\n");
}

// Covers the order in which a run's state is chosen, then its place, what it waits for, and its
// purpose, of which the first line alone is kept.
TEST(RunLine, StatesAndPlaces) {
  struct Case {
    const char* run;
    const char* want;
  };
  // A pause in progress wins over the stored state: a run that is "held" and pausing reads
  // "pausing", and one with a takeover requested reads "being taken over". A waiting reason that
  // is not recognised adds nothing, and a pinned worker without a name becomes "its person's
  // machine".
  const Case cases[] = {
      {R"({"id": 1, "state": "running", "pausing": true, "hold_requested": "takeover", "purpose": "Fix\nit"})",
       "  run 1: being taken over — Fix\n"},
      {R"({"id": 1, "state": "held", "hold": "takeover", "pausing": true})", "  run 1: pausing — \n"},
      {R"({"id": 2, "state": "held", "hold": "emergency_stop", "execution": "local"})",
       "  run 2: held: emergency stop, on its person's machine — \n"},
      {R"({"id": 3, "state": "held"})", "  run 3: held — \n"},
      {R"({"id": 4, "state": "waiting_for_worker", "execution": "sandbox", "waiting": {"reason": "local_capacity"}})",
       "  run 4: waiting for worker, in Vorn Core's sandbox, waiting for its person's machine — \n"},
      {R"({"id": 5, "state": "queued", "waiting": {"reason": "provider_capacity"}, "purpose": "P"})",
       "  run 5: queued, waiting for the plan's usage limit to reset — P\n"},
      {R"({"id": 6, "state": "queued", "waiting": {"reason": "pinned_worker", "worker_name": "lab-1"}})",
       "  run 6: queued, waiting for lab-1 to come online (its work is there) — \n"},
      {R"({"id": 6, "state": "queued", "waiting": {"reason": "pinned_worker"}})",
       "  run 6: queued, waiting for its person's machine to come online (its work is there) — \n"},
      {R"({"id": 7, "state": "queued", "waiting": {"reason": "other"}})", "  run 7: queued — \n"},
  };
  // A fresh printer for each case, and the run's JSON in the failure message to tell which case
  // broke.
  for (const auto& c : cases) {
    Printed p;
    p.r.run(decode<sdk::Run>(c.run));
    EXPECT_EQ(p.take(), c.want) << c.run;
  }
}

// The star goes to the run passed as the second argument; 0 means none was chosen, and the
// session's primary run is marked instead.
TEST(Agents, MarksTheChosenOrThePrimaryRun) {
  Printed p;
  auto s = decode<sdk::Session>(R"({"id": 1, "primary_run": 8, "runs": [{"id": 7, "state": "completed"},
                                                                         {"id": 8, "state": "running"}]})");
  p.r.agents(&s, 0);
  EXPECT_EQ(p.take(), "    run 7: completed — \n*   run 8: running — \n");
  p.r.agents(&s, 7);
  EXPECT_EQ(p.take(), "*   run 7: completed — \n    run 8: running — \n");
  // With neither a choice nor a primary run, no line is starred, but the indentation stays the
  // same.
  s.PrimaryRun.reset();
  p.r.agents(&s, 0);
  EXPECT_EQ(p.take(), "    run 7: completed — \n    run 8: running — \n");
  p.r.agents(nullptr, 7);
  EXPECT_EQ(p.take(), "");
}

// Deadlines are printed in local time, so the zone is fixed for as long as a test runs. In this
// notation the sign is reversed: "-5:30" means ahead of UTC.
class Questions : public ::testing::Test {
 protected:
  // Five and a half hours east of UTC.
  testing::ScopedZone zone_{"XST-5:30"};
};

// The answered request is skipped and the open one is printed with its outer spaces trimmed. The
// deadline 15:04 at +02:00 is 13:04 UTC, hence 18:34 here. As no default answer was sent, the text
// says "its default".
TEST_F(Questions, PlainQuestionLetteredOptionsAndDeadline) {
  std::string options;
  // Builds 28 quoted options, o0 to o27, two more than there are letters.
  for (int i = 0; i < 28; ++i) options += (i ? "," : "") + ("\"o" + std::to_string(i) + "\"");
  auto s = decode<sdk::Session>(
      R"({"id": 1, "requests": [{"id": 1, "state": "answered", "question": "old"},
          {"id": 2, "state": "open", "question": "  Which way, given a very long question that runs on?\nSecond line  ",
           "options": [)" +
      options + R"(], "deadline_at": "2026-01-02T15:04:05+02:00"}]})");
  Printed p;
  p.r.questions(&s, nullptr, "implementer");
  std::string want =
      "\nThe agent asks:\n"
      "  Which way, given a very long question that runs on?\n  Second line\n";
  // Letters start again after Z: index 25 is Z, 26 is A and 27 is B, so the last two options share
  // letters with the first two.
  for (int i = 0; i < 28; ++i) {
    want += "    " + std::string(1, static_cast<char>('A' + i % 26)) + "  o" + std::to_string(i) + "\n";
  }
  want += "  Type a letter or an option.\n  Without an answer by 18:34, it goes on with: its default\n";
  EXPECT_EQ(p.take(), want);
  EXPECT_NE(want.find("    Z  o25\n    A  o26\n    B  o27\n"), std::string::npos);

  // Wrapped to the width less two, each line indented.
  p.r.width = 30;
  // Request 1 is the open one. Without options the hint becomes "Type your answer.", and without a
  // deadline its line disappears. At width 30 there are 28 columns for text, which "Which way,
  // given a very long" fills exactly.
  s.Requests[1].Options.clear();
  s.Requests[1].DeadlineAt.reset();
  p.r.questions(&s, nullptr, "");
  EXPECT_EQ(p.take(),
            "\nThe agent asks:\n"
            "  Which way, given a very long\n  question that runs on?\n  Second line\n"
            "  Type your answer.\n");
}

// With a work state the question gets a banner, a line on the work and the context lines, in place
// of "The agent asks:".
TEST_F(Questions, WithTheWorkStateAndFreeText) {
  auto state = decode<workstate::State>(R"({"work": {"id": 42, "key": "CORE-42"},
      "candidate": {"number": 5, "position": 2, "status": "in_review"},
      "design": {"state": "approved", "candidate": 3, "revision": 1},
      "criteria": {"total": 2, "open": 1, "confirmed": 1}})");
  auto s = decode<sdk::Session>(R"({"id": 1, "requests": [{"state": "open", "question": "Go?",
      "options": ["yes", "no"], "allow_free_text": true, "deadline_at": "2026-01-02T23:59:00Z",
      "default_answer": "yes"}]})");
  Printed p;
  p.r.questions(&s, &state, "designer");
  // Calls the context function with the same arguments as the renderer's call, so the test checks
  // where its parts are placed. The check that follows makes sure there is a banner to look for.
  auto ctx = workstate::questionContext(&state, "designer");
  ASSERT_FALSE(ctx.who.empty());
  // 23:59 UTC is 05:29 the next day in this zone, and the text gives the time without a date.
  // Allowing free text adds "or your own answer" to the hint.
  EXPECT_EQ(p.take(), "\nACTION REQUIRED · " + ctx.who + "\n  " + ctx.work +
                          "\n\n  Go?\n"
                          "    A  yes\n"
                          "    B  no\n"
                          "\n  " +
                          base::join(ctx.lines, "\n  ") +
                          "\n\n"
                          "  Type a letter, an option, or your own answer.\n"
                          "  Without an answer by 05:29, it goes on with: yes\n");
  EXPECT_EQ(ctx.lines.size(), 2u);

  // No open request, or no session: nothing.
  s.Requests[0].State = "answered";
  // Both calls are checked by one comparison: an answered request and a missing session must each
  // leave the writer empty.
  p.r.questions(&s, &state, "designer");
  p.r.questions(nullptr, &state, "designer");
  EXPECT_EQ(p.take(), "");
}

// The state is put in capitals with spaces for underscores and followed by the branch; then come
// the runs and, last, the open question.
TEST(Status, StateRunsAndQuestion) {
  auto s = decode<sdk::Session>(R"({"id": 1, "state": "waiting_for_human", "branch": "vorn/work/42",
      "runs": [{"id": 8, "state": "running"}], "requests": [{"state": "open", "question": "Go?"}]})");
  Printed p;
  p.r.status(&s, nullptr, "");
  EXPECT_EQ(p.take(),
            "State: WAITING FOR HUMAN, on vorn/work/42\n"
            "  run 8: running — \n"
            "\nThe agent asks:\n  Go?\n  Type your answer.\n");
  p.r.status(nullptr, nullptr, "");
  EXPECT_EQ(p.take(), "");
}

// The hold decides the text. A run already held for takeover shows its workspace path, one still
// pausing shows a notice to wait, and one doing neither prints nothing.
TEST(Takeover, GrantedOrPausingAndTheWorkspace) {
  Printed p;
  p.r.takeover(decode<sdk::Run>(R"({"state": "held", "hold": "takeover", "local_workspace": "/w/42"})"));
  EXPECT_EQ(p.take(),
            "Vorn> Human workspace control granted.\n"
            "Workspace, on the agent's machine:\n  /w/42\nEdit it with any tool; /return hands it back.\n");
  p.r.takeover(decode<sdk::Run>(R"({"state": "running", "pausing": true})"));
  EXPECT_EQ(p.take(),
            "Vorn> Pausing the agent: it stops after its current step, then the working copy is yours.\n");
  p.r.takeover(decode<sdk::Run>(R"({"state": "running"})"));
  EXPECT_EQ(p.take(), "");
}

// A work item in implementation, with a next step and an attention band.
constexpr const char* kViewState = R"({
  "work": {"id": 42, "key": "CORE-42", "title": "Add retries"},
  "attention": {"level": "ACTION_REQUIRED", "reason": "the agent asks"},
  "stages": [{"name": "work", "state": "done"}, {"name": "implement", "state": "current"}],
  "sessions": [{"id": 12345, "role": "implementer", "state": "running", "live": true, "writer": "agent"},
               {"id": 77, "role": "writer"}],
  "candidate": {"number": 5, "position": 2, "status": "in_review"},
  "next_actions": [{"label": "Answer", "command": "/answer"}, {"label": "Stop", "command": "/stop"}]
})";

// Joins the work header's lines, each ended by a newline, to give the start of the text that
// `workHead` is expected to print.
std::string headOf(const workstate::State& st, bool rich, const workstate::styleFn& style) {
  auto lines = workstate::workHeader(st, rich, style);
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  return text;
}

// Session 12345 is found in the work state as the implementer, so that role's panel follows the
// rule, and then the attention band.
TEST(WorkHead, LiveWithTheRolePanelAndTheBand) {
  auto st = decode<workstate::State>(kViewState);
  auto ready = decode<sdk::AttachMessage>(kReady);
  Printed p;
  p.r.workHead(ready, st, true, false, {}, "2 files · +3 −1", "ctx");
  std::string head = headOf(st, false, {});
  // Built from the same state, session, compare text and context that the renderer was given. The
  // assertion below stops the test if the panel is empty, since the comparison would then prove
  // little.
  rolePanel panel = roleView("implementer", &st, &st.Sessions[0], "2 files · +3 −1", "ctx");
  ASSERT_FALSE(panel.Nothing);
  EXPECT_EQ(p.take(), head + dashes(24) + "\n" + viewText(panel) +
                          "Attention  ACTION REQUIRED · the agent asks\n"
                          "Next       /answer · /stop\n"
                          "\n");
  // Rich: the live area draws the band. The rule goes under what shows of the first line.
  p.r.workHead(ready, st, true, true, base::ANSI, "", "");
  // The rule stays at 24 dashes although the styled header holds extra escape bytes, because those
  // take no room on the screen.
  std::string out = p.take();
  std::string richHead = headOf(st, true, base::ANSI);
  EXPECT_EQ(out.substr(0, richHead.size() + dashes(24).size()), richHead + dashes(24));
  EXPECT_EQ(out.find("Attention"), std::string::npos);
}

// Without a panel for the role, a "Session" row and a "Now" row stand in for it. The state and the
// writer in that row come from the ready message, as the work's own entry for 77 has neither.
TEST(WorkHead, ARoleWithoutAPanelAndAnEndedSession) {
  auto st = decode<workstate::State>(kViewState);
  auto ready = decode<sdk::AttachMessage>(kReady);
  ready.Session->ID = 77;  // the work's session in a role that has no panel
  // Removes the guide right, which adds the access sentence as the last part of both heads below.
  ready.Capabilities.clear();
  Printed p;
  p.r.workHead(ready, st, true, false, {}, "", "");
  std::string head = headOf(st, false, {});
  const std::string access =
      "You can follow it; you can't act on it (that needs write access to its repository).\n\n";
  EXPECT_EQ(p.take(), head + dashes(24) +
                          "\n"
                          "Session    77 · writing agent · waiting for human · writer HUMAN\n"
                          "Now        " +
                          workstate::candidateLine(st) +
                          "\n"
                          "Attention  ACTION REQUIRED · the agent asks\n"
                          "Next       /answer · /stop\n" +
                          access);

  // The third argument is now false: the work's state rows replace the session's, followed by a
  // sentence saying that no agent is working.
  p.r.workHead(ready, st, false, false, {}, "", "");
  std::string rows;
  for (const auto& r : workstate::stateRows(st)) rows += r + "\n";
  EXPECT_EQ(p.take(), head + dashes(24) + "\n" + rows +
                          "No agent is at work on it now: the state above is the work's.\n" + access);

  sdk::AttachMessage none;
  p.r.workHead(none, st, true, false, {}, "", "");
  EXPECT_EQ(p.take(), "");
}

// While the current stage is "validate", the checks panel closes the head. The 80-character title
// would make the rule too long, so it stops at 64.
TEST(WorkHead, ValidateStageShowsTheChecksAndLongRules) {
  auto st = decode<workstate::State>(kViewState);
  st.Stages = {{"validate", "current"}};
  st.Work.Title = std::string(80, 't');
  auto ready = decode<sdk::AttachMessage>(kReady);
  Printed p;
  p.r.workHead(ready, st, false, false, marker, "", "");
  std::string out = p.take();
  EXPECT_NE(out.find("\n" + dashes(64) + "\n"), std::string::npos);
  std::string checks = "\n" + viewText(checksPanel(st), marker) + "\n";
  // Guards the subtraction in the next check: with an output shorter than the panel, the unsigned
  // difference would wrap around and `substr` would throw.
  ASSERT_GE(out.size(), checks.size());
  EXPECT_EQ(out.substr(out.size() - checks.size()), checks);

  // A validator's own head does not repeat them.
  st.Sessions[0].Role = "validator";
  // The attached session is now the validator's own, so the panel is not added a second time.
  p.r.workHead(ready, st, false, false, {}, "", "");
  out = p.take();
  EXPECT_EQ(out.find("VALIDATION"), std::string::npos);
}

// The second argument says whether the live area is in use; if it is, the plain rows are left out
// so that the band does not appear twice.
TEST(PlainBand, TwoRowsOnlyWithoutTheLiveArea) {
  auto st = decode<workstate::State>(kViewState);
  Printed p;
  p.r.plainBand(st, true);
  EXPECT_EQ(p.take(), "");
  p.r.plainBand(st, false);
  EXPECT_EQ(p.take(), "Attention  ACTION REQUIRED · the agent asks\nNext       /answer · /stop\n");
  // With no next actions the "Next" row goes and the attention row stays.
  st.NextActions.clear();
  p.r.plainBand(st, false);
  EXPECT_EQ(p.take(), "Attention  ACTION REQUIRED · the agent asks\n");
  // A calm level prints no band at all, even in plain output.
  st.Attention.Level = "CALM";
  p.r.plainBand(st, false);
  EXPECT_EQ(p.take(), "");
}

// In plain output each server text is a unit: a sequence one leaves open is dropped at its
// end, so the output's sanitiser holds nothing back and the rest of the view still prints.
TEST(Views, ASequenceLeftOpenEndsWithItsText) {
  base::StringWriter plain;
  // The renderer writes through the sanitiser, which may hold back bytes while a sequence is
  // unfinished. The expected text is read from the plain writer behind it.
  base::SafeWriter safe(plain);
  renderer r{&safe, 0};
  // Nearly every text here ends in the start of an escape sequence of one kind or another, which
  // could swallow whatever is printed after it.
  auto ready = decode<sdk::AttachMessage>(R"({"capabilities": ["session.guide"], "session": {
      "id": 3, "state": "running\u001b[", "branch": "b\u001b]0;", "runs": [{"id": 9, "state": "held",
      "hold": "pause\u001b]8;;", "purpose": "Fix\u001bP",
      "provenance": {"agent": {"name": "coder\u001b_"}, "model": {"model": "m1\u001b^", "effort": "high"}},
      "runtime": {"worker": "box\u001b]2;"}}],
      "requests": [{"id": 1, "state": "open", "question": "Which?\u001bX", "options": ["yes\u001b]"],
                    "default_answer": "no\u001b]"}]}})");
  sdk::attachGrant g;
  g.Org = "acme";
  g.Repository = "app";
  g.Work = 42;
  g.Key = "K-1\x1b]0;";
  r.header(&g, ready, "Title\x1b]0;");
  r.status(&*ready.Session, nullptr, "");
  (void)safe.write("END\n");
  // The rule is measured on the cleaned title, 33 + 16 = 49. "END" arriving last shows that
  // nothing before it was left pending. The default answer is absent because this request has no
  // deadline.
  EXPECT_EQ(plain.str(), "Vorn · K-1 · acme/app · session 3\n" + dashes(49) +
                             "\n"
                             "Work      Title\n"
                             "Agent     coder · run 9\n"
                             "Model     m1 · effort high\n"
                             "Execute   box · \n"
                             "Session   running\n"
                             "Writer    agent\n"
                             "\n"
                             "State: RUNNING, on b\n"
                             "  run 9: held: pause — Fix\n"
                             "\n"
                             "The agent asks:\n"
                             "  Which?\n"
                             "    A  yes\n"
                             "  Type a letter or an option.\n"
                             "END\n");

  // The recap cleans its texts in the same way: the position, sent here as a string with an open
  // sequence, becomes "@3".
  recap missed;
  missed.add(
      decode<sdk::AttachMessage>(R"({"kind": "candidate.published", "data": {"position": "3\u001b]"}})"));
  EXPECT_EQ(missed.String(), "While you were away: 1 events · published @3 · /history shows them");
}

TEST(Recap, CountsWhatWasPassedOver) {
  auto event = [](const char* json) { return decode<sdk::AttachMessage>(json); };
  // A kind that has no phrase of its own still counts in the total.
  recap one;
  one.add(event(R"({"kind": "agent.message"})"));
  EXPECT_EQ(one.String(), "While you were away: 1 events · /history shows them");

  recap r;
  // Thirteen events for the accumulator. A position of 4.0 prints as "@4", and a published
  // candidate without data as "@<nil>". Of the two interventions, the guide one is counted as
  // guidance, while the chat one shows up just in the total.
  for (const char* e : {
           R"({"kind": "agent.tool_use"})",
           R"({"kind": "agent.tool_use"})",
           R"({"kind": "candidate.published", "data": {"position": 3}})",
           R"({"kind": "candidate.published", "data": {"position": 4.0}})",
           R"({"kind": "candidate.published"})",
           R"({"kind": "run.waiting_for_human"})",
           R"({"kind": "request.answered"})",
           R"({"kind": "request.answered"})",
           R"({"kind": "run.intervention", "data": {"kind": "guide"}})",
           R"({"kind": "run.intervention", "data": {"kind": "chat"}})",
           R"({"kind": "run.held"})",
           R"({"kind": "run.failed"})",
           R"({"kind": "run.completed"})",
       }) {
    r.add(event(e));
  }
  // The parts come in a fixed order, not in the order of the events. The failed run is not named,
  // as a completed one came after it.
  EXPECT_EQ(
      r.String(),
      "While you were away: 13 events · 2 tool calls · published @3, @4, @<nil> · 1 questions, 2 answered · "
      "1 guidance · held 1 times · a run completed · /history shows them");

  // Answers without questions are not mentioned.
  recap answers;
  // The "answered" count is printed as part of the questions phrase, so without a question it has
  // no place, though the event is still in the total of 2.
  answers.add(event(R"({"kind": "request.answered"})"));
  answers.add(event(R"({"kind": "run.cancelled"})"));
  EXPECT_EQ(answers.String(), "While you were away: 2 events · a run cancelled · /history shows them");
}

}  // namespace
}  // namespace vorn::session
