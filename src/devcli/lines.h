// The transcript printer: writes a session's items as a conversation, in blocks headed by
// the speaker with the speaker's text indented and wrapped, the system's notices under
// "Vorn", and the agent's tool calls folded into one summary line per stretch (tests and
// builds get lines of their own, failures always show). Used from one task.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/io.h"
#include "base/sanitize.h"
#include "devcli/adapt.h"

namespace vorn::devcli {

// Tool calls summed up as they come ("Inspected 2 files · Searched \"TODO\""): the same
// line however many wait, at the cost of one call each.
class toolTally {
 public:
  static constexpr size_t kKinds = 9;  // the kinds the summary tells apart
  void add(const Tool& t);
  void clear() { *this = toolTally(); }
  std::string text() const;

 private:
  std::array<int, kKinds> count_{};
  std::array<std::unordered_set<std::string>, kKinds> targets_;
  std::array<std::string, kKinds> first_;  // the first target of the kind
};

class Lines {
 public:
  // Set by the caller.
  base::Writer* out = nullptr;
  bool verbose = false;         // every tool call on lines of its own
  base::Paint style = nullptr;  // absent when colour is off
  int width = 0;                // columns to wrap to; 0 wraps nothing
  bool quiet = false;           // routine tool calls are neither shown nor summed up

  // Prints one item. Anything but a tool call first flushes the pending calls.
  void Item(const devcli::Item& item);
  // Prints the pending tool calls as one summary line (unless quiet) and empties them.
  void Flush();

  // The tool calls started since the last summary, and their summary line.
  const std::vector<Tool>& pending() const { return pending_; }
  std::string pendingSummary() const { return tally_.text(); }

 private:
  void print(const devcli::Item& item);  // an item whose texts are clean
  void pend(const Tool& t) {
    pending_.push_back(t);
    tally_.add(t);
  }
  void block(std::string_view header, std::string_view cls);
  void line(std::string_view cls, std::string_view text);
  void text(std::string_view t);
  void tool(const Tool& t);
  void flush();
  std::string resultText(const Tool& t) const;
  std::string paint(std::string_view cls, std::string_view text) const;
  void emit();

  std::string blockHeader_;
  std::vector<Tool> pending_;
  toolTally tally_;                // of pending_
  std::set<std::string> running_;  // ids of tests and builds under way
  std::int64_t guidance_ = 0;      // the guidance printed last in the current block
  std::string buf_;                // one call's output, written at once
};

// One line that sums the calls up ("Inspected 2 files · Searched \"TODO\""), "" for none.
std::string Summary(const std::vector<Tool>& calls);

// A tool's duration as the transcript shows it: 999ms, 3.2s, 1m30s, 1h0m0s.
std::string roundDuration(std::chrono::milliseconds d);

}  // namespace vorn::devcli
