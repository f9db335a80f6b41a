/*
 * Runs runFrame over a table of calls and compares the exit code, the error text and a trace to
 * which each step adds its name. The steps are before, login, open and the row's own function, and
 * a step that fails ends the frame. Each case runs twice, once with the word and once with the row
 * already found, and both must give the same results.
 */
#include "base/subcommand.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace vorn::base {
namespace {

// Refers to the loop's string, so what a row's function appends shows up in the trace that is
// compared.
struct Call {
  std::string& trace;
};

// The frame's steps in the order it takes them, each step's name in the trace.
TEST(Subcommand, FrameStepsAndTheirOrder) {
  // The number is how many operands the word takes. The comma operator appends to the trace first
  // and then returns 0 as the exit code.
  const Rows<Call> rows = {
      {"one", 1, [](Call& c) { return c.trace += "run ", 0; }},
      {"two", 2, [](Call& c) { return c.trace += "run ", 0; }},
  };
  struct Case {
    UsageCheck check;
    std::string word;
    size_t operands;
    bool loggedIn;
    int beforeCode;
    int openCode;
    int code;
    std::string trace;
    std::string err;
  };
  // The usage check comes first here: "one" with 2 operands returns 2 with an empty trace, even
  // before login.
  const auto B = UsageCheck::beforeLogin;
  // Here login comes first: "one" with 3 operands while logged out returns 1 with the login error,
  // and the usage text is not printed.
  const auto A = UsageCheck::afterLogin;
  const Case cases[] = {
      {B, "one", 1, true, 0, 0, 0, "before login open(row) run ", ""},
      {B, "one", 2, true, 0, 0, 2, "", "usage\n"},
      {B, "three", 1, false, 0, 0, 2, "", "usage\n"},
      {B, "one", 1, false, 0, 0, 1, "before login ", "vorn: not logged in\n"},
      {B, "two", 2, true, 2, 0, 2, "before ", ""},
      {B, "two", 2, true, 0, 1, 1, "before login open(row) ", ""},
      {A, "one", 1, true, 0, 0, 0, "before login open(row) run ", ""},
      {A, "three", 1, true, 0, 0, 2, "login open(none) ", "usage\n"},
      {A, "one", 3, false, 0, 0, 1, "login ", "vorn: not logged in\n"},
      {A, "three", 0, true, 0, 1, 1, "login open(none) ", ""},
  };
  // A family that found the word's row itself hands the frame the row: the same steps.
  for (bool byRow : {false, true}) {
    for (const auto& c : cases) {
      std::string trace;
      StringWriter err;
      // The parameter is auto so that the same call can pass either a string_view or what findRow
      // returns.
      auto frame = [&](auto wordOrRow, auto&&... steps) {
        return runFrame(Family<Call>{rows, "usage\n", c.check}, wordOrRow, c.operands, err, steps...);
      };
      auto login = [&]() -> Result<int> {
        trace += "login ";
        if (!c.loggedIn) return Error("not logged in");
        // An arbitrary value that open checks for, to show that the frame passes on login's
        // result.
        return 7;
      };
      // A Call lets the frame go on to the row's function; an int ends it with that exit code. The
      // row is null when the word is unknown.
      auto open = [&](int client, const Row<Call>* row) -> std::variant<Call, int> {
        EXPECT_EQ(client, 7);
        trace += row ? "open(row) " : "open(none) ";
        if (c.openCode) return c.openCode;
        return Call{trace};
      };
      // Takes a reference, so it needs a row that was found; "three" has none and its traces lack
      // this step.
      auto before = [&](const Row<Call>& row) {
        EXPECT_EQ(row.word, c.word);
        trace += "before ";
        return c.beforeCode;
      };
      int code = byRow ? frame(findRow(rows, c.word), login, open, before)
                       : frame(std::string_view(c.word), login, open, before);
      EXPECT_EQ(code, c.code) << c.word << " " << c.operands << " " << byRow;
      EXPECT_EQ(trace, c.trace) << c.word << " " << c.operands << " " << byRow;
      EXPECT_EQ(err.str(), c.err) << c.word << " " << c.operands << " " << byRow;
    }
  }
}

}  // namespace
}  // namespace vorn::base
