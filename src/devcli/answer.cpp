#include "devcli/answer.h"

#include <cstdint>
#include <optional>

#include "base/text.h"

namespace vorn::devcli {

namespace {

// A decimal integer with an optional sign, nothing else around it.
std::optional<std::int64_t> decimal(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || s.size() > 18) return std::nullopt;
  std::int64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return neg ? -n : n;
}

}  // namespace

base::Result<std::string> Answer(const sdk::HumanRequest& request, std::string_view typed) {
  std::string_view text = base::trimSpace(typed);
  if (text.empty()) return base::Error("type an answer");
  const auto& options = request.Options;
  if (options.empty()) return std::string(text);
  for (const auto& o : options) {
    if (base::equalFold(o, text)) return o;
  }
  if (auto k = decimal(text); k && *k >= 1 && *k <= static_cast<std::int64_t>(options.size())) {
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
