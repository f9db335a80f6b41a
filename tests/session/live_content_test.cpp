// What the live area shows for the loop's view of the session.
#include "session/live_content.h"

#include <gtest/gtest.h>

#include "base/json.h"

namespace vorn::session {
namespace {

// EXPECT is used because an ASSERT returns without a value and so does not compile in a function
// that returns one. A text that fails to decode is recorded as a failure, and the test goes on
// with whatever the decoder left in the session. jsonDecode's result is false when decoding
// worked.
sdk::Session sessionFrom(const std::string& json) {
  sdk::Session s;
  EXPECT_FALSE(base::jsonDecode(json, s));
  return s;
}

// Same contract as sessionFrom, for a run: fields the JSON leaves out keep the values a fresh Run
// has, so a case names just what it is about.
sdk::Run runFrom(const std::string& json) {
  sdk::Run r;
  EXPECT_FALSE(base::jsonDecode(json, r));
  return r;
}

// Decodes the work state that the tests below hand over by address. The returned value needs a
// variable that outlives each buildLive call made with it.
workstate::State stateOf(const std::string& json) {
  workstate::State s;
  EXPECT_FALSE(base::jsonDecode(json, s));
  return s;
}

// A case's session and run (nullptr: none), kept for the input that points at them.
struct Seen {
  // A null text leaves the optional empty, which is another case than a session or run with few
  // fields: with no session the tests expect "attaching…".
  Seen(const char* session, const char* run) {
    if (session) s = sessionFrom(session);
    if (run) r = runFrom(run);
  }
  // The input holds pointers into this Seen, so the Seen must stay alive and in place until
  // buildLive has read it. The work state, ticks, times and queued lines are not set here; a test
  // that needs them sets them on the returned input.
  liveInput input(bool mayAct, bool disconnected, const char* role) const {
    liveInput in;
    // Takes the address of the value inside the optional, and null when there is none, since an
    // empty optional must not be dereferenced.
    in.session = s ? &*s : nullptr;
    in.run = r ? &*r : nullptr;
    in.mayAct = mayAct;
    in.disconnected = disconnected;
    in.role = role;
    return in;
  }
  // These own what input() points at; changing or resetting them after the call changes what the
  // input shows.
  std::optional<sdk::Session> s;
  std::optional<sdk::Run> r;
};

// Checks tone, hint and actions without a work state, so the texts hold no command that a state's
// next actions would add. Several cases set two conditions at once to fix which one wins.
TEST(BuildLive, TheMainCases) {
  struct Case {
    // One row of the table: what goes in, then the three results wanted for it. The two flags sit
    // between the run and the role, in the order Seen::input takes them.
    const char* name;
    const char* session;  // nullptr: none
    const char* run;      // nullptr: none
    bool mayAct, disconnected;
    const char* role;
    devcli::Tone tone;
    const char* hint;
    const char* actions;
  };
  // The hint shared by the cases where a typed line guides the agent. It is also wanted while
  // disconnected, before a session exists and while pausing, so those states change the actions
  // and not the hint.
  const char* guide = "Guide the agent · / commands · ? keys";
  // The pairs show the order of precedence. Disconnected hides an open question; an open question
  // hides a held run, and is found although an answered request stands before it. The same
  // takeover gives ToneYours with no role but ToneAttention for a reviewer, whose actions also
  // lack ^t. A queued run under a running session is drawn as running. A held local run changes
  // the hint to read-only chat, while its actions stay those of a held run.
  const Case cases[] = {
      {"disconnected beats a question",
       R"({"state":"running","requests":[{"id":1,"state":"open","question":"Q?"}]})", nullptr, true, true, "",
       devcli::ToneAttention, guide, "DISCONNECTED · reconnecting… · ^d leave"},
      {"no session yet", nullptr, nullptr, true, false, "", devcli::ToneNone, guide, "attaching…"},
      {"read-only never sees the question", R"({"state":"waiting_for_human","requests":[{"state":"open"}]})",
       nullptr, false, false, "", devcli::ToneNone,
       "Following, read-only: guiding and controls need write access",
       "WAITING FOR HUMAN · / commands · ? keys · ^d leave"},
      {"a question beats a held run",
       R"({"state":"running","requests":[{"state":"answered"},{"state":"open"}]})",
       R"({"state":"held","hold":"pause"})", true, false, "", devcli::ToneAsk,
       "Type your answer, or choose above",
       "ACTION REQUIRED · ↑↓ choose · 1-9 pick · enter answer · ^x stop"},
      {"taken over", R"({"state":"running"})", R"({"state":"held","hold":"takeover"})", true, false, "",
       devcli::ToneYours, "Yours: edit its working copy, then ^r hands it back · type to chat with the agent",
       "YOURS · Writer: HUMAN · ^r hand back · ^x cancel · /work · /diff"},
      {"pausing", R"({"state":"running"})", R"({"state":"running","pausing":true})", true, false, "",
       devcli::ToneAttention, guide,
       "PAUSING · it stops after its current step · ^t take over · ^x stop now"},
      {"held after an emergency stop", R"({"state":"running"})",
       R"({"state":"held","hold":"emergency_stop"})", true, false, "", devcli::ToneAttention, guide,
       "HELD (emergency stop) · ^r resume · ^t take over · ^x cancel"},
      {"a held local run", R"({"state":"running"})", R"({"state":"held","hold":"pause","execution":"local"})",
       true, false, "", devcli::ToneAttention,
       "Chat with the agent (read-only) · /guide for when it goes on · / commands",
       "HELD (pause) · ^r resume · ^t take over · ^x cancel"},
      {"running", R"({"state":"running"})", R"({"state":"queued"})", true, false, "", devcli::ToneRunning,
       guide, "RUNNING · esc pause · ^t take over · ^x stop · ^o details · ? keys"},
      {"waiting, no run", R"({"state":"waiting_for_human"})", nullptr, true, false, "", devcli::ToneNone,
       guide, "WAITING FOR HUMAN · / commands · ? keys"},
      {"over without a state", R"({"state":"completed"})", nullptr, true, false, "", devcli::ToneOver,
       "The agent's session is over, not the work · ^d leaves · /work · /candidate · /diff",
       "COMPLETED · /work · /candidate · /diff · ^d leave"},
      {"over, a local run ended", R"({"state":"failed"})", R"({"state":"failed","execution":"local"})", true,
       false, "", devcli::ToneOver,
       "The agent's session is over, not the work · ^d leaves · or chat with the agent (read-only)",
       "FAILED · /work · /candidate · /diff · ^d leave"},
      {"a reviewer's takeover", R"({"state":"running"})", R"({"state":"held","hold":"takeover"})", true,
       false, "reviewer", devcli::ToneAttention,
       "Guide the reviewer (it reviews, read-only) · / commands · ? keys",
       "HELD (takeover) · ^r resume · ^x cancel"},
  };
  for (const auto& c : cases) {
    // The checks below share their lines across all cases, so without the name a failure would not
    // tell which case it belongs to.
    SCOPED_TRACE(c.name);
    // Declared inside the loop body and before the input, so that it outlives the input's pointers
    // in each round.
    Seen seen(c.session, c.run);
    liveInput in = seen.input(c.mayAct, c.disconnected, c.role);
    auto live = buildLive(in);
    EXPECT_EQ(live.Tone, c.tone);
    EXPECT_EQ(live.Hint, c.hint);
    EXPECT_EQ(live.Actions, c.actions);
  }
}

// Every field of the live area as one text, so a case shows all that changes with it.
std::string described(const devcli::Live& live) {
  // Working and Status are written even when empty, so a case without a working line still expects
  // "working " with its trailing blank. The tone is written as its number, which ties the wanted
  // texts to the order of the enum: 0 none, 1 running, 2 ask, 3 attention, 4 yours, 5 over. Queued
  // is not in the text; the loop below compares it by itself.
  std::string out = "tone " + std::to_string(static_cast<int>(live.Tone)) + "\nhint " + live.Hint +
                    "\nactions " + live.Actions + "\nworking " + live.Working + "\nstatus " + live.Status;
  // Written only when present, so a question that appears or vanishes by mistake changes the text.
  // Options, default and deadline are left to TheQuestion.
  if (live.Question) out += "\nquestion " + live.Question->Text + " · " + live.Question->Who;
  // A missing band adds no line. That is how the case of the asked reviewer shows that an open
  // question takes the band's place.
  if (live.Band) {
    out += "\nband " + std::to_string(static_cast<int>(live.Band->Tone)) + " " + live.Band->Level + " · " +
           live.Band->Reason + " · " + live.Band->Commands;
  }
  // Rows are written in the order they are held, so a change of order fails a case just as a
  // change of text does.
  for (const auto& row : live.Rows) out += "\nrow " + std::to_string(row.ID) + " " + row.Text;
  return out;
}

// The cases with a work state and a role: the role's menu on the key hints, the commands an
// over session offers, the band's commands and the rows of the other sessions.
TEST(BuildLive, WithAStateAndARole) {
  // Here one text, in the form described() gives, stands for the whole area. The chatting flag
  // makes the loop set a start time for the chat; the other inputs are as in the first table.
  struct Case {
    const char* name;
    const char* session;  // nullptr: none
    const char* run;      // nullptr: none
    bool mayAct, disconnected;
    const char* role;
    bool chatting;
    const char* want;
  };
  // One state for all cases, so differences come from session, run, flags and role. Of its five
  // next actions the wanted bands show /approve, /pr, /merge and /review, and for a reviewer just
  // /approve and /review; /diff is in none. An over session offers /approve, /pr and /merge, or
  // only /approve to a reviewer, and then /status, which the state does not list. The stage
  // "implement" is shown as "Implementation".
  const auto st = stateOf(
      R"({"work":{"id":7,"key":"APP-7","risk":"high"},"stages":[{"name":"implement","state":"current"}],)"
      R"("attention":{"level":"ACTION_REQUIRED","reason":"look"},)"
      R"("sessions":[{"id":4,"role":"implementer","state":"running"},)"
      R"({"id":5,"role":"reviewer","state":"completed"}],)"
      R"("next_actions":[{"command":"/approve"},{"command":"/pr"},{"command":"/merge"},{"command":"/review"},)"
      R"({"command":"/diff"}]})");
  // The role's menu ends the actions line. The reviewer's stands there in each reviewer case, even
  // before a session and while disconnected. The implementer's is there while running, held, taken
  // over or waiting, but not when disconnected, without a session or once the session is
  // completed, even if its run is held. The validator and the empty role show no menu. The working
  // line is filled only for a running run that the person may act on, with no question, pause or
  // lost connection, or while the agent answers a chat.
  const Case cases[] = {
      {"an implementer running", R"({"state":"running"})", R"({"state":"running"})", true, false,
       "implementer", false,
       "tone 1\n"
       "hint Guide the agent · / commands · ? keys\n"
       "actions RUNNING · esc pause · ^t take over · ^x stop · ^o details · ? keys · /diff /changes "
       "/context\n"
       "working ○ Working · 10s\n"
       "status APP-7 · Implementation · high risk\n"
       "band 2 ACTION REQUIRED · look · /approve · /pr · /merge · /review\n"
       "row 5 Reviewer           ✓ complete         session 5   (tab, ↑↓, enter: follow it)"},
      {"a reviewer running", R"({"state":"running"})", R"({"state":"running"})", true, false, "reviewer",
       false,
       "tone 1\n"
       "hint Guide the reviewer (it reviews, read-only) · / commands · ? keys\n"
       "actions RUNNING · esc pause · ^x stop · ^o details · ? keys · /candidate /diff /evidence /findings\n"
       "working ○ Working · 10s\n"
       "status APP-7 · Implementation · high risk\n"
       "band 2 ACTION REQUIRED · look · /approve · /review\n"
       "row 5 Reviewer           ✓ complete         session 5   (tab, ↑↓, enter: follow it)"},
      {"a reviewer's takeover", R"({"state":"running"})", R"({"state":"held","hold":"takeover"})", true,
       false, "reviewer", false,
       "tone 3\n"
       "hint Guide the reviewer (it reviews, read-only) · / commands · ? keys\n"
       "actions HELD (takeover) · ^r resume · ^x cancel · /candidate /diff /evidence /findings\n"
       "working \n"
       "status APP-7 · Implementation · high risk\n"
       "band 2 ACTION REQUIRED · look · /approve · /review\n"
       "row 5 Reviewer           ✓ complete         session 5   (tab, ↑↓, enter: follow it)"},
      {"an implementer's takeover", R"({"state":"running"})", R"({"state":"held","hold":"takeover"})", true,
       false, "implementer", false,
       "tone 4\n"
       "hint Yours: edit its working copy, then ^r hands it back · type to chat with the agent\n"
       "actions YOURS · Writer: HUMAN · ^r hand back · ^x cancel · /work · /diff · /diff /changes /context\n"
       "working \n"
       "status APP-7 · Implementation · high risk\n"
       "band 2 ACTION REQUIRED · look · /approve · /pr · /merge · /review\n"
       "row 5 Reviewer           ✓ complete         session 5   (tab, ↑↓, enter: follow it)"},
      {"a reviewer pausing", R"({"state":"running"})", R"({"state":"running","pausing":true})", true, false,
       "reviewer", false,
       "tone 3\n"
       "hint Guide the reviewer (it reviews, read-only) · / commands · ? keys\n"
       "actions PAUSING · it stops after its current step · ^x stop now · /candidate /diff /evidence "
       "/findings\n"
       "working \n"
       "status APP-7 · Implementation · high risk\n"
       "band 2 ACTION REQUIRED · look · /approve · /review\n"
       "row 5 Reviewer           ✓ complete         session 5   (tab, ↑↓, enter: follow it)"},
      {"waiting, no run", R"({"state":"waiting_for_human"})", nullptr, true, false, "implementer", false,
       "tone 0\n"
       "hint Guide the agent · / commands · ? keys\n"
       "actions WAITING FOR HUMAN · / commands · ? keys · /diff /changes /context\n"
       "working \n"
       "status APP-7 · Implementation · high risk\n"
       "band 2 ACTION REQUIRED · look · /approve · /pr · /merge · /review\n"
       "row 5 Reviewer           ✓ complete         session 5   (tab, ↑↓, enter: follow it)"},
      {"over, for an implementer", R"({"state":"completed"})", R"({"state":"completed"})", true, false,
       "implementer", false,
       "tone 5\n"
       "hint The agent's session is over, not the work · ^d leaves · /approve · /pr · /merge · /status\n"
       "actions COMPLETED · /approve · /pr · /merge · /status · ^d leave\n"
       "working \n"
       "status APP-7 · Implementation · high risk\n"
       "band 2 ACTION REQUIRED · look · /approve · /pr · /merge · /review\n"
       "row 5 Reviewer           ✓ complete         session 5   (tab, ↑↓, enter: follow it)"},
      {"over, for a reviewer", R"({"state":"cancelled"})", nullptr, true, false, "reviewer", false,
       "tone 5\n"
       "hint The agent's session is over, not the work · ^d leaves · /approve · /status\n"
       "actions CANCELLED · /approve · /status · ^d leave · /candidate /diff /evidence /findings\n"
       "working \n"
       "status APP-7 · Implementation · high risk\n"
       "band 2 ACTION REQUIRED · look · /approve · /review\n"
       "row 5 Reviewer           ✓ complete         session 5   (tab, ↑↓, enter: follow it)"},
      {"held beats over", R"({"state":"completed"})",
       R"({"state":"held","hold":"pause","execution":"local"})", true, false, "implementer", false,
       "tone 3\n"
       "hint Chat with the agent (read-only) · /guide for when it goes on · / commands\n"
       "actions HELD (pause) · ^r resume · ^t take over · ^x cancel\n"
       "working \n"
       "status APP-7 · Implementation · high risk · local\n"
       "band 2 ACTION REQUIRED · look · /approve · /pr · /merge · /review\n"
       "row 5 Reviewer           ✓ complete         session 5   (tab, ↑↓, enter: follow it)"},
      {"over, a local run ended", R"({"state":"failed"})", R"({"state":"cancelled","execution":"local"})",
       true, false, "", false,
       "tone 5\n"
       "hint The agent's session is over, not the work · ^d leaves · or chat with the agent (read-only)\n"
       "actions FAILED · /approve · /pr · /merge · /status · ^d leave\n"
       "working \n"
       "status APP-7 · Implementation · high risk · local\n"
       "band 2 ACTION REQUIRED · look · /approve · /pr · /merge · /review\n"
       "row 5 Reviewer           ✓ complete         session 5   (tab, ↑↓, enter: follow it)"},
      {"over, a cloud run ended", R"({"state":"failed"})", R"({"state":"failed","execution":"cloud"})", true,
       false, "validator", false,
       "tone 5\n"
       "hint The agent's session is over, not the work · ^d leaves · /approve · /pr · /merge · /status\n"
       "actions FAILED · /approve · /pr · /merge · /status · ^d leave\n"
       "working \n"
       "status APP-7 · Implementation · high risk · cloud\n"
       "band 2 ACTION REQUIRED · look · /approve · /pr · /merge · /review\n"
       "row 5 Reviewer           ✓ complete         session 5   (tab, ↑↓, enter: follow it)"},
      {"disconnected", R"({"state":"running"})", R"({"state":"running"})", true, true, "implementer", false,
       "tone 3\n"
       "hint Guide the agent · / commands · ? keys\n"
       "actions DISCONNECTED · reconnecting… · ^d leave\n"
       "working \n"
       "status APP-7 · Implementation · high risk\n"
       "band 2 ACTION REQUIRED · look · /approve · /pr · /merge · /review\n"
       "row 5 Reviewer           ✓ complete         session 5   (tab, ↑↓, enter: follow it)"},
      {"a reviewer disconnected", R"({"state":"running"})", R"({"state":"running"})", true, true, "reviewer",
       false,
       "tone 3\n"
       "hint Guide the reviewer (it reviews, read-only) · / commands · ? keys\n"
       "actions DISCONNECTED · reconnecting… · ^d leave · /candidate /diff /evidence /findings\n"
       "working \n"
       "status APP-7 · Implementation · high risk\n"
       "band 2 ACTION REQUIRED · look · /approve · /review\n"
       "row 5 Reviewer           ✓ complete         session 5   (tab, ↑↓, enter: follow it)"},
      {"no session yet", nullptr, nullptr, true, false, "implementer", false,
       "tone 0\n"
       "hint Guide the agent · / commands · ? keys\n"
       "actions attaching…\n"
       "working \n"
       "status APP-7 · Implementation · high risk\n"
       "band 2 ACTION REQUIRED · look · /approve · /pr · /merge · /review\n"
       "row 5 Reviewer           ✓ complete         session 5   (tab, ↑↓, enter: follow it)"},
      {"no session yet, a reviewer", nullptr, nullptr, true, false, "reviewer", false,
       "tone 0\n"
       "hint Guide the reviewer (it reviews, read-only) · / commands · ? keys\n"
       "actions attaching… · /candidate /diff /evidence /findings\n"
       "working \n"
       "status APP-7 · Implementation · high risk\n"
       "band 2 ACTION REQUIRED · look · /approve · /review\n"
       "row 5 Reviewer           ✓ complete         session 5   (tab, ↑↓, enter: follow it)"},
      {"a reviewer read-only", R"({"state":"running"})", R"({"state":"running"})", false, false, "reviewer",
       false,
       "tone 0\n"
       "hint Following, read-only: guiding and controls need write access\n"
       "actions RUNNING · / commands · ? keys · ^d leave · /candidate /diff /evidence /findings\n"
       "working \n"
       "status APP-7 · Implementation · high risk\n"
       "band 2 ACTION REQUIRED · look · /approve · /review\n"
       "row 5 Reviewer           ✓ complete         session 5   (tab, ↑↓, enter: follow it)"},
      {"a reviewer asked", R"({"state":"running","requests":[{"state":"open","question":"Q?"}]})",
       R"({"state":"running"})", true, false, "reviewer", false,
       "tone 2\n"
       "hint Type your answer, or choose above\n"
       "actions ACTION REQUIRED · ↑↓ choose · 1-9 pick · enter answer · ^x stop · /candidate /diff /evidence "
       "/findings\n"
       "working \n"
       "status APP-7 · Implementation · high risk\n"
       "question Q? · Review agent\n"
       "row 5 Reviewer           ✓ complete         session 5   (tab, ↑↓, enter: follow it)"},
      {"chatting while held", R"({"state":"running"})", R"({"state":"held","hold":"pause"})", true, false,
       "implementer", true,
       "tone 3\n"
       "hint Guide the agent · / commands · ? keys\n"
       "actions HELD (pause) · ^r resume · ^t take over · ^x cancel · /diff /changes /context\n"
       "working ○ The agent is answering · 3s\n"
       "status APP-7 · Implementation · high risk\n"
       "band 2 ACTION REQUIRED · look · /approve · /pr · /merge · /review\n"
       "row 5 Reviewer           ✓ complete         session 5   (tab, ↑↓, enter: follow it)"},
      {"a run in another state", R"({"state":"running"})", R"({"state":"failed"})", true, false, "designer",
       false,
       "tone 0\n"
       "hint Guide the agent · / commands · ? keys\n"
       "actions RUNNING · / commands · ? keys · /work /design /criteria\n"
       "working \n"
       "status APP-7 · Implementation · high risk\n"
       "band 2 ACTION REQUIRED · look · /approve · /pr · /merge · /review\n"
       "row 5 Reviewer           ✓ complete         session 5   (tab, ↑↓, enter: follow it)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Seen seen(c.session, c.run);
    liveInput in = seen.input(c.mayAct, c.disconnected, c.role);
    // The state is shared by address between all cases, which is sound because it is const and
    // declared before the loop.
    in.state = &st;
    // Session 4 is the one being followed, so it gets no row of its own: of the state's sessions 4
    // and 5 only "row 5" is wanted.
    in.followed = 4;
    // The tick picks the mark before the working text: ○ at tick 1 here, while TheWorkingLine
    // expects ● at tick 0.
    in.ticks = 1;
    // Fixed times keep the wanted texts independent of the real clock: 1000 - 990 gives "10s" in
    // the running cases.
    in.now = base::Time::fromUnix(1000);
    in.workingSince = base::Time::fromUnix(990);
    // The chat began at 997, so its line reads "3s" and not the 10 s of the work. It shows
    // although that case's run is held, when the working line would otherwise be empty.
    if (c.chatting) in.chatSince = base::Time::fromUnix(997);
    in.queued = {"later"};
    auto live = buildLive(in);
    EXPECT_EQ(described(live), c.want);
    // The queued lines must come through unchanged in each case, also when the area asks a
    // question or is disconnected.
    EXPECT_EQ(live.Queued, in.queued);
  }
}

// Follows one open request into the area's question, then checks the rule between question and
// band from both sides. The same input is reused, so each step depends on what the steps before it
// set.
TEST(BuildLive, TheQuestion) {
  auto s = sessionFrom(
      R"({"state":"running","requests":[{"id":3,"state":"open","question":"Which?","options":["a","b"],)"
      R"("default_answer":"a","deadline_at":"2030-01-01T00:00:00Z"}]})");
  liveInput in;
  in.session = &s;
  in.mayAct = true;
  auto live = buildLive(in);
  // Must be an ASSERT: the lines below dereference the optional, and reading it when empty is
  // undefined behaviour. Stopping here turns a missing question into a plain failure.
  ASSERT_TRUE(live.Question);
  EXPECT_EQ(live.Question->Text, "Which?");
  EXPECT_EQ(live.Question->Options, (std::vector<std::string>{"a", "b"}));
  // The request gives options and says nothing about free text; the flag must then be false.
  EXPECT_FALSE(live.Question->FreeText);
  EXPECT_EQ(live.Question->Default, "a");
  EXPECT_EQ(live.Question->Deadline.format(), "2030-01-01T00:00:00Z");
  // A count of nanoseconds since 1970 in a signed 64-bit integer ends in the year 2262, so a
  // deadline in 9999 shows whether it passes through such a count on its way to the area.
  auto far = sessionFrom(R"({"state":"running","requests":[{"id":3,"state":"open","question":"Which?",)"
                         R"("deadline_at":"9999-12-31T23:59:59Z"}]})");
  in.session = &far;
  EXPECT_EQ(buildLive(in).Question->Deadline.format(), "9999-12-31T23:59:59Z") << "kept, not overflowed";
  // Back to the first session before the band is checked. Both have an open question, so the next
  // checks rest on the state and on mayAct, not on the far deadline.
  in.session = &s;
  // An open question hides the band.
  auto st = stateOf(R"({"attention":{"level":"ACTION_REQUIRED","reason":"r"}})");
  // The state asks for attention, so there is a band to hide; without it the next check would hold
  // for want of any band.
  in.state = &st;
  EXPECT_FALSE(buildLive(in).Band);
  // Only this flag changes. A follower who may not answer is not shown the question, so nothing
  // hides the band from them.
  in.mayAct = false;
  EXPECT_TRUE(buildLive(in).Band) << "the read-only follower sees the band";
}

// Builds the line up piece by piece on one input. Fields set earlier stay set, so the order of the
// steps matters and the last check also shows what a chat replaces.
TEST(BuildLive, TheWorkingLine) {
  auto s = sessionFrom(R"({"state":"running"})");
  auto r = runFrom(R"({"state":"running"})");
  liveInput in;
  in.session = &s;
  in.run = &r;
  in.mayAct = true;
  // With no start time given, the line must hold no duration at all, rather than one counted from
  // an unset time.
  EXPECT_EQ(buildLive(in).Working, "● Working");
  in.ticks = 7;
  EXPECT_EQ(buildLive(in).Working, "○ Working");
  in.now = base::Time::fromUnix(1000);
  // The start is 755.4 s, so 244.6 s have passed by 1000. The wanted 4m5s is 245 s: the time is
  // rounded, as cutting the fraction off would give 4m4s.
  in.workingSince = base::Time::fromUnix(1000 - 245, 400000000);
  in.tools = "Inspected 2 files";
  EXPECT_EQ(buildLive(in).Working, "○ Working · 4m5s · Inspected 2 files");
  // The work's start and the tools are still set, yet the line wanted now has the chat's own 45 s
  // and no tools: an answer under way replaces the whole working line.
  in.chatSince = base::Time::fromUnix(1000 - 45);
  EXPECT_EQ(buildLive(in).Working, "○ The agent is answering · 45s");
}

// Checks which parts make up the status line and in which order, first from the run alone and then
// with a work state in front. Parts without a value must vanish together with their separator.
TEST(BuildLive, TheStatusLine) {
  auto s = sessionFrom(R"({"state":"running"})");
  liveInput in;
  in.session = &s;
  in.mayAct = true;
  // The actual cost is 0 and the estimate 1.5, so the line shows the estimate, marked as "~$1.50
  // (plan)". The agent's name is given here although the first check does not want it; it appears
  // only once there is a state.
  auto r = runFrom(R"({"state":"running","execution":"local","runtime":{"model":"m1"},"usage":{"turns":3,)"
                   R"("estimated_api_usd":1.5},"cost_usd":0,"provenance":{"agent":{"name":"Ada"}}})");
  in.run = &r;
  in.key = "APP-7";
  in.candidate = "#3 @2";
  // Without a state: the run's parts (no agent name), the key, the candidate.
  EXPECT_EQ(buildLive(in).Status, "local · m1 · 3 turns · ~$1.50 (plan) · APP-7 · candidate #3 @2");
  // No execution, model or usage: the worker's name is all that is left to show, and a cost of 0
  // without an estimate adds no part.
  auto plain = runFrom(R"({"state":"running","runtime":{"worker":"w-1"},"cost_usd":0})");
  in.run = &plain;
  // Key and candidate come from the input and not from the run, so they have to be emptied for
  // "w-1" to stand alone.
  in.key.clear();
  in.candidate.clear();
  EXPECT_EQ(buildLive(in).Status, "w-1");
  auto st = stateOf(
      R"({"work":{"id":7,"key":"APP-7","risk":"high"},"stages":[{"name":"implement","state":"current"}]})");
  in.state = &st;
  // The fuller run again, so that the last check shows its parts after those of the state. The
  // input's key is still empty, which means that the "APP-7" wanted there can come only from the
  // state's work.
  in.run = &r;
  EXPECT_EQ(buildLive(in).Status,
            "APP-7 · Implementation · high risk · Ada · local · m1 · 3 turns · ~$1.50 (plan)");
}

}  // namespace
}  // namespace vorn::session
