/*
 * Checks how a typed work reference is read, how stored values are turned into text, and which
 * side of the `work` command answers a subcommand. The first three tests call the helpers
 * directly; the last two go through runCli and compare exit codes, output and, where a server is
 * used, the number of requests.
 */
#include "cli/work.h"

#include <gtest/gtest.h>

#include "support/fake_server.h"
#include "support/harness.h"

namespace vorn::cli {
namespace {

using testing::FakeServer;
using testing::runCli;

// The text is what was typed, less one leading "#" and in upper case, and it is filled in even
// when the reference is refused. A refusal shows as no number and no key. Keys fail on a leading
// zero, on ten digits and on a prefix that starts with a digit. A number one above INT64_MAX gives
// none instead of wrapping round.
TEST(WorkRef, ParsesNumbersKeysAndNothingElse) {
  struct Case {
    std::string typed;
    std::string text;
    std::optional<std::int64_t> number;
    bool key;
  };
  const Case cases[] = {
      {"#vorn-76", "VORN-76", std::nullopt, true},
      {"VORN-76", "VORN-76", std::nullopt, true},
      {"#", "", std::nullopt, false},
      {"vorn76", "VORN76", std::nullopt, false},
      {"VORN-076", "VORN-076", std::nullopt, false},
      {"VORN-1234567890", "VORN-1234567890", std::nullopt, false},
      {"+7", "+7", 7, false},
      {"-3", "-3", -3, false},
      {"007", "007", 7, false},
      {"#76", "76", 76, false},
      {"##76", "#76", std::nullopt, false},
      {"+-3", "+-3", std::nullopt, false},
      {"9223372036854775807", "9223372036854775807", INT64_MAX, false},
      {"9223372036854775808", "9223372036854775808", std::nullopt, false},
      {"1_000", "1_000", std::nullopt, false},
      {"0x10", "0X10", std::nullopt, false},
      // U+017F LATIN SMALL LETTER LONG S upper-cases to an ASCII S.
      {"\xc5\xbfx-1", "SX-1", std::nullopt, true},
      {"A_B9-5", "A_B9-5", std::nullopt, true},
      {"9A-5", "9A-5", std::nullopt, false},
  };
  for (const auto& c : cases) {
    auto r = parseWorkRef(c.typed);
    EXPECT_EQ(r.text, c.text) << c.typed;
    EXPECT_EQ(r.number, c.number) << c.typed;
    EXPECT_EQ(r.isKey, c.key) << c.typed;
  }
}

// Waiting for a human counts as going on, a failed or completed session does not, so 2 is chosen
// although 3 comes after it. With none left the result is null, which callers must check.
TEST(WorkRef, TheNewestSessionGoingOnAndReferenceText) {
  std::vector<sdk::workSessionRef> ss = {
      {1, "a", "running"}, {2, "b", "waiting_for_human"}, {3, "c", "failed"}};
  ASSERT_NE(newestGoingOn(ss), nullptr);
  EXPECT_EQ(newestGoingOn(ss)->ID, 2);
  EXPECT_EQ(newestGoingOn({{4, "d", "completed"}}), nullptr);
  EXPECT_EQ(workRef("VORN-76", 76), "VORN-76 (#76)");
  EXPECT_EQ(workRef("", 76), "#76");
}

// valueText turns to an exponent for 1000000 and for 0.00001, but keeps 123456 and 0.0001 plain.
// refValueText writes 1000000 in full, as a reference needs. A null and a missing field both read
// "<nil>".
TEST(WorkRef, ValueForm) {
  workItem w;
  ASSERT_FALSE(base::jsonDecode(
      R"({"data":{"a":1000000,"b":123456,"c":0.0001,"d":0.00001,"e":"text","f":true,"g":2.5,"h":null}})", w));
  const std::pair<const char*, const char*> cases[] = {{"a", "1e+06"}, {"b", "123456"}, {"c", "0.0001"},
                                                       {"d", "1e-05"}, {"e", "text"},   {"f", "true"},
                                                       {"g", "2.5"},   {"h", "<nil>"},  {"missing", "<nil>"}};
  for (const auto& [k, want] : cases) EXPECT_EQ(valueText(w.data[k]), want) << k;
  EXPECT_EQ(refValueText(w.data["a"]), "1000000");
  EXPECT_EQ(refValueText(w.data["g"]), "2.5");
}

TEST(WorkCommand, Dispatch) {
  FakeServer srv;
  auto none = runCli({"work"});
  EXPECT_EQ(none.code, 2);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, workUsage());

  // The tracker never reads standard input: the text given here is left alone.
  srv.on("GET", "/api/v1/orgs/acme/work").json(200, "[]");
  auto list = runCli({"work", "list", "acme"}, "ignored", srv.env());
  EXPECT_EQ(list.code, 0);
  EXPECT_EQ(list.err, "");
  EXPECT_EQ(srv.count(), 1u);

  // The agent side answers show; its refusal here is the server's.
  auto show = runCli({"work", "show", "acme/app", "5"}, "", srv.env());
  EXPECT_EQ(show.code, 1);
  EXPECT_EQ(show.err, "vorn: fake server: no answer for GET /api/v1/repos/acme/app/work/5 (HTTP 404)\n");
  EXPECT_EQ(srv.count(), 2u);

  auto wrongCase = runCli({"work", "List", "acme/app", "5"}, "", srv.env());
  EXPECT_EQ(wrongCase.code, 2);
  EXPECT_EQ(wrongCase.err, workUsage());
  // The count stays at 2: a subcommand in the wrong case is refused before a request is made.
  EXPECT_EQ(srv.count(), 2u);
}

// Asked for, the usage goes to standard output with code 0; a bare `work` sends the same text to
// the error stream with code 2.
TEST(WorkCommand, HelpPrintsUsage) {
  auto r = runCli({"help", "work"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, workUsage());
  EXPECT_EQ(r.out.rfind("Usage:\n", 0), 0u);
}

}  // namespace
}  // namespace vorn::cli
