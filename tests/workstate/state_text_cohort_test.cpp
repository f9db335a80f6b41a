/*
 * Pins the exact wording that a review cohort, its synthesis and external evidence produce as
 * text. Small builders make records with a few fields set, and the tests pass them to cohortLines
 * for label and value pairs, to groupCounts and sourceLine for fragments, and to synthesisText,
 * externalText and externalDetail for longer texts. Separators, trailing spaces and blank lines
 * are part of the comparisons, so a change of layout has to be made here too. One test decodes its
 * cohort from JSON, because it is about times with an offset.
 */
#include "workstate/state_text_cohort.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "base/json.h"
#include "support/harness.h"

namespace vorn::workstate {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Fills just the four fields that the reviewer line is tested with. Role, Required and the others
// keep their defaults.
workstate::CohortMember member(std::string key, std::string model, std::string resolved, std::string status) {
  workstate::CohortMember m;
  m.Key = std::move(key);
  m.Model = std::move(model);
  m.Resolved = std::move(resolved);
  m.Status = std::move(status);
  return m;
}

workstate::SynthesisGroup group(std::string ch) {
  workstate::SynthesisGroup g;
  g.Characterization = std::move(ch);
  return g;
}

// The baseline of most tests here: id 4, 3 of 3 completed. It has no reviewers, conditions or
// synthesis, so the tests add what they need.
workstate::Cohort cohort() {
  workstate::Cohort c;
  c.ID = 4;
  c.Completion = "complete";
  c.Completed = 3;
  c.Total = 3;
  return c;
}

TEST(StateCohort, CohortLines) {
  workstate::Cohort c = cohort();
  // Five reviewers cover how a name and status are shown. The resolved model wins over the
  // requested one, so r3 reads "small-2024" and not "small", and without either there are no
  // brackets. An empty status adds no word but keeps the space after the name, hence "r5 " in the
  // expected text.
  c.Reviewers = {member("r1", "", "", "completed"), member("r2", "small", "", "pending"),
                 member("r3", "small", "small-2024", "started"), member("r4", "", "", "timed_out"),
                 member("r5", "", "", "")};
  c.VerifiedModels = {"a", "b"};
  c.VerifiedProviders = {"p"};
  // The middle kind, "other", must produce no line, while the two around it keep their order. The
  // kind becomes the label, with its underscore turned into a space.
  c.Conditions = {{"execution_gap", "tests not run"}, {"other", "hidden"}, {"contradiction", "r1 vs r2"}};
  EXPECT_EQ(cohortLines(c),
            (Pairs{
                {"Cohort", "3/3 completed · complete · 2 verified model(s), 1 provider(s)"},
                {"Reviewers", "r1 ✓ · r2 (small) waiting · r3 (small-2024) … · r4 timed out · r5 "},
                {"execution gap", "tests not run"},
                {"contradiction", "r1 vs r2"},
            }));
  // An empty cohort still gives both lines. The separator after "completed" stays although the
  // completion is empty, and the verified part is dropped.
  EXPECT_EQ(cohortLines(workstate::Cohort{}), (Pairs{{"Cohort", "0/0 completed · "}, {"Reviewers", ""}}));
}

TEST(StateCohort, SynthesisPair) {
  struct Case {
    const char* name;
    workstate::CohortSynthesis syn;
    const char* want;
  };
  workstate::CohortSynthesis failed;
  failed.Status = "failed";
  failed.Reason = "no proposals";
  workstate::CohortSynthesis done;
  done.Status = "completed";
  done.Revision = 3;
  workstate::CohortSynthesis full = done;
  full.Recommendation = "request_changes";
  // Counts follow a fixed order and not the order of the groups: disputed comes first here, yet
  // the text has "1 corroborated · 2 disputed". The group marked "other" is counted nowhere.
  full.Groups = {group("disputed"), group("corroborated"), group("disputed"), group("other")};
  workstate::CohortSynthesis running;
  running.Status = "in_progress";
  std::vector<Case> cases = {
      {"failed", failed, "failed: no proposals"},
      {"completed without groups", done, "written @3 (evidence, not a pass)"},
      {"completed", full,
       "written @3 · recommends request changes (evidence, not a pass) · 1 corroborated · 2 disputed"},
      {"other status unchanged", running, "in_progress"},
  };
  for (const auto& c : cases) {
    workstate::Cohort co = cohort();
    co.Synthesis = c.syn;
    Pairs lines = cohortLines(co);
    // Cohort and Reviewers come first and there are no conditions, so the synthesis has to be the
    // third pair, at index 2.
    ASSERT_EQ(lines.size(), 3u) << c.name;
    EXPECT_EQ(lines[2], (std::pair<std::string, std::string>{"Synthesis", c.want})) << c.name;
  }
  EXPECT_EQ(groupCounts({}), "");
  // Again the input is in the opposite order to the output.
  EXPECT_EQ(groupCounts({group("needs_validation"), group("unilateral")}),
            "1 unilateral · 1 needs validation");
}

// The initialisers are positional: proposal, reviewer, review, severity, category, path, body.
// Parts that are empty vanish with their punctuation. The review number 99 in the first case is
// not printed, and of a body with several lines just the first is used.
TEST(StateCohort, SourceLine) {
  struct Case {
    workstate::SynthesisSource src;
    const char* want;
  };
  std::vector<Case> cases = {
      {{12, "", 99, "", "", "", ""}, "proposal 12"},
      {{12, "", 0, "", "", "src/a.cc", ""}, "proposal 12 (src/a.cc)"},
      {{12, "r2", 0, "major", "", "src/a.cc", "Loop never ends\nmore detail"},
       "proposal 12 by r2 (major, src/a.cc): Loop never ends"},
      {{3, "r1", 0, "minor", "style", "", "One line"}, "proposal 3 by r1 (minor, style): One line"},
  };
  for (const auto& c : cases) EXPECT_EQ(sourceLine(c.src), c.want);
}

TEST(StateCohort, SynthesisReport) {
  workstate::Cohort c = cohort();
  // Without a synthesis the report ends in a hint on how to ask for one.
  EXPECT_EQ(
      synthesisText(c),
      "Review cohort 4: 3/3 completed · complete\n"
      "No synthesis yet: ask for one (vorn work synthesis --request, or /synthesis request in a session).\n");

  workstate::CohortSynthesis syn;
  syn.ID = 8;
  syn.Status = "completed";
  syn.Revision = 2;
  syn.Recommendation = "request_changes";
  syn.Summary = "Two reviewers agree on the retry loop.";
  workstate::SynthesisGroup g = group("needs_validation");
  g.Severity = "major";
  g.Title = "Retry loop";
  g.Action = "bound the retries";
  // The second source has only a proposal and a reviewer, so its line stops at "by r2", with no
  // brackets or colon.
  g.Sources = {{12, "r1", 0, "major", "", "net.cc", "Never ends"}, {13, "r2", 0, "", "", "", ""}};
  syn.Groups = {g};
  syn.Ungrouped = {{14, "r3", 0, "info", "", "", "Naming"}};
  syn.Contradictions = {"r1 and r3 disagree on naming"};
  syn.NextSteps = {"bound the retries", "rerun the checks"};
  // A history of one entry must add no section, so the expected text below ends with the next
  // steps.
  workstate::SynthesisEntry only;
  only.ID = 8;
  only.Status = "completed";
  syn.History = {only};
  c.Synthesis = syn;
  EXPECT_EQ(
      synthesisText(c),
      "Review cohort 4: 3/3 completed · complete\n"
      "Synthesis 8, written @2, recommends request changes. It's evidence: it passed nothing, and the gate "
      "decides.\n"
      "\n"
      "Two reviewers agree on the retry loop.\n"
      "\n"
      "Issues\n"
      "  [major, needs validation] Retry loop: bound the retries\n"
      "      proposal 12 by r1 (major, net.cc): Never ends\n"
      "      proposal 13 by r2\n"
      "\n"
      "Not grouped (kept)\n"
      "  proposal 14 by r3 (info): Naming\n"
      "\n"
      "Contradictions\n"
      "  - r1 and r3 disagree on naming\n"
      "\n"
      "Next steps\n"
      "  - bound the retries\n"
      "  - rerun the checks\n");

  workstate::CohortSynthesis failed;
  failed.ID = 9;
  failed.Status = "failed";
  failed.Reason = "model unavailable";
  c.Synthesis = failed;
  EXPECT_EQ(synthesisText(c),
            "Review cohort 4: 3/3 completed · complete\nSynthesis 9 failed: model unavailable\n");
  // A status other than completed or failed is put into the sentence as it stands, and the reason
  // still set from the failed case is left out.
  failed.Status = "queued";
  c.Synthesis = failed;
  EXPECT_EQ(synthesisText(c), "Review cohort 4: 3/3 completed · complete\nSynthesis 9 is queued.\n");
  // With no recommendation the clause disappears, but revision 0 is still printed as @0. Sections
  // without entries leave no heading behind.
  failed.Status = "completed";
  failed.Missing = {"docs"};
  failed.Uncertainty = {"flaky test"};
  c.Synthesis = failed;
  EXPECT_EQ(synthesisText(c),
            "Review cohort 4: 3/3 completed · complete\n"
            "Synthesis 9, written @0. It's evidence: it passed nothing, and the gate decides.\n"
            "\n"
            "Missing coverage\n"
            "  - docs\n"
            "\n"
            "Uncertainty\n"
            "  - flaky test\n");
}

TEST(StateCohort, HistoryKeepsTheServersZone) {
  // The process runs in a zone that differs from both offsets in the data. Converted to it,
  // 23:59:59+02:00 would read 14:59, so the expected 23:59 proves that the offset sent with the
  // value is used. Seconds are cut and not rounded, or the first entry would move to the next day.
  vorn::testing::ScopedZone zone("America/Los_Angeles");
  workstate::Cohort c;
  ASSERT_FALSE(base::jsonDecode(R"({"id": 4, "completion": "complete", "completed": 2, "total": 2,
      "synthesis": {"id": 9, "status": "superseded", "history": [
        {"id": 8, "status": "completed", "revision": 1, "recommendation": "request_changes",
         "cause": "first", "created_at": "2024-05-01T23:59:59+02:00"},
        {"id": 9, "status": "superseded", "revision": 0, "created_at": "2024-05-02T06:30:00.5-09:30"}]}})",
                                c));
  // The second entry has revision 0 and no recommendation or cause, and each of those parts is
  // dropped from its line, unlike the @0 in a completed synthesis.
  EXPECT_EQ(synthesisText(c),
            "Review cohort 4: 2/2 completed · complete\n"
            "Synthesis 9 is superseded.\n"
            "\n"
            "History\n"
            "  8 completed @1 · request changes · first · 2024-05-01 23:59\n"
            "  9 superseded · 2024-05-02 06:30\n");
  // A single entry is the synthesis itself: no History section.
  c.Synthesis->History.pop_back();
  EXPECT_EQ(synthesisText(c), "Review cohort 4: 2/2 completed · complete\nSynthesis 9 is superseded.\n");
}

