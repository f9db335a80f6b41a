// The texts that show where a work item stands: stage strip, work header, the short
// words for risk, gate, checks, reviews and findings, the one-line candidate summary, the
// attention band and the state panel. Pure functions of the record: a missing part of the
// record leaves its row or part out, and none of them can fail. Only the strip, the header
// and the block take a paint function; the rich flag and the painting are independent.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "workstate/workstate.h"

namespace vorn::workstate {

// "risk not yet graded", or "HIGH RISK" with " (graded)" for an assessed risk.
std::string riskText(const workstate::State& s);
// No lines without stages. Plain: one line of "[x] Label" parts joined by two blanks.
// Rich: the labels joined by " → " over a line of marks, each under its label's second
// character (widths in code points).
std::vector<std::string> stageStrip(const std::vector<workstate::Stage>& stages, bool rich,
                                    const styleFn& paint = {});
// The autonomy line (when paused or autonomous), name and title, status word and risk,
// then the stage strip.
std::vector<std::string> workHeader(const workstate::State& s, bool rich, const styleFn& paint = {});
// "INTEGRATED", "no candidate yet", or the gate state in capitals.
std::string gateWord(const workstate::State& s);
// "passed/required", else "success/all" over the checks; "" with no checks at all.
std::string checksText(const workstate::Validation& v);
// "complete/required", else "N done"; "" with no reviews.
std::string reviewsText(const workstate::Reviews& r);
// "N blocking", "N open" or "none open", with the lineage counts in parentheses.
std::string findingsText(const workstate::State& s);
// "Candidate #N @P · Reviews … · Findings … · Checks … · Gate …"; "" without a candidate.
std::string candidateLine(const workstate::State& s);
// What the attention band shows: the level as shown ("ACTION REQUIRED"), the reason on one
// line, and the first four next commands joined by " · " (empty for none). NeedsPerson for
// every level but ATTENTION: the live area draws such a band in the tone of a question.
struct attentionText {
  std::string Level;
  std::string Reason;
  std::string Commands;
  bool NeedsPerson = false;
};
// The attention band: none without a state or for a level with no shown text.
std::optional<attentionText> attentionBand(const workstate::State* s);
// The state panel's rows ("%-10s %s"), each made only when its text is not empty.
std::vector<std::string> stateRows(const workstate::State& s);
// The header, an empty line and the panel rows, ending in a newline.
std::string stateBlock(const workstate::State& s, bool rich, const styleFn& paint = {});

}  // namespace vorn::workstate
