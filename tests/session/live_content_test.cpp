// What the live area shows for the loop's view of the session.
#include "session/live_content.h"

#include <gtest/gtest.h>

#include "base/json.h"

namespace vorn::session {
namespace {

sdk::Session sessionOf(const std::string& json) {
  sdk::Session s;
  EXPECT_FALSE(base::jsonDecode(json, s));
  return s;
}

sdk::Run runOf(const std::string& json) {
  sdk::Run r;
  EXPECT_FALSE(base::jsonDecode(json, r));
  return r;
}

workstate::State stateOf(const std::string& json) {
  workstate::State s;
  EXPECT_FALSE(base::jsonDecode(json, s));
  return s;
}

TEST(BuildLive, TheMainCases) {
  struct Case {
    const char* name;
    const char* session;  // nullptr: none
    const char* run;      // nullptr: none
    bool mayAct, disconnected;
    const char* role;
    devcli::Tone tone;
    const char* hint;
    const char* actions;
  };
  const char* guide = "Guide the agent · / commands · ? keys";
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
    SCOPED_TRACE(c.name);
    std::optional<sdk::Session> s;
    if (c.session) s = sessionOf(c.session);
    std::optional<sdk::Run> r;
    if (c.run) r = runOf(c.run);
    liveInput in;
    in.session = s ? &*s : nullptr;
    in.run = r ? &*r : nullptr;
    in.mayAct = c.mayAct;
    in.disconnected = c.disconnected;
    in.role = c.role;
    auto live = buildLive(in);
    EXPECT_EQ(live.Tone, c.tone);
    EXPECT_EQ(live.Hint, c.hint);
    EXPECT_EQ(live.Actions, c.actions);
  }
}

TEST(BuildLive, TheQuestion) {
  auto s = sessionOf(
      R"({"state":"running","requests":[{"id":3,"state":"open","question":"Which?","options":["a","b"],)"
      R"("default_answer":"a","deadline_at":"2030-01-01T00:00:00Z"}]})");
  liveInput in;
  in.session = &s;
  in.mayAct = true;
  auto live = buildLive(in);
  ASSERT_TRUE(live.Question);
  EXPECT_EQ(live.Question->Text, "Which?");
  EXPECT_EQ(live.Question->Options, (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(live.Question->FreeText);
  EXPECT_EQ(live.Question->Default, "a");
  EXPECT_EQ(live.Question->Deadline.format(), "2030-01-01T00:00:00Z");
  auto far = sessionOf(R"({"state":"running","requests":[{"id":3,"state":"open","question":"Which?",)"
                       R"("deadline_at":"9999-12-31T23:59:59Z"}]})");
  in.session = &far;
  EXPECT_EQ(buildLive(in).Question->Deadline.format(), "9999-12-31T23:59:59Z") << "kept, not overflowed";
  in.session = &s;
  // An open question hides the band.
  auto st = stateOf(R"({"attention":{"level":"ACTION_REQUIRED","reason":"r"}})");
  in.state = &st;
  EXPECT_FALSE(buildLive(in).Band);
  in.mayAct = false;
  EXPECT_TRUE(buildLive(in).Band) << "the read-only follower sees the band";
}

TEST(BuildLive, TheWorkingLine) {
  auto s = sessionOf(R"({"state":"running"})");
  auto r = runOf(R"({"state":"running"})");
  liveInput in;
  in.session = &s;
  in.run = &r;
  in.mayAct = true;
  EXPECT_EQ(buildLive(in).Working, "● Working");
  in.ticks = 7;
  EXPECT_EQ(buildLive(in).Working, "○ Working");
  in.now = base::Time::fromUnix(1000);
  in.workingSince = base::Time::fromUnix(1000 - 245, 400000000);
  in.tools = "Inspected 2 files";
  EXPECT_EQ(buildLive(in).Working, "○ Working · 4m5s · Inspected 2 files");
  in.chatSince = base::Time::fromUnix(1000 - 45);
  EXPECT_EQ(buildLive(in).Working, "○ The agent is answering · 45s");
}

TEST(BuildLive, TheStatusLine) {
  auto s = sessionOf(R"({"state":"running"})");
  liveInput in;
  in.session = &s;
  in.mayAct = true;
  auto r = runOf(R"({"state":"running","execution":"local","runtime":{"model":"m1"},"usage":{"turns":3,)"
                 R"("estimated_api_usd":1.5},"cost_usd":0,"provenance":{"agent":{"name":"Ada"}}})");
  in.run = &r;
  in.key = "APP-7";
  in.candidate = "#3 @2";
  // Without a state: the run's parts (no agent name), the key, the candidate.
  EXPECT_EQ(buildLive(in).Status, "local · m1 · 3 turns · ~$1.50 (plan) · APP-7 · candidate #3 @2");
  auto plain = runOf(R"({"state":"running","runtime":{"worker":"w-1"},"cost_usd":0})");
  in.run = &plain;
  in.key.clear();
  in.candidate.clear();
  EXPECT_EQ(buildLive(in).Status, "w-1");
  auto st = stateOf(
      R"({"work":{"id":7,"key":"APP-7","risk":"high"},"stages":[{"name":"implement","state":"current"}]})");
  in.state = &st;
  in.run = &r;
  EXPECT_EQ(buildLive(in).Status,
            "APP-7 · Implementation · high risk · Ada · local · m1 · 3 turns · ~$1.50 (plan)");
}

}  // namespace
}  // namespace vorn::session
