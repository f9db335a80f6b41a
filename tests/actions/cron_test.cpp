/*
 * Checks ParseCron against tables of good and bad cron lines. Each good line must yield one bit
 * set per field, where bit v stands for value v, plus two flags for a plain star in the day
 * fields; each bad line must yield an exact message. The helpers bits and span build the expected
 * sets independently of the parser.
 */
#include "actions/cron.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorn::actions {
namespace {

// bits({1, 3}) is 2 + 8 = 10. The 64-bit one matters: a plain int shifted by 59, the highest
// minute, would overflow. Values must lie in 0-63.
std::uint64_t bits(std::initializer_list<int> vs) {
  std::uint64_t b = 0;
  for (int v : vs) b |= std::uint64_t{1} << v;
  return b;
}

// Both ends are included: span(1, 5) sets bits 1 to 5, which is Monday to Friday.
std::uint64_t span(int lo, int hi, int step = 1) {
  std::uint64_t b = 0;
  for (int v = lo; v <= hi; v += step) b |= std::uint64_t{1} << v;
  return b;
}

TEST(ParseCron, Sets) {
  struct ccase {
    std::string line;
    Cron want;
  };
  const std::vector<ccase> cases = {
      {"* * * * *",
       {span(0, 59), span(0, 23), span(1, 31), span(1, 12), bits({0, 1, 2, 3, 4, 5, 6}), true, true}},
      {"0 0 1 1 7", {bits({0}), bits({0}), bits({1}), bits({1}), bits({0}), false, false}},
      {"  5\t\t4  3 2 1 ", {bits({5}), bits({4}), bits({3}), bits({2}), bits({1}), false, false}},
      {"*/15 0-23/6 1,15 JAN-Mar mon-FRI",
       {bits({0, 15, 30, 45}), bits({0, 6, 12, 18}), bits({1, 15}), bits({1, 2, 3}), span(1, 5), false,
        false}},
      {"5/20 3/10 30/1 dec sun,sat",
       {bits({5, 25, 45}), bits({3, 13, 23}), bits({30}), bits({12}), bits({0, 6}), false, false}},
      {"0 0 * * */2", {bits({0}), bits({0}), span(1, 31), span(1, 12), bits({0, 2, 4, 6}), true, false}},
      {"0 0 */1 * 5-7", {bits({0}), bits({0}), span(1, 31), span(1, 12), bits({0, 5, 6}), false, false}},
      {"+1 0 1 1 0/9223372036854775807",
       {bits({1}), bits({0}), bits({1}), bits({1}), bits({0}), false, false}},
      {"59 23 31 12 6", {bits({59}), bits({23}), bits({31}), bits({12}), bits({6}), false, false}},
  };
  for (const auto& c : cases) {
    auto r = ParseCron(c.line);
    // Stops the test on a failed parse, because the checks below read the result through r.
    ASSERT_TRUE(r.ok()) << c.line << ": " << r.error().text();
    EXPECT_EQ(r->minute, c.want.minute) << c.line;
    EXPECT_EQ(r->hour, c.want.hour) << c.line;
    EXPECT_EQ(r->dom, c.want.dom) << c.line;
    EXPECT_EQ(r->month, c.want.month) << c.line;
    EXPECT_EQ(r->dow, c.want.dow) << c.line;
    EXPECT_EQ(r->domStar, c.want.domStar) << c.line;
    EXPECT_EQ(r->dowStar, c.want.dowStar) << c.line;
  }
}

TEST(ParseCron, Errors) {
  struct ecase {
    std::string line;
    std::string error;
  };
  const std::vector<ecase> cases = {
      {"* * * *", "cron must have 5 fields (minute hour day month weekday), not 4"},
      {"* * * * * *", "cron must have 5 fields (minute hour day month weekday), not 6"},
      {"", "cron must have 5 fields (minute hour day month weekday), not 0"},
      {"61 * * * *", "cron minute field \"61\": 61 is out of range 0-59"},
      {"0 24 * * *", "cron hour field \"24\": 24 is out of range 0-23"},
      {"0 0 0 * *", "cron day of month field \"0\": 0 is out of range 1-31"},
      {"0 0 * 13 *", "cron month field \"13\": 13 is out of range 1-12"},
      {"0 0 * * 8", "cron day of week field \"8\": 8 is out of range 0-7"},
      {"0 0 * * 1,", "cron day of week field \"1,\": \"\" isn't a number"},
      {"0,,5 0 * * *", "cron minute field \"0,,5\": \"\" isn't a number"},
      {",0 0 * * *", "cron minute field \",0\": \"\" isn't a number"},
      {"x 0 * * *", "cron minute field \"x\": \"x\" isn't a number"},
      {"0 0 * jan-x *", "cron month field \"jan-x\": \"x\" isn't a number"},
      {"0 0 * * fri-mon", "cron day of week field \"fri-mon\": range fri-mon is backwards"},
      {"30-10 0 * * *", "cron minute field \"30-10\": range 30-10 is backwards"},
      {"*/0 * * * *", "cron minute field \"*/0\": bad step \"0\""},
      {"*/-1 * * * *", "cron minute field \"*/-1\": bad step \"-1\""},
      {"*/ * * * *", "cron minute field \"*/\": bad step \"\""},
      {"*/1/2 * * * *", "cron minute field \"*/1/2\": bad step \"1/2\""},
      {"1-2-3 * * * *", "cron minute field \"1-2-3\": \"2-3\" isn't a number"},
      {"-5 * * * *", "cron minute field \"-5\": \"\" isn't a number"},
      {"*-5 * * * *", "cron minute field \"*-5\": \"*\" isn't a number"},
      {"0 0 * * sunday", "cron day of week field \"sunday\": \"sunday\" isn't a number"},
      {"99999999999999999999 * * * *",
       "cron minute field \"99999999999999999999\": \"99999999999999999999\" isn't a number"},
  };
  for (const auto& c : cases) {
    auto r = ParseCron(c.line);
    ASSERT_FALSE(r.ok()) << c.line;
    EXPECT_EQ(r.error().text(), c.error) << c.line;
  }
}

}  // namespace
}  // namespace vorn::actions
