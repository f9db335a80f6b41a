/*
 * Checks how typed text is resolved against a request's options and how those options are listed.
 * Answer trims the text, then takes it as a letter, a number or an option's words; what matches
 * nothing is refused or, where free text is allowed, returned as typed. OptionList writes the
 * lettered list that a refusal repeats.
 */
#include "devcli/answer.h"

#include <gtest/gtest.h>

namespace vorn::devcli {
namespace {

TEST(Answer, AgainstOptions) {
  sdk::HumanRequest req;
  req.Options = {"Keep it", "Drop it", "Ask Ann"};
  sdk::HumanRequest free = req;
  free.AllowFreeText = true;
  sdk::HumanRequest open;
  struct Case {
    const sdk::HumanRequest* req;
    const char* typed;
    const char* want;  // nullptr: an error
    const char* err = "";
  };
  const char* refusal = "answer with one of the options: A) Keep it · B) Drop it · C) Ask Ann";
  // Options win over free text: "c" picks "Ask Ann" even where free text is allowed, while "d",
  // past the third option, is then taken literally.
  Case cases[] = {
      {&req, "b", "Drop it"},
      {&req, "B", "Drop it"},
      {&req, " 2 ", "Drop it"},
      {&req, "DROP IT", "Drop it"},
      {&req, "drop it", "Drop it"},
      {&req, "3", "Ask Ann"},
      {&req, "a", "Keep it"},
      {&req, "d", nullptr, refusal},
      {&req, "4", nullptr, refusal},
      {&req, "0", nullptr, refusal},
      {&req, "maybe", nullptr, refusal},
      {&req, "   ", nullptr, "type an answer"},
      {&free, "d", "d"},
      {&free, "c", "Ask Ann"},
      {&free, " maybe later ", "maybe later"},
      {&open, " anything ", "anything"},
      {&open, "", nullptr, "type an answer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    auto got = Answer(*c.req, c.typed);
    if (c.want) {
      ASSERT_TRUE(got.ok()) << got.error().text();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().text(), c.err);
    }
  }
}

TEST(Answer, OptionListLettersWrap) {
  sdk::HumanRequest req;
  EXPECT_EQ(OptionList(req), "");
  for (int i = 0; i < 28; i++) req.Options.push_back(std::to_string(i + 1));
  std::string list = OptionList(req);
  // The length is in bytes: each "·" takes two in UTF-8, so these 13 characters make 15.
  EXPECT_EQ(list.substr(0, 15), "A) 1 · B) 2 ·");
  EXPECT_NE(list.find("Z) 26 · A) 27 · B) 28"), std::string::npos);
  // the 27th option is still reached by its number
  EXPECT_EQ(*Answer(req, "27"), "27");
}

}  // namespace
}  // namespace vorn::devcli
