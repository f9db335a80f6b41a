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

// The ranks are written by hand: each row with a reason has one of its own, 1 to the number
// of such rows, so that no two can tie and leave their order to the menu's; a row without
// one has none.
TEST(NotAvailable, EachRowWithAReasonHasARankOfItsOwn) {
  std::vector<int> ranks;
  for (const auto& row : slashRows()) {
    SCOPED_TRACE(std::string(row.word));
    if (row.unavailable.empty()) {
      EXPECT_EQ(row.unavailableRank, 0);
    } else {
      ranks.push_back(row.unavailableRank);
    }
  }
  std::sort(ranks.begin(), ranks.end());
  std::vector<int> each(ranks.size());
  for (size_t i = 0; i < each.size(); i++) each[i] = static_cast<int>(i) + 1;
  EXPECT_EQ(ranks, each);
}

}  // namespace
}  // namespace vorn::session
