/*
 * Pins the exact text that a work item's State turns into: the full panel, the header with its
 * stage strip, the one-line summaries and the attention band. Small builders fill a State by hand,
 * the formatting functions run on it, and the results are mostly compared as whole strings, so a
 * changed blank or separator fails a test. fullState() is the shared sample; it returns a fresh
 * value, so a test can alter its own copy. Colour goes through a painter callback that takes a
 * class and a text, and marker serves as a readable one.
 */
#include "workstate/state_text.h"

#include <gtest/gtest.h>

#include "base/sanitize.h"

namespace vorn::workstate {
namespace {

// Wraps the text in tags named after its class, so an expected string shows which span was painted
// with which class and that the padding stays outside.
std::string marker(std::string_view cls, std::string_view text) {
  return "<" + std::string(cls) + ">" + std::string(text) + "</" + std::string(cls) + ">";
}

// Keeps the given order, which is the order the strip prints. Names and states are not checked, so
// tests can pass unknown ones such as "qa" or "odd".
std::vector<workstate::Stage> stages(std::vector<std::pair<std::string, std::string>> list) {
  std::vector<workstate::Stage> out;
  for (auto& [name, state] : list) out.push_back({name, state});
  return out;
}

// State, blocking and lineage are independent inputs: a closed finding can still be "carried", and
// an open one can have a lineage without blocking.
workstate::Finding finding(int64_t id, std::string severity, std::string category, std::string title,
                           bool blocks, std::string state, std::string lineage) {
  workstate::Finding f;
  f.ID = id;
  f.Severity = std::move(severity);
  f.Category = std::move(category);
  f.Title = std::move(title);
  f.BlocksGate = blocks;
  f.State = std::move(state);
  f.Lineage = std::move(lineage);
  return f;
}

// A work item in review, with something in every row of the panel.
State fullState() {
  State s;
  s.Work.ID = 12;
  s.Work.Key = "CORE-12";
  s.Work.Title = "Add retries";
  s.Work.Risk = "high";
  s.Work.RiskSource = "assessed";
  s.Autonomy.Autonomous = true;
  s.Autonomy.Mode = "supervised";
  // The Why row comes from the first entry; the second holds filler that would break the expected
  // text if it were printed too.
  s.Autonomy.Why = {{"integrate", "high risk", "risk_gate", "held", "org", {}},
                    {"later", "x", "y", "z", "w", {}}};
  s.Stages = stages({{"work", "done"},
                     {"design", "done"},
                     {"implement", "done"},
                     {"candidate", "done"},
                     {"review", "current"},
                     {"validate", "pending"},
                     {"approve", "pending"},
                     {"integrate", "pending"}});
  workstate::Session impl;
  impl.ID = 31;
  impl.Role = "implementer";
  impl.State = "waiting_review";
  impl.Focused = true;
  impl.Live = true;
  impl.Writer = "alice";
  workstate::Session rev;
  rev.ID = 32;
  rev.Role = "reviewer";
  // The Session row describes the focused, live implementer. The reviewer session has no row in
  // the panel.
  s.Sessions = {impl, rev};
  s.Design = {true, "", "approved", 3, 2};
  workstate::CandState cand;
  cand.Number = 5;
  cand.Position = 2;
  cand.Status = "in_review";
  cand.Target = "main";
  s.Candidate = cand;
  s.Reviews.Required = {{"code", true, 1, 1}, {"security", false, 1, 2}};
  s.Reviews.Complete = 1;
  // Both findings are open but just the first blocks, giving "1 blocking (1 carried, 1
  // invalidated)": lineages are counted over open findings, not just blocking ones. The detail
  // line below the count is for the blocking finding 7.
  s.Findings = {finding(7, "major", "correctness", "Retry loop never ends", true, "open", "carried"),
                finding(8, "minor", "", "Naming", false, "open", "invalidated")};
  // Open and blocking, yet a proposal must not enter the Findings row; if it did, the row would
  // say 2 blocking and 2 carried.
  s.Proposals = {finding(9, "major", "", "Proposal", true, "open", "carried")};
  // Validation.Required is left at its default, so the total is the length of this list: two
  // successes out of three read 2/3.
  s.Validation.Checks = {{"build", "success", true, "", {}, ""},
                         {"lint", "failure", false, "", {}, ""},
                         {"test", "success", true, "", {}, ""}};
  s.Gate.State = "blocked";
  s.Criteria = {4, 3, 0, 1};
  s.Integration.PullRequest = 88;
  s.Integration.PullState = "open";
  s.Health = {"stalled", "no progress for 2h"};
  // A conflict with a key is named by it, as CORE-9. Without a key the text uses the numbers
  // instead, as "#9's candidate 4".
  s.Reconciliation.Conflict = workstate::Conflict{"CORE-9", 0, 0, {"a.go", "b.go"}};
  s.Reconciliation.ConflictsWith = {{"", 9, 4, {"a.go"}}};
  s.Reconciliation.Overlaps = {{"", 11, 2, {"c.go", "d.go"}}};
  s.Attention = {"BLOCKED", "A finding blocks the gate."};
  s.NextActions = {{"close", "Close the blocking finding", "/finding close 7", ""},
                   {"more", "Ask for another review", "", ""}};
  workstate::Cohort co;
  co.ID = 2;
  co.Completion = "partial";
  co.Completed = 1;
  co.Total = 2;
  // r1 has both model fields filled and shows the second, m-large; r2 has an empty second field
  // and falls back to the first, m-small.
  co.Reviewers = {{"r1", "code", true, "m", "m-large", "", "completed", ""},
                  {"r2", "security", false, "m-small", "", "", "started", ""}};
  co.VerifiedModels = {"m-large"};
  co.VerifiedProviders = {"p"};
  // The "style" condition gets no row; the other two do, with the underscores of their names
  // turned into blanks.
  co.Conditions = {{"insufficient_evidence", "no tests ran"}, {"style", "ignored"}, {"coverage_gap", "docs"}};
  s.Cohort = co;
  workstate::ExternalEvidence ext;
  ext.ID = 1;
  ext.Position = 2;
  ext.Source = "acme-scan";
  ext.ClaimedModels = {"gpt-x"};
  ext.ImportedBy = "bob";
  s.External = {ext};
  return s;
}

TEST(StateText, FullPanelPlain) {
  // Labels fill a column eleven wide ("Session" plus four blanks), and continuation lines are
  // indented by the same eleven. A longer label, such as the twelve characters of "coverage gap",
  // is followed by a single blank instead of being cut.
  EXPECT_EQ(stateBlock(fullState(), false),
            "AUTONOMOUS · CORE-12 · supervised\n"
            "CORE-12 · Add retries\n"
            "Review · HIGH RISK (graded)\n"
            "[x] Work  [x] Design  [x] Implement  [x] Candidate  [>] Review  [ ] Validate  [ ] Approve  [ ] "
            "Integrate\n"
            "\n"
            "Session    31 · implementation agent · waiting review · writer alice\n"
            "Design     #3 @2 · approved\n"
            "Candidate  #5 @2 · in review · into main\n"
            "Reviews    1/2 · code ✓ · security ○ 1/2 reviewers\n"
            "Cohort     1/2 completed · partial · 1 verified model(s), 1 provider(s)\n"
            "Reviewers  r1 (m-large) ✓ · r2 (m-small) …\n"
            "insufficient evidence no tests ran\n"
            "coverage gap docs\n"
            "External   1 report(s), evidence, not a review · latest @2 from acme-scan (claims gpt-x), "
            "imported by bob\n"
            "Findings   1 blocking (1 carried, 1 invalidated)\n"
            "           7 · MAJOR correctness · Retry loop never ends\n"
            "Checks     2/3 passed\n"
            "Gate       BLOCKED\n"
            "Criteria   3 of 4 confirmed\n"
            "Pull       #88 · open\n"
            "Health     STALLED · no progress for 2h\n"
            "Conflict   with CORE-9 in a.go, b.go\n"
            "Conflict   with #9's candidate 4 in a.go\n"
            "Overlap    with #11's candidate 2 in c.go, d.go\n"
            "Why        integrate · high risk (risk_gate; org) · held\n"
            "Attention  BLOCKED · A finding blocks the gate.\n"
            "Next       /finding close 7 Close the blocking finding\n"
            "           Ask for another review\n");
}

TEST(StateText, FullPanelRichAndPainted) {
  State s = fullState();
  // Three stages, one per state, keep the strip short enough to check its columns by eye.
  s.Stages = stages({{"work", "done"}, {"design", "current"}, {"implement", "pending"}});
  std::string block = stateBlock(s, true, marker);
  // The header ends at the first empty line. Adding 1 keeps the newline that closes its last line
  // and drops the empty line itself.
  std::string head = block.substr(0, block.find("\n\n") + 1);
  // The labels start at columns 0, 7 and 16, so the marks stand at 1, 8 and 17. These offsets
  // count visible characters, so the tags must not affect the padding. The third line, with stage
  // and risk, is never painted.
  EXPECT_EQ(head,
            "<agent>AUTONOMOUS · CORE-12 · supervised</agent>\n"
            "<agent>CORE-12 · Add retries</agent>\n"
            "Design · HIGH RISK (graded)\n"
            "<workflow>Work</workflow> → <agent>Design</agent> → <vorn>Implement</vorn>\n"
            " <workflow>✓</workflow>      <agent>●</agent>        <vorn>○</vorn>\n");
  // The colour painter changes nothing but the colours.
  EXPECT_EQ(base::Plain(stateBlock(s, true, base::ANSI)), stateBlock(s, true));
  // The rows are never painted.
  EXPECT_EQ(block.substr(block.find("\n\n")), stateBlock(s, true).substr(stateBlock(s, true).find("\n\n")));
  // Painted but plain: the strip stays unpainted.
  std::vector<std::string> plain = workHeader(s, false, marker);
  // ASSERT rather than EXPECT, because indexing a shorter vector would be undefined. The plain
  // strip takes one line, the rich one two (labels, then marks), hence four and five.
  ASSERT_EQ(plain.size(), 4u);
  EXPECT_EQ(plain[3], "[x] Work  [>] Design  [ ] Implement");
  // Rich without a painter.
  std::vector<std::string> rich = workHeader(s, true);
  ASSERT_EQ(rich.size(), 5u);
  EXPECT_EQ(rich[0], "AUTONOMOUS · CORE-12 · supervised");
  EXPECT_EQ(rich[3], "Work → Design → Implement");
  EXPECT_EQ(rich[4], " ✓      ●        ○");
}

TEST(StateText, StripMarksStandUnderTheSecondCharacter) {
  struct Case {
    const char* name;
    std::vector<workstate::Stage> stages;
    std::vector<std::string> want;
  };
  // In the first filled case "qa" takes two columns and the arrow with its blanks three, so
  // "Review" starts at 5 and its mark stands at 6. "prüfung" is seven code points but eight bytes;
  // counting bytes would push the next mark one column too far right. A one-character label is
  // padded to two so its mark has a second column to stand under, except at the end of the strip,
  // where no trailing blank is added.
  std::vector<Case> cases = {
      {"none", {}, {}},
      {"two-byte label", stages({{"qa", "current"}, {"review", "pending"}}), {"qa → Review", " ●    ○"}},
      {"label outside ASCII counts code points",
       stages({{"prüfung", "done"}, {"review", "current"}}),
       {"prüfung → Review", " ✓         ●"}},
      {"one-character label keeps the next mark in line",
       stages({{"é", "current"}, {"work", "done"}}),
       {"é  → Work", " ●    ✓"}},
      {"short last label", stages({{"work", "done"}, {"x", "pending"}}), {"Work → x", " ✓      ○"}},
  };
  for (const auto& c : cases) EXPECT_EQ(stageStrip(c.stages, true), c.want) << c.name;
  // A state that is neither done nor current, here "odd", gets the same empty box as a pending
  // stage.
  EXPECT_EQ(stageStrip(stages({{"qa", "current"}, {"review", "odd"}}), false),
            std::vector<std::string>{"[>] qa  [ ] Review"});
}

TEST(StateText, HeaderAutonomyLine) {
  State s;
  s.Work.ID = 3;
  s.Work.Title = "T";
  // Autonomous and paused are both set: the pause wins, and its line leaves the mode out. With no
  // stages there is no strip, and the stage reads "Done".
  s.Autonomy = {"auto", true, true, {}};
  EXPECT_EQ(workHeader(s, false), (std::vector<std::string>{"AUTONOMY PAUSED · ACTION REQUIRED · #3",
                                                            "#3 · T", "Done · risk not yet graded"}));
  s.Autonomy.Paused = false;
  EXPECT_EQ(workHeader(s, false, marker)[0], "<agent>AUTONOMOUS · #3 · auto</agent>");
  // With both flags off the autonomy line disappears, although the mode is still "auto", and the
  // title moves up to index 0.
  s.Autonomy.Autonomous = false;
  EXPECT_EQ(workHeader(s, true), (std::vector<std::string>{"#3 · T", "Done · risk not yet graded"}));
}

TEST(StateText, Words) {
  State s;
  EXPECT_EQ(riskText(s), "risk not yet graded");
  s.Work.Risk = "low";
  EXPECT_EQ(riskText(s), "LOW RISK");
  s.Work.RiskSource = "assessed";
  EXPECT_EQ(riskText(s), "LOW RISK (graded)");

  EXPECT_EQ(gateWord(s), "");
  s.Gate.State = "ready_for_decision";
  EXPECT_EQ(gateWord(s), "READY FOR DECISION");
  s.Gate.State = "no_candidate";
  EXPECT_EQ(gateWord(s), "no candidate yet");
  // Merging overrides the gate state, which is still "no_candidate" at this point.
  s.Integration.Merged = true;
  EXPECT_EQ(gateWord(s), "INTEGRATED");

  workstate::Validation v;
  EXPECT_EQ(checksText(v), "");
  v.Checks = {{"a", "success", false, "", {}, ""},
              {"b", "failure", false, "", {}, ""},
              {"c", "success", false, "", {}, ""}};
  EXPECT_EQ(checksText(v), "2/3");
  // Once Required is set, the Passed and Required numbers replace the count over the list: the
  // same three checks now read 1/2 instead of 2/3.
  v.Required = 2;
  v.Passed = 1;
  EXPECT_EQ(checksText(v), "1/2");

  workstate::Reviews r;
  EXPECT_EQ(reviewsText(r), "");
  r.List.resize(3);
  EXPECT_EQ(reviewsText(r), "3 done");
  // Required reviews take over from the plain list in the same way, so the three listed reviews no
  // longer show.
  r.Required.resize(2);
  r.Complete = 1;
  EXPECT_EQ(reviewsText(r), "1/2");
}

TEST(StateText, FindingsText) {
  struct Case {
    const char* name;
    std::vector<workstate::Finding> findings;
    const char* want;
  };
  // The last case has two blocking findings and a third that is merely open; the third still adds
  // its lineage. The lineages print in a fixed order, with pending verification before
  // invalidated, although the list has them the other way round.
  std::vector<Case> cases = {
      {"nothing", {}, "none open"},
      {"carried but none open", {finding(1, "", "", "", false, "closed", "carried")}, "none open"},
      {"open without lineage", {finding(1, "", "", "", false, "open", "open")}, "1 open"},
      {"blocking with lineages",
       {finding(1, "", "", "", true, "open", "carried"), finding(2, "", "", "", true, "open", "invalidated"),
        finding(3, "", "", "", false, "open", "pending_verification")},
       "2 blocking (1 carried, 1 pending verification, 1 invalidated)"},
  };
  for (const auto& c : cases) {
    State s;
    s.Findings = c.findings;
    EXPECT_EQ(findingsText(s), c.want) << c.name;
  }
}

TEST(StateText, CandidateLine) {
  State s;
  EXPECT_EQ(candidateLine(s), "");
  // A bare candidate has no reviews or checks to report, so those parts are dropped, while
  // Findings and Gate stay.
  s.Candidate = workstate::CandState{};
  s.Candidate->Number = 4;
  s.Candidate->Position = 1;
  EXPECT_EQ(candidateLine(s), "Candidate #4 @1 · Findings none open · Gate ");
  s = fullState();
  EXPECT_EQ(candidateLine(s),
            "Candidate #5 @2 · Reviews 1/2 · Findings 1 blocking (1 carried, 1 invalidated) · "
            "Checks 2/3 · Gate BLOCKED");
}

TEST(StateText, SmallPanels) {
  // Nothing in the record: the rows that always have a text.
  State s;
  s.Work.ID = 9;
  EXPECT_EQ(stateBlock(s, true),
            "#9 · \n"
            "Done · risk not yet graded\n"
            "\n"
            "Candidate  none yet\n"
            "Next       nothing: the work is done\n");

  // No candidate but required checks; a merged integration with no candidate gate.
  s.Validation.Required = 2;
  s.Gate.State = "no_candidate";
  s.Integration.Merged = true;
  s.Design.Required = true;
  // A single missing reviewer shows as an open mark alone; the "1/2 reviewers" count in the full
  // panel belongs to a review that needs two.
  s.Reviews.Required = {{"code", false, 0, 1}};
  s.Findings = {finding(1, "major", "", "Not shown without a candidate", true, "open", "")};
  EXPECT_EQ(stateRows(s), (std::vector<std::string>{
                              "Design     required, none yet",
                              "Candidate  none yet",
                              "Reviews    0/1 · code ○",
                              "Checks     2 required",
                              "Gate       INTEGRATED",
                              "Next       nothing: the work is done",
                          }));
}

TEST(StateText, PanelAttentionAndNextRows) {
  State s;
  s.Attention = {"SOMETHING", "not shown"};
  // The empty first entry makes the list non-empty, so the "work is done" text is not used. The
  // command is padded to twelve characters plus a blank.
  s.NextActions = {{"", "", "", ""}, {"", "Approve it", "/approve", ""}};
  std::vector<std::string> rows = stateRows(s);
  // An unknown level has no Attention row; an empty first next line leaves "Next" out.
  EXPECT_EQ(rows, (std::vector<std::string>{"Candidate  none yet", "           /approve     Approve it"}));
}

TEST(StateText, AttentionBand) {
  // A null State, an empty level and an unknown level each give no band, so callers can pass a
  // pointer without testing it first.
  EXPECT_FALSE(attentionBand(nullptr));
  State s;
  EXPECT_FALSE(attentionBand(&s));
  s.Attention = {"NOTICE", "not shown"};
  EXPECT_FALSE(attentionBand(&s));

  s.Attention = {"ATTENTION", "Reviews are slow"};
  auto band = attentionBand(&s);
  ASSERT_TRUE(band);
  EXPECT_FALSE(band->NeedsPerson);
  EXPECT_EQ(band->Level, "ATTENTION");
  EXPECT_EQ(band->Reason, "Reviews are slow");
  EXPECT_EQ(band->Commands, "");

  // Seven entries hold one blank and one repeat, leaving five distinct commands. The band stops
  // after four, so "/diff" is dropped.
  for (const char* c : {"/approve", "/reject", "", "/approve", "/integrate", "/status", "/diff"}) {
    s.NextActions.push_back({"", "", c, ""});
  }
  for (const char* level : {"ACTION_REQUIRED", "BLOCKED"}) {
    s.Attention.Level = level;
    band = attentionBand(&s);
    ASSERT_TRUE(band) << level;
    EXPECT_TRUE(band->NeedsPerson) << level;
    // The band carries the display text, "ACTION REQUIRED" with a blank, not the raw level name.
    EXPECT_EQ(band->Level, lookup(attentionLevels(), level));
    EXPECT_EQ(band->Commands, "/approve · /reject · /integrate · /status");
  }
}

TEST(StateText, LongCohortLabelKeepsOneBlank) {
  State s;
  s.Cohort = workstate::Cohort{};
  // Both labels, 21 and 13 characters, are wider than the label column, so each falls back to one
  // blank before its text.
  s.Cohort->Conditions = {{"insufficient_evidence", "x"}, {"contradiction", "y"}};
  std::vector<std::string> rows = stateRows(s);
  // No members: the Reviewers pair is empty and left out.
  EXPECT_EQ(rows, (std::vector<std::string>{"Candidate  none yet", "Cohort     0/0 completed · ",
                                            "insufficient evidence x", "contradiction y",
                                            "Next       nothing: the work is done"}));
}

}  // namespace
}  // namespace vorn::workstate
