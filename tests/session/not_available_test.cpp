// /help's "Not available now" is made from the slash rows: a row's reasons put it on their
// lines, in its rank's place, and a reason no row gives has no line.
#include <gtest/gtest.h>

#include <algorithm>

#include "session/slash.h"
#include "session/slash_work.h"

namespace vorn::session {
namespace {

TEST(NotAvailable, ARowNamesItselfOnTheLinesOfItsReasons) {
  std::vector<slashRow> rows = slashRows();
  rows.push_back(
      {.word = "ping",
       .unavailable = {{notNow::noWorkItem}, {notNow::readOnly, "/ping N"}},
       .unavailableRank = 9,
       .run = [](loopControl&, const slashCall&) -> std::optional<loopEnd> { return std::nullopt; }});
  sdk::Run run;
  run.State = "completed";
  std::vector<std::string> before = unavailable(false, &run, false, nullptr);
  ASSERT_EQ(before.size(), 4u);
  std::vector<std::string> after = before;
  // Among the ties of its rank it comes in the rows' order: after /work.
  after[0].replace(after[0].find(", guidance"), 0, " /ping N");
  after[2].replace(after[2].find("/design"), 0, "/ping ");
  EXPECT_EQ(unavailable(false, &run, false, nullptr, rows), after);
  EXPECT_EQ(after[2].substr(0, 18), "/work /ping /desig");

  // Without rows nothing is named, and no line is left with an empty list.
  EXPECT_EQ(unavailable(false, &run, false, nullptr, {}), std::vector<std::string>{});
  EXPECT_EQ(unavailable(true, &run, true, nullptr, {}), std::vector<std::string>{});
}

}  // namespace
}  // namespace vorn::session
