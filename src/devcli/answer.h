// The check of a typed answer against an agent's question, and the question's options as
// one line.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "sdk/records.h"

namespace vorn::devcli {

// The answer to send for the typed text: an option named by its text (any case), its
// number from 1 or its letter from "a"; any text when the request offers no options or
// allows free text. Fails with "type an answer" or "answer with one of the options: ...".
base::Result<std::string> Answer(const sdk::HumanRequest& request, std::string_view typed);

// The options labelled "A) ", "B) ", ... (again from "A" after "Z"), joined by " · ".
std::string OptionList(const sdk::HumanRequest& request);

}  // namespace vorn::devcli
