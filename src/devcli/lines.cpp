#include "devcli/lines.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "base/format.h"
#include "base/text.h"
#include "devcli/live_text.h"

namespace vorn::devcli {

using base::Clean;
namespace cls = base::cls;

namespace {

std::string_view toolTitle(std::string_view name) {
  if (name == "mcp__vorn__candidate_publish") return "Publishing the work";
  if (name == "mcp__vorn__session_ask_human") return "Asking you";
  if (name == "mcp__vorn__artifact_submit") return "Submitting the artifact";
  if (name == "mcp__vorn__agent_wait") return "Waiting for its helpers";
  return {};
}

bool testOrBuild(const Tool& t) { return t.Kind == kind::test || t.Kind == kind::build; }

// Kinds in the order the summary names them; the last three are counted, never shown.
constexpr std::array<ToolKind, 9> summaryKinds = {kind::read, kind::search, kind::modify,
                                                  kind::run,  kind::fetch,  kind::other,
                                                  kind::test, kind::build,  kind::vorn};

static_assert(summaryKinds.size() == toolTally::kKinds);

size_t kindIndex(ToolKind k) {
  for (size_t i = 0; i < summaryKinds.size(); i++) {
    if (summaryKinds[i] == k) return i;
  }
  return 5;  // other
}

std::string countPhrase(ToolKind k, int n) {
  auto phrase = [n](std::string_view verb, std::string_view one, std::string_view many) {
    return base::format("%s %d %s", verb, n, n == 1 ? one : many);
  };
  if (k == kind::run) return phrase("Ran", "command", "commands");
  if (k == kind::read) return phrase("Inspected", "file", "files");
  if (k == kind::fetch) return phrase("Fetched", "page", "pages");
  if (k == kind::modify) return phrase("Modified", "file", "files");
  if (k == kind::search) return phrase("Searched", "pattern", "patterns");
  return phrase("Used", "other tool", "other tools");
}

}  // namespace

std::string roundDuration(std::chrono::milliseconds d) {
  long long ms = d.count();
  if (ms < 1000) return base::format("%dms", ms);
  if (ms < 60000) return base::format("%.1fs", static_cast<double>(ms) / 1000);
  return shortDuration(std::chrono::seconds((ms + 500) / 1000));
}

void toolTally::add(const Tool& t) {
  const size_t k = kindIndex(t.Kind);
  // A target already counted for its kind is not counted again.
  if (!t.Target.empty()) {
    if (!targets_[k].insert(t.Target).second) return;
    if (targets_[k].size() == 1) first_[k] = t.Target;
  }
  count_[k]++;
}

std::string toolTally::text() const {
  std::string out;
  for (size_t k = 0; k < 6; k++) {
    if (count_[k] == 0) continue;
    if (!out.empty()) out += " · ";
    if (summaryKinds[k] == kind::search && count_[k] == 1 && targets_[k].size() == 1) {
      out += "Searched " + base::quote(base::cut(first_[k], 40));
    } else {
      out += countPhrase(summaryKinds[k], count_[k]);
    }
  }
  return out;
}

std::string Summary(const std::vector<Tool>& calls) {
  toolTally tally;
  for (const Tool& t : calls) tally.add(t);
  return tally.text();
}

std::string Lines::paint(std::string_view cls, std::string_view text) const {
  return base::paint(style, cls, text);
}

void Lines::emit() {
  if (out && !buf_.empty()) {
    // A transcript line that cannot be written has nowhere else to go.
    (void)out->write(buf_);
  }
  buf_.clear();
}

void Lines::block(std::string_view header, std::string_view cls) {
  if (header == blockHeader_) return;
  if (!blockHeader_.empty()) buf_ += '\n';
  blockHeader_ = header;
  guidance_ = 0;
  buf_ += paint(cls, header);
  buf_ += '\n';
}

void Lines::line(std::string_view cls, std::string_view text) {
  block("Vorn", cls::vorn);
  buf_ += "  ";
  buf_ += paint(cls, text);
  buf_ += '\n';
}

void Lines::text(std::string_view t) {
  // Too narrow a width wraps nothing (a plain output's 0 among them): each line as it is.
  const bool wraps = width - 2 >= kLeastWrap;
  size_t start = 0;
  while (true) {
    size_t nl = t.find('\n', start);
    std::string_view piece =
        t.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!wraps) {
      buf_ += "  ";
      buf_ += piece;
      buf_ += '\n';
      if (nl == std::string_view::npos) break;
      start = nl + 1;
      continue;
    }
    std::string wrapped = Wrap(piece, width - 2);
    std::string_view w = wrapped;
    size_t ws = 0;
    while (true) {
      size_t wn = w.find('\n', ws);
      buf_ += "  ";
      buf_ += w.substr(ws, wn == std::string_view::npos ? std::string_view::npos : wn - ws);
      buf_ += '\n';
      if (wn == std::string_view::npos) break;
      ws = wn + 1;
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
}

void Lines::flush() {
  if (pending_.empty()) return;
  std::string s = tally_.text();
  pending_.clear();
  tally_.clear();
  if (quiet || s.empty()) return;
  buf_ += "  ";
  buf_ += paint(cls::tool, s);
  buf_ += '\n';
}

void Lines::Flush() {
  flush();
  emit();
}

std::string Lines::resultText(const Tool& t) const {
  std::string dur = t.Duration.count() > 0 ? " · " + roundDuration(t.Duration) : std::string();
  if (t.Failed) {
    std::string s = "✗ failed";
    if (t.ExitCode) s += base::format(" (exit %d)", *t.ExitCode);
    s += dur;
    if (!t.Output.empty()) s += ": " + t.Output;
    return paint(cls::warning, s);
  }
  return paint(cls::workflow, std::string("✓ ") + (t.Kind == kind::test ? "passed" : "done") + dur);
}

void Lines::tool(const Tool& t) {
  if (t.Kind == kind::vorn && !t.Failed && !verbose) return;
  bool under = running_.count(t.ID) > 0;
  if (quiet && !verbose && !testOrBuild(t) && !t.Failed && !under) {
    if (!t.Done) pend(t);
    return;
  }
  block("Agent", cls::agent);
  if (verbose) {
    if (!t.Done) {
      buf_ += "  → " + t.Name + " " + t.Target + "\n";
    } else {
      running_.erase(t.ID);
      buf_ += "    " + resultText(t) + "\n";
    }
    return;
  }
  if (!t.Done) {
    if (testOrBuild(t)) {
      flush();
      buf_ += "  " + base::padRight(t.Kind == kind::test ? "Testing" : "Building", 9) + " " + t.Target + "\n";
      running_.insert(t.ID);
    } else {
      pend(t);
    }
    return;
  }
  if (under) {
    running_.erase(t.ID);
    flush();
    buf_ += "  " + base::padRight(t.Kind == kind::test ? "Tested" : "Built", 9) + " " + resultText(t) + "\n";
    return;
  }
  if (t.Failed) {
    flush();
    std::string_view title = toolTitle(t.Name);
    std::string what(
        base::trimSpace(std::string(title.empty() ? std::string_view(t.Name) : title) + " " + t.Target));
    std::string rest;
    if (t.ExitCode) rest += base::format(" (exit %d)", *t.ExitCode);
    if (!t.Output.empty()) rest += ": " + t.Output;
    buf_ += "  " + paint(cls::warning, base::format("✗ %s failed%s", what, rest)) + "\n";
  }
}

namespace {

// The item with each of its texts cleaned as a unit: most come from the server, and a
// sequence one of them leaves open must not swallow the rest of the transcript.
devcli::Item cleaned(const devcli::Item& raw) {
  devcli::Item item = raw;
  item.Who = Clean(item.Who);
  item.Via = Clean(item.Via);
  item.Text = Clean(item.Text);
  if (item.Tool) {
    item.Tool->Name = Clean(item.Tool->Name);
    item.Tool->Target = Clean(item.Tool->Target);
    item.Tool->Output = Clean(item.Tool->Output);
  }
  return item;
}

// Tabs, line feeds and printable ASCII only: what cleaning leaves as it is. Every text a
// replay prints is looked at, eight bytes at a time first: printable ASCII alone needs no
// look at each byte. A byte is other than that when its high bit is set, when its low seven
// bits plus 0x60 do not reach the high bit (below 0x20), or when they plus one do (0x7F);
// neither sum carries into the next byte.
bool plainText(std::string_view s) {
  constexpr std::uint64_t ones = 0x0101010101010101, highs = 0x8080808080808080;
  std::uint64_t other = 0;
  auto look = [&](std::uint64_t w) {
    const std::uint64_t low = w & ~highs;
    other |= w | ~(low + 0x60 * ones) | (low + ones);
  };
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w = 0;
    std::memcpy(&w, s.data() + i, 8);
    look(w);
  }
  if (i < s.size()) {
    std::uint64_t w = 0x2020202020202020;  // blanks past the end
    std::memcpy(&w, s.data() + i, s.size() - i);
    look(w);
  }
  if ((other & highs) == 0) return true;
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return (c >= 0x20 && c < 0x7F) || c == '\n' || c == '\t'; });
}

