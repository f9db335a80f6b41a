#include "devcli/keys.h"

#include <gtest/gtest.h>

namespace vorn::devcli {
namespace {

Key ch(char32_t c) { return Key{c, "", ""}; }
Key named(const std::string& n) { return Key{0, n, ""}; }
Key paste(const std::string& t) { return Key{0, "paste", t}; }

TEST(Keys, DecodesBytes) {
  struct Case {
    std::string in;
    std::vector<Key> keys;
    std::string rest;
  } cases[] = {
      {"\x1b[A", {named("up")}, ""},
      {"\x1bOA", {named("up")}, ""},
      {"\x1b[B\x1b[C\x1b[D\x1b[H\x1b[F",
       {named("down"), named("right"), named("left"), named("home"), named("end")},
       ""},
      {"\x1b[1;5Ax", {ch('x')}, ""},  // consumed whole, no key
      {"\x1b[3~\x1b[1~\x1b[7~\x1b[4~\x1b[8~\x1b[5~",
       {named("delete"), named("home"), named("home"), named("end"), named("end")},
       ""},
      {"\x1b[13;2u", {named("newline")}, ""},
      {"\x1b[Z", {}, ""},
      {"\x1b", {}, "\x1b"},
      {"a\x1b", {ch('a')}, "\x1b"},
      {"\x1bx", {named("esc"), ch('x')}, ""},
      {"\x1b\x1b[A", {named("esc"), named("up")}, ""},
      {"\x1b[20", {}, "\x1b[20"},
      {"q\x1b[200~abc", {ch('q')}, "\x1b[200~abc"},
      {"\x1b[200~a\r\nb\x1b[201~z", {paste("a\n\nb"), ch('z')}, ""},
      {"\x1b[200~\x1b[A\x03\x1b[201~", {paste("\x1b[A\x03")}, ""},
      {"\xe2\x82", {}, "\xe2\x82"},
      {"x\xe2\x82\xac", {ch('x'), ch(U'€')}, ""},
      {"\xff", {ch(0xFFFD)}, ""},
      {"\xe2\x41", {ch(0xFFFD), ch('A')}, ""},
      {"\x7f\x08\t\n\r",
       {named("backspace"), named("backspace"), named("tab"), named("newline"), named("enter")},
       ""},
      {"\x01\x03\x04\x05\x0c\x0f\x12\x14\x15\x17\x18",
       {named("home"), named("ctrl-c"), named("ctrl-d"), named("end"), named("ctrl-l"), named("ctrl-o"),
        named("ctrl-r"), named("ctrl-t"), named("ctrl-u"), named("ctrl-w"), named("ctrl-x")},
       ""},
      {std::string("\x00\x02\x06\x07\x0b\x0e\x10\x11\x13\x16\x19\x1a\x1c\x1d\x1e\x1f", 16), {}, ""},
  };
  for (const auto& c : cases) {
    auto r = Keys(c.in);
    EXPECT_EQ(r.keys, c.keys) << ::testing::PrintToString(c.in);
    EXPECT_EQ(r.rest, c.rest) << ::testing::PrintToString(c.in);
  }
}

TEST(keyStream, JoinsReadsAndDecidesOnTime) {
  keyStream s;
  // A paste and a UTF-8 character split across reads.
  EXPECT_TRUE(s.feed("\x1b[200~ab").empty());
  EXPECT_EQ(s.wait(), keyStream::kPasteQuiet);
  EXPECT_EQ(s.feed("c\x1b[2"), std::vector<Key>{});
  EXPECT_EQ(s.feed("01~d\xe2"), (std::vector<Key>{paste("abc"), ch('d')}));
  EXPECT_EQ(s.wait(), std::nullopt);
  EXPECT_EQ(s.feed("\x82\xac"), std::vector<Key>{ch(U'€')});

  // A lone ESC waits 50 ms to become Esc; an arrow's bytes arriving first make the arrow.
  EXPECT_TRUE(s.feed("\x1b").empty());
  EXPECT_EQ(s.wait(), keyStream::kEscWait);
  EXPECT_EQ(s.expire(), std::vector<Key>{named("esc")});
  EXPECT_EQ(s.wait(), std::nullopt);
  EXPECT_TRUE(s.feed("\x1b").empty());
  EXPECT_EQ(s.feed("[A"), std::vector<Key>{named("up")});

  // A paste whose end never comes ends after the quiet time; the keys after it work.
  EXPECT_TRUE(s.feed("\x1b[200~lost").empty());
  EXPECT_EQ(s.expire(), std::vector<Key>{paste("lost")});
  EXPECT_EQ(s.feed("\x04"), std::vector<Key>{named("ctrl-d")});
}

TEST(keyStream, CapsAPasteAtOneMebibyte) {
  keyStream s;
  std::string body(keyStream::kPasteCap + 10, 'x');
  std::vector<Key> keys = s.feed("\x1b[200~");
  for (size_t i = 0; i < body.size(); i += 4096) {
    auto more = s.feed(std::string_view(body).substr(i, 4096));
    keys.insert(keys.end(), more.begin(), more.end());
  }
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].Name, "paste");
  EXPECT_EQ(keys[0].Text.size(), keyStream::kPasteCap);
  // The rest of that paste is dropped up to its end marker, even a split one.
  EXPECT_TRUE(s.feed("yyy\x1b[20").empty());
  EXPECT_EQ(s.feed("1~z"), std::vector<Key>{ch('z')});
  EXPECT_EQ(s.wait(), std::nullopt);

  // Without an end marker the dropping ends after a quiet second.
  s.feed("\x1b[200~" + body);
  EXPECT_EQ(s.wait(), keyStream::kPasteQuiet);
  EXPECT_TRUE(s.expire().empty());
  EXPECT_EQ(s.feed("q"), std::vector<Key>{ch('q')});
}

}  // namespace
}  // namespace vorn::devcli
