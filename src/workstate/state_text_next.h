// What changed between two readings of a work's state, what comes next, and the two
// summaries that close a session's work: the candidate summary and the completion text.
// Pure functions of state records returning plain text; callers paint and print them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "workstate/workstate.h"

namespace vorn::workstate {

// The text with its first character lower-cased, unless its second character is an ASCII
// capital (an acronym keeps its case).
std::string lowerFirst(std::string_view text);
// The next step as one phrase, without a final full stop.
std::string nextText(const workstate::State& s);
// One line per next action: its command padded to the widest command (at least 12), a
// blank and its label; an action without a command gives its label alone.
std::vector<std::string> nextActionLines(const workstate::State& s);
// At most four lines announcing what changed from prev to next (candidate, stage, gate,
// attention); the last gets " Next: " and the next step. No lines when either is absent.
std::vector<std::string> transition(const workstate::State* prev, const workstate::State* next);
// The candidate summary of a session's work view, ending in a newline.
std::string candidateSummary(const workstate::State& s, std::string_view changes);
// The end-of-session summary of a work item's session, ending in a newline.
std::string completionText(std::string_view headline, const std::vector<std::string>& published,
                           std::string_view note, const workstate::State& s);

}  // namespace vorn::workstate
