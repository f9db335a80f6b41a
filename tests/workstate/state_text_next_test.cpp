/*
 * Pins the text that tells a reader what happens next to a piece of work. atStage builds a State
 * with a stage list, and the tests then set the few fields a case needs. nextText gives the core
 * phrase, and transition, candidateSummary and completionText put the same phrase after their own
 * lines, so a change in its wording shows up in many expectations. transition compares two States
 * and reports what changed, with rules on which change may speak when several happen at once. The
 * comparisons are on exact text, including padding.
 */
#include "workstate/state_text_next.h"

#include <gtest/gtest.h>

namespace vorn::workstate {
namespace {

// The list is built in the order done, current, pending, whatever the real order of the stages is.
// An empty current adds no current entry, and nextText takes such a State as finished work. Tests
// that need a done stage after the current one have to set Stages themselves.
State atStage(std::string current, std::vector<std::string> done = {},
              std::vector<std::string> pending = {}) {
  State s;
  s.Work.ID = 5;
  s.Work.Key = "CORE-5";
  for (auto& d : done) s.Stages.push_back({d, "done"});
  if (!current.empty()) s.Stages.push_back({current, "current"});
  for (auto& p : pending) s.Stages.push_back({p, "pending"});
  return s;
}

// Number and position are what is shown as "#3 @1". The other fields stay at their defaults, so
// rows that depend on them are left out of a summary.
workstate::CandState cand(int64_t number, int64_t position) {
  workstate::CandState c;
  c.Number = number;
  c.Position = position;
  return c;
}

// The first letter is lowered so that a label can continue a sentence, unless the letter after it
// is a capital as well. That keeps "CI is red" intact, while a lone "A" becomes "a". Ü takes two
// bytes in UTF-8, so the function has to work on characters: "Ünder way" changes and "ÜBER"
// doesn't.
TEST(StateNext, LowerFirst) {
  struct Case {
    const char* in;
    const char* want;
  };
  for (const auto& c : std::vector<Case>{{"", ""},
                                         {"Close it", "close it"},
                                         {"CI is red", "CI is red"},
                                         {"A", "a"},
                                         {"Ünder way", "ünder way"},
                                         {"ÜBER", "ÜBER"},
                                         {"aB", "aB"}}) {
    EXPECT_EQ(lowerFirst(c.in), c.want) << c.in;
  }
}

// One case for each stage, followed by those where another field overrides the stage. The States
// are built by copying and changing an earlier one, so an edit to withCand or blocked also changes
// the cases derived from it.
TEST(StateNext, NextTextByStage) {
  struct Case {
    const char* name;
    State s;
    const char* want;
  };
  // There is no current stage here either, so the work's own state has to be looked at to tell
  // discarded from done.
  State discarded = atStage("");
  discarded.Work.State = "discarded";
  // One complete review is enough to switch from "required reviews are starting" to "the remaining
  // required reviews".
  State reviewing = atStage("review");
  reviewing.Reviews.Complete = 1;
  State implementing = atStage("implement");
  // A candidate whose first revision went through review while a second is being written.
  State withCand = atStage("implement");
  // Candidate and review are done already and are skipped, so the phrase after "then" names
  // validation, the first stage that is still pending.
  withCand.Stages = {
      {"implement", "current"}, {"candidate", "done"}, {"review", "done"}, {"validate", "pending"}};
  withCand.Candidate = cand(1, 1);
  // Without the pending stage nothing follows the current one, so the whole "; then" clause must
  // go.
  State allDone = withCand;
  allDone.Stages.pop_back();
  State noCandidateStage = atStage("implement");
  noCandidateStage.Candidate = cand(1, 1);
  // A stage with no wording of its own leaves the clause open, so the expected text ends in "then
  // " with a trailing space.
  State unknownAfter = withCand;
  unknownAfter.Stages.back().Name = "qa";
  State autoIntegrate = atStage("integrate");
  autoIntegrate.Gate.Automatic = true;
  // For an unknown stage the attention reason takes the place of the phrase. Its first letter is
  // lowered and the final full stop removed, since callers add their own, but the one in the
  // middle stays.
  State other = atStage("qa");
  other.Attention.Reason = "Waiting on QA. Then more.";
  // A blocked level alone isn't enough: with no actions to offer, the text falls back to that of
  // the validate stage.
  State blockedNoActions = atStage("validate");
  blockedNoActions.Attention.Level = "BLOCKED";
  State blocked = atStage("validate");
  blocked.Attention.Level = "ACTION_REQUIRED";
  // Just the first action is used, as label and command. The second is there to show that it is
  // ignored.
  blocked.NextActions = {{"", "Approve the candidate", "/approve", ""}, {"", "Other", "/x", ""}};
  State noCommand = blocked;
  noCommand.NextActions[0].Command = "";
  // The actions are the same as in blocked, so it is the level alone that makes the difference:
  // ATTENTION asks nothing of the reader.
  State attentionOnly = blocked;
  attentionOnly.Attention.Level = "ATTENTION";

  std::vector<Case> cases = {
      {"done", atStage(""), "nothing: the work is done"},
      {"discarded", discarded, "nothing: it was discarded"},
      {"work", atStage("work"), "start it (vorn work start CORE-5)"},
      {"design", atStage("design"), "its design, then its approval"},
      {"review started", reviewing, "the remaining required reviews"},
      {"review starting", atStage("review"), "required reviews are starting"},
      {"approve", atStage("approve"), "human approval required"},
      {"validate", atStage("validate"), "required checks are running"},
      {"candidate", atStage("candidate"), "publish a candidate"},
      {"implement", implementing, "the agent implements it and publishes a candidate"},
      {"implement then", withCand, "the implementer finishes; then validation"},
      {"implement all done", allDone, "the implementer finishes"},
      {"implement no candidate stage", noCandidateStage, "the implementer finishes"},
      {"implement unknown stage after", unknownAfter, "the implementer finishes; then "},
      {"integrate", atStage("integrate"), "integrate it"},
      {"integrate on its own", autoIntegrate, "Vorn Core integrates it on its own"},
      {"other stage takes the reason", other, "waiting on QA. Then more"},
      {"blocked without actions", blockedNoActions, "required checks are running"},
      {"action required", blocked, "approve the candidate: /approve"},
      {"action without command", noCommand, "approve the candidate"},
      {"plain attention ignores actions", attentionOnly, "required checks are running"},
  };
  for (const auto& c : cases) EXPECT_EQ(nextText(c.s), c.want) << c.name;
}

// The label starts one space after the command column, which is at least 12 wide. "/integrate" has
// 10 characters, so three spaces follow it. With a command of 22 characters in the list the column
// grows to 22, and 13 spaces follow. An action without a command is just its label, with no
// padding.
TEST(StateNext, NextActionLinesPadToTheWidestCommand) {
  State s;
  s.NextActions = {
      {"", "Integrate it", "/integrate", ""}, {"", "Approve it", "/approve", ""}, {"", "Wait", "", ""}};
  EXPECT_EQ(nextActionLines(s),
            (std::vector<std::string>{"/integrate   Integrate it", "/approve     Approve it", "Wait"}));
  s.NextActions[1].Command = "vorn work start CORE-5";
  EXPECT_EQ(nextActionLines(s), (std::vector<std::string>{"/integrate             Integrate it",
                                                          "vorn work start CORE-5 Approve it", "Wait"}));
  // This command has 18 code points but 19 bytes. The label must start at column 19, so nine
  // spaces follow "/integrate"; padding by bytes would put ten.
  s.NextActions[1].Command = "/prüfe-alles-jetzt";  // widths count code points
  EXPECT_EQ(nextActionLines(s)[0], "/integrate         Integrate it");
  EXPECT_TRUE(nextActionLines(State{}).empty());
}

// Walks through single changes and shows which of them produce a line. "Next:" appears once, at
// the end of the last line, however many lines there are.
TEST(StateNext, Transition) {
  State prev = atStage("implement", {"work"}, {"candidate", "review"});
  prev.Gate.State = "no_candidate";
  prev.Attention = {"", ""};

  // Four things change at once: the stage, the candidate, the gate and the attention. It is the
  // case that fixes their precedence.
  State published = atStage("review", {"work", "implement", "candidate"});
  published.Candidate = cand(3, 1);
  published.Gate.State = "pending";
  published.Attention = {"ATTENTION", "Reviews are running"};
  // Candidate line first; the stage change and the pending gate say nothing more, and the
  // attention change still gives its line.
  EXPECT_EQ(
      transition(&prev, &published),
      (std::vector<std::string>{"Candidate #3 @1 published.",
                                "ATTENTION: Reviews are running Next: required reviews are starting."}));

  // The number is the same and only the position moved, so this is a new revision and not a new
  // candidate. The other fields are equal and add nothing.
  State revised = published;
  revised.Candidate = cand(3, 2);
  EXPECT_EQ(
      transition(&published, &revised),
      (std::vector<std::string>{"Candidate #3 @2: a new revision. Next: required reviews are starting."}));

  // Here the pending gate does get a line, as there is no candidate or stage change to speak for
  // it. The reason is shown with it, although the level is empty.
  State pendingAlone = atStage("implement", {"work"}, {"candidate", "review"});
  pendingAlone.Gate.State = "pending";
  pendingAlone.Attention.Reason = "Checks are queued";
  EXPECT_EQ(transition(&prev, &pendingAlone),
            (std::vector<std::string>{
                "Gate pending: Checks are queued Next: the agent implements it and publishes a candidate."}));

  // The gate is set back to that of prev, so the attention level is the one change left to report.
  State asked = pendingAlone;
  asked.Gate.State = prev.Gate.State;
  asked.Attention.Level = "ACTION_REQUIRED";
  asked.Sessions.resize(1);
  // An open question in a session silences the attention line, even though the level is
  // ACTION_REQUIRED. Removing the question below, with nothing else changed, brings the line back.
  asked.Sessions[0].Question = workstate::Question{};
  EXPECT_TRUE(transition(&prev, &asked).empty());
  asked.Sessions[0].Question.reset();
  EXPECT_EQ(transition(&prev, &asked),
            (std::vector<std::string>{"ACTION REQUIRED: Checks are queued Next: the agent implements it and "
                                      "publishes a candidate."}));

  // A missing State on either side, or two equal ones, means there is no change to report. Callers
  // can therefore pass null for a first sight of the work.
  EXPECT_TRUE(transition(nullptr, &prev).empty());
  EXPECT_TRUE(transition(&prev, nullptr).empty());
  EXPECT_TRUE(transition(&prev, &prev).empty());
}

// The stage line depends on where the earlier stage ended up. If it is done in the new State it is
// reported as complete, if it is pending again the work went back, and leaving the work stage
// counts as "Started". When no stage is current, the line gives the outcome.
TEST(StateNext, TransitionStageLines) {
  struct Case {
    const char* name;
    State prev, next;
    const char* want;
  };
  // Merged is what separates "Integrated" from the plain "Done" of the last case, which also has
  // no current stage.
  State merged = atStage("", {"integrate"});
  merged.Integration.Merged = true;
  State discarded = atStage("");
  discarded.Work.State = "discarded";
  std::vector<Case> cases = {
      {"started", atStage("work"), atStage("implement", {"work"}),
       "Started. Next: the agent implements it and "
       "publishes a candidate."},
      {"complete", atStage("review", {"work"}), atStage("validate", {"work", "review"}),
       "Review complete. Next: required checks are running."},
      {"back", atStage("review", {"work"}), atStage("implement", {"work"}, {"review"}),
       "Back to implementation. Next: the agent implements it and publishes a candidate."},
      {"back to an unknown stage", atStage("review"), atStage("qa", {}, {"review"}), "Back to . Next: ."},
      {"integrated", atStage("integrate"), merged, "Integrated. Next: nothing: the work is done."},
      {"discarded", atStage("review"), discarded, "Discarded. Next: nothing: it was discarded."},
      {"done", atStage("approve"), atStage("", {"approve"}), "Done. Next: nothing: the work is done."},
  };
  for (const auto& c : cases) {
    // The whole vector is compared, so this also proves that a stage change alone gives exactly
    // one line.
    EXPECT_EQ(transition(&c.prev, &c.next), std::vector<std::string>{c.want}) << c.name;
  }
}

// The stage is approve on both sides, so no stage line can appear and the "Next" part is the same
// throughout. What varies is the gate, the merged flag and the attention.
TEST(StateNext, TransitionGateAndAttentionLines) {
  struct Case {
    const char* name;
    std::string gate;
    bool merged;
    std::string level, reason;
    std::vector<std::string> want;
  };
  std::vector<Case> cases = {
      {"blocked",
       "blocked",
       false,
       "BLOCKED",
       "A finding blocks",
       {"Gate BLOCKED: A finding blocks Next: human approval required."}},
      {"satisfied", "satisfied", false, "", "", {"Gate satisfied. Next: human approval required."}},
      {"ready",
       "ready_for_decision",
       false,
       "",
       "",
       {"Gate ready for a person's decision. Next: human approval required."}},
      {"no candidate: no gate line", "no_candidate", false, "", "", {}},
      {"merged: no gate line", "blocked", true, "", "", {}},
      {"unknown gate falls to attention",
       "odd",
       false,
       "ATTENTION",
       "Look",
       {"ATTENTION: Look Next: human approval required."}},
      {"level without text, reason alone",
       "",
       false,
       "LOW",
       "Something moved",
       {"Something moved Next: human approval required."}},
      {"level without text, empty reason", "", false, "LOW", "", {}},
  };
  for (const auto& c : cases) {
    State prev = atStage("approve");
    prev.Gate.State = "pending";
    // A level that no case uses, so the attention counts as changed in all of them. Cases that
    // expect no line therefore show that a change was seen and found to have nothing to say.
    prev.Attention.Level = "ATTENTION_OLD";
    State next = atStage("approve");
    // An empty gate in the table stands for "unchanged", not for an empty gate state. This lets
    // the last two cases test the attention by itself.
    next.Gate.State = c.gate.empty() ? prev.Gate.State : c.gate;
    // Set on the new State only. A blocked gate no longer matters once the work is merged, so that
    // case expects no line.
    next.Integration.Merged = c.merged;
    next.Attention = {c.level, c.reason};
    EXPECT_EQ(transition(&prev, &next), c.want) << c.name;
  }
}

TEST(StateNext, CandidateSummary) {
  State s = atStage("review");
  s.Work.Title = "Add retries";
  // With no candidate the summary is one line, and the text about changed files that was passed in
  // is not used.
  EXPECT_EQ(candidateSummary(s, "3 files"), "No candidate yet: Next: required reviews are starting.\n");
  s.Candidate = cand(4, 2);
  s.Candidate->Target = "main";
  s.Candidate->Base = 17;
  s.Candidate->Status = "under_review";
  s.Validation.Required = 2;
  s.Validation.Passed = 1;
  // One required review with default fields counts as not complete, which gives "0/1".
  s.Reviews.Required.resize(1);
  workstate::Finding f;
  f.ID = 9;
  f.Severity = "major";
  f.BlocksGate = true;
  // Both copies block the gate, and the second gets its own id and severity below. They are listed
  // as stored, so 10 CRITICAL comes after 9 MAJOR and is not moved to the front.
  s.Findings = {f, f};
  s.Findings[1].ID = 10;
  s.Findings[1].Severity = "critical";
  s.Gate.State = "blocked";
  s.Integration.PullRequest = 31;
  s.Integration.PullState = "draft";
  EXPECT_EQ(candidateSummary(s, "3 files"),
            "CANDIDATE #4 @2\n"
            "  Work         CORE-5 · Add retries\n"
            "  Into         main @17\n"
            "  Status       under review\n"
            "  Changes      3 files\n"
            "  Validation   1/2 passed\n"
            "  Reviews      0/1 complete\n"
            "  Findings     2 blocking · 9 MAJOR · 10 CRITICAL\n"
            "  Gate         BLOCKED\n"
            "  Pull request #31 · draft\n"
            "  Next         required reviews are starting\n");
  // Empties the optional parts one after another. Their rows must disappear entirely, except for
  // Findings, which says "none open" so that silence can't be mistaken for an unchecked state.
  s.Candidate->Target = "";
  s.Validation = {};
  s.Reviews = {};
  s.Findings = {};
  s.Gate = {};
  s.Integration = {};
  EXPECT_EQ(candidateSummary(s, ""),
            "CANDIDATE #4 @2\n"
            "  Work         CORE-5 · Add retries\n"
            "  Status       under review\n"
            "  Findings     none open\n"
            "  Next         required reviews are starting\n");
}

TEST(StateNext, CompletionText) {
  State s = atStage("approve", {"review"}, {"integrate"});
  s.Remaining = {"approve", "integrate"};
  s.Attention.Level = "ACTION_REQUIRED";
  // Of the first action both label and command are shown, of the second only the command: "approve
  // it: /approve · /integrate". This differs from nextText, which stops after the first.
  s.NextActions = {{"", "Approve it", "/approve", ""}, {"", "Integrate", "/integrate", ""}};
  s.Candidate = cand(4, 2);
  // The fields are name, state, required, summary, evidence and url. Validation.Required and
  // Passed are left at zero, so the "1/1 passed" has to be counted from the checks themselves.
  s.Validation.Checks = {{"a", "success", true, "", {}, ""}};
  s.Gate.State = "ready_for_decision";
  EXPECT_EQ(
      completionText("The implementer's session ended.", {"candidate #4", "pull request #31"}, "2 files", s),
      "The implementer's session ended.\n"
      "  Published  candidate #4, pull request #31\n"
      "  Candidate  #4 @2 · 2 files\n"
      "  Findings   none open\n"
      "  Checks     1/1 passed\n"
      "  Gate       READY FOR DECISION\n"
      "  Remaining  approve · integrate\n"
      "  Next       approve it: /approve · /integrate\n"
      "The agent's session is over; the work isn't: 2 stages left.\n");

  State one = atStage("integrate");
  // The remaining stage "qa" is not in Stages, which shows that both the row and the count come
  // from Remaining. One stage also needs the singular.
  one.Remaining = {"qa"};
  EXPECT_EQ(completionText("Over.", {}, "", one),
            "Over.\n"
            "  Candidate  none published\n"
            "  Remaining  qa\n"
            "  Next       integrate it\n"
            "The agent's session is over; the work isn't: 1 stage left.\n");

  State none = atStage("validate");
  // With nothing in Remaining the row is left out, but the closing sentence stays and says 0
  // stages, because the work itself has not ended.
  EXPECT_EQ(completionText("Over.", {}, "", none),
            "Over.\n"
            "  Candidate  none published\n"
            "  Next       required checks are running\n"
            "The agent's session is over; the work isn't: 0 stages left.\n");

  struct End {
    std::string state;
    bool merged;
    const char* closing;
  };
  // The last two "done" cases differ in the merged flag alone, and merged takes precedence for the
  // closing line.
  for (const auto& e : std::vector<End>{{"done", false, "The work is done.\n"},
                                        {"discarded", false, "The work was discarded.\n"},
                                        {"done", true, "The work is integrated.\n"}}) {
    State f = atStage("");
    f.Work.State = e.state;
    f.Integration.Merged = e.merged;
    // Set in all three cases, so that a missing row is due to the outcome and not to an empty
    // list.
    f.Remaining = {"integrate"};
    std::string text = completionText("Over.", {}, "", f);
    EXPECT_TRUE(text.ends_with(e.closing)) << text;
    // Done or merged work hides the row even though a stage is listed. Discarded work keeps it, as
    // the stage was in fact never reached.
    EXPECT_EQ(text.find("Remaining") == std::string::npos, e.state == "done" || e.merged) << text;
  }
}

}  // namespace
}  // namespace vorn::workstate
