/*
 * Turns typed text into one of a question's options by trying its full text, then its position,
 * then its letter, and returns the option's own spelling rather than what was typed.
 */
#include "devcli/answer.h"

#include <cstdint>
#include <optional>

#include "base/decimal.h"
#include "base/text.h"

namespace vorn::devcli {

base::Result<std::string> Answer(const sdk::HumanRequest& request, std::string_view typed) {
  std::string_view text = base::trimSpace(typed);
  if (text.empty()) return base::Error("type an answer");
  const auto& options = request.Options;
  if (options.empty()) return std::string(text);
  for (const auto& o : options) {
    if (base::equalFold(o, text)) return o;
  }
  // The text match above wins: with options "3", "5" and "7", typing 3 returns "3", not "7". The
  // range check comes before the cast, so 0 or 4 falls through here.
  if (auto k = base::parseDecimal(text); k && *k >= 1 && *k <= static_cast<std::int64_t>(options.size())) {
    return options[static_cast<size_t>(*k - 1)];
  }
  if (text.size() == 1) {
    char c = text[0];
    int at = c >= 'a' && c <= 'z' ? c - 'a' : c >= 'A' && c <= 'Z' ? c - 'A' : -1;
    if (at >= 0 && static_cast<size_t>(at) < options.size()) return options[static_cast<size_t>(at)];
  }
  if (request.AllowFreeText) return std::string(text);
  return base::Error("answer with one of the options: " + OptionList(request));
}

std::string OptionList(const sdk::HumanRequest& request) {
  std::string out;
  for (size_t i = 0; i < request.Options.size(); i++) {
    if (i > 0) out += " · ";
    out += static_cast<char>('A' + i % 26);
    out += ") ";
    out += request.Options[i];
  }
  return out;
}

}  // namespace vorn::devcli
