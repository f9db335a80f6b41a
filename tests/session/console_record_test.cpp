// Every scenario of tests/session/console_record/ played on the console, its record compared
// with the one kept beside it: what the console printed and what the server received, step
// by step. A change of the console keeps every record but those its change means to alter.
// VORN_RECORD_UPDATE=1 writes the records anew; VORN_RECORD_OUT=DIR writes each record
// played into DIR as well (to compare runs).
//
// A scenario is kept only if its record came out the same over runs on one core and on all
// (console_record/racy/ holds those that did not, and why). A race rarer than those runs
// could show may still part a record now and then, so one that differs is played twice
// more: a change of what the console does differs every time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "session/scenario.h"
#include "support/harness.h"

namespace vorn::testing::scenario {
namespace {

namespace fs = std::filesystem;

fs::path recordFolder() { return fs::path(VORN_SOURCE_DIR) / "tests/session/console_record"; }

std::vector<std::string> scenarioNames() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(recordFolder(), ec))
    if (e.path().extension() == ".scenario") names.push_back(e.path().stem().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The first line where two records part, with a few before it.
std::string firstDifference(const std::string& want, const std::string& got) {
  std::istringstream a(want), b(got);
  std::string la, lb;
  std::vector<std::string> before;
  for (int n = 1;; ++n) {
    const bool ha = static_cast<bool>(std::getline(a, la)), hb = static_cast<bool>(std::getline(b, lb));
    if (!ha && !hb) return "";
    if (!ha || !hb || la != lb) {
      std::string out = "records part at line " + std::to_string(n) + ":\n";
      for (const auto& l : before) out += "  " + l + "\n";
      out += "- " + (ha ? la : "(end)") + "\n+ " + (hb ? lb : "(end)") + "\n";
      return out;
    }
    before.push_back(la);
    if (before.size() > 6) before.erase(before.begin());
  }
}

class console_record : public ::testing::TestWithParam<std::string> {};

TEST_P(console_record, KeepsItsRecord) {
  const fs::path base = recordFolder() / GetParam();
  const std::string text = testing::readFile(fs::path(base).concat(".scenario").string());
  std::string got = play(text);
  if (const char* dir = std::getenv("VORN_RECORD_OUT"); dir && *dir)
    std::ofstream(fs::path(dir) / (GetParam() + ".record"), std::ios::binary) << got;
  const fs::path recordPath = fs::path(base).concat(".record");
  if (const char* update = std::getenv("VORN_RECORD_UPDATE"); update && std::string(update) == "1") {
    std::ofstream(recordPath, std::ios::binary) << got;
    return;
  }
  ASSERT_TRUE(fs::exists(recordPath)) << recordPath << " is missing: VORN_RECORD_UPDATE=1 writes it";
  const std::string want = testing::readFile(recordPath.string());
  const std::string first = got;
  for (int again = 0; again < 2 && got != want; ++again) got = play(text);
  EXPECT_TRUE(want == got) << GetParam() << ": " << firstDifference(want, first);
}

std::string testName(const ::testing::TestParamInfo<std::string>& info) {
  std::string n = info.param;
  for (char& c : n)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
}

INSTANTIATE_TEST_SUITE_P(scenarios, console_record, ::testing::ValuesIn(scenarioNames()), testName);

}  // namespace
}  // namespace vorn::testing::scenario