// Most items need no cleaning, and the copy and the cleaning cost a replay more than
// printing them.
bool clean(const devcli::Item& raw) {
  return plainText(raw.Who) && plainText(raw.Via) && plainText(raw.Text) &&
         (!raw.Tool ||
          (plainText(raw.Tool->Name) && plainText(raw.Tool->Target) && plainText(raw.Tool->Output)));
}

}  // namespace

void Lines::Item(const devcli::Item& raw) {
  if (clean(raw)) {
    print(raw);
  } else {
    print(cleaned(raw));
  }
}

void Lines::print(const devcli::Item& item) {
  if (item.Class == cls::tool) {
    if (item.Tool) tool(*item.Tool);
    emit();
    return;
  }
  flush();
  const std::string& c = item.Class;
  if (c == cls::agent) {
    block(item.Chat ? "Agent (chat)" : "Agent", cls::agent);
    text(item.Text);
  } else if (c == cls::person) {
    std::string header = item.Who + (item.Chat ? " (chat)" : item.Asked ? " asked" : "") + item.Via;
    block(header, cls::person);
    text(item.Text);
    guidance_ = item.Guidance;
  } else if (c == cls::state) {
    line(cls::state, "» " + item.Text);
  } else if (c == cls::warning) {
    line(cls::warning, "! " + item.Text);
  } else if (c == cls::workflow) {
    line(cls::workflow, "✓ " + item.Text);
  } else if (c == cls::question) {
    if (!blockHeader_.empty()) buf_ += '\n';
    blockHeader_ = "?";
    guidance_ = 0;  // a delivery after the banner no longer sits under the guidance
    buf_ += paint(cls::question, "ACTION REQUIRED · " + item.Text);
    buf_ += '\n';
  } else if (item.Guidance != 0 && item.Guidance == guidance_ &&
             base::hasPrefix(item.Text, "The guidance reached")) {
    buf_ += "  " + paint(cls::workflow, "✓ delivered") + "\n";
  } else {
    line(cls::vorn, item.Text);
  }
  emit();
}

}  // namespace vorn::devcli