TEST(StateCohort, External) {
  EXPECT_EQ(externalText({}), "");
  EXPECT_EQ(externalDetail({}), "");
  workstate::ExternalEvidence a;
  a.ID = 1;
  a.Position = 1;
  a.Source = "scanner";
  a.Summary = "Clean.";
  // The blank line, the indent and the trailing newlines around the body must be trimmed, which
  // leaves "Full report." on a line of its own.
  a.Body = "\n  Full report.\n\n";
  workstate::ExternalEvidence b;
  b.ID = 2;
  b.Position = 3;
  b.Source = "audit";
  b.ClaimedModels = {"m1", "m2"};
  b.ImportedBy = "carol";
  EXPECT_EQ(externalText({a}), "1 report(s), evidence, not a review · latest @1 from scanner");
  // The count covers both reports, but position, source, claims and importer are taken from b, the
  // latest. The claims and the importer are added just when they are present.
  EXPECT_EQ(externalText({a, b}),
            "2 report(s), evidence, not a review · latest @3 from audit (claims m1, m2), imported by carol");
  // In contrast to the short text, the detail has one section for each report. The second has
  // neither summary nor body, and its heading is followed by a single empty line.
  EXPECT_EQ(
      externalDetail({a, b}),
      "\nExternal evidence (made outside Vorn: never a review; it passes nothing, and its models are its "
      "claim):\n"
      "\nReport 1 · @1 · scanner\n"
      "Clean.\n"
      "Full report.\n"
      "\nReport 2 · @3 · audit · claims m1, m2 · imported by carol\n"
      "\n");
}

}  // namespace
}  // namespace vorn::workstate
