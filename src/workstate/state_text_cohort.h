// The texts of a candidate's review cohort, its synthesis report and the review reports
// imported from outside. Both a synthesis and an imported report are evidence, never a
// review and never a pass: the texts say so. Pure functions returning plain text.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "workstate/state.h"

namespace vorn::workstate {

// (label, text) pairs for the state panel: Cohort, Reviewers, Synthesis and one per shown
// condition. The panel leaves out a pair whose text is empty.
std::vector<std::pair<std::string, std::string>> cohortLines(const workstate::Cohort& c);
// "1 corroborated · 2 disputed": the groups counted by characterization; "" for none.
std::string groupCounts(const std::vector<workstate::SynthesisGroup>& groups);
// One synthesis source: "proposal N by R (severity, category, path): first line of body".
std::string sourceLine(const workstate::SynthesisSource& src);
// The full synthesis report of the cohort, ending in a newline. History times keep the
// zone the server sent.
std::string synthesisText(const workstate::Cohort& c);
// The External row of the state panel; "" with no reports.
std::string externalText(const std::vector<workstate::ExternalEvidence>& list);
// Every imported report in full; "" with no reports.
std::string externalDetail(const std::vector<workstate::ExternalEvidence>& list);

}  // namespace vorn::workstate
