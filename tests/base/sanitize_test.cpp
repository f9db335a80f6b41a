/*
 * Sends chosen and random bytes through SafeWriter into a StringWriter and compares what comes
 * out: text, tabs, newlines and semicolon colour sequences stay, while other escape sequences,
 * control characters and direction marks go. throughWriter is the common path, one write per
 * string, so a test can put a break between any two bytes. SafeWriter holds an unfinished tail
 * from one write to the next and flush ends it, so without a flush the expected text lacks
 * whatever is still held. The last tests cover Plain, which strips colours too, and ANSI and
 * paint, which add them.
 */
#include "base/sanitize.h"

#include <gtest/gtest.h>

#include <random>

#include "base/text.h"

namespace vorn::base {
namespace {

// Returns what has reached the inner writer. With flush false a held tail, such as a final CR, is
// missing from the result.
std::string throughWriter(const std::vector<std::string>& writes, bool flush = false) {
  base::StringWriter out;
  SafeWriter w(out);
  for (const auto& s : writes) {
    EXPECT_FALSE(w.write(s));
  }
  if (flush) {
    EXPECT_FALSE(w.flush());
  }
  return out.str();
}

// A separate string, because a hex escape in a literal takes in the hex digits after it: "\x1b"
// written directly before "7a" would be read as one longer escape.
const std::string ESC = "\x1b";

// Parameters are judged by position: in 38;5;8 the 8 is a colour index and the sequence stays,
// while in 38;5;8;8 the last 8 means conceal and the whole sequence goes.
TEST(Sanitize, WriteSequences) {
  struct Case {
    const char* name;
    // Each element is one write call, so the commas show where the input is split.
    std::vector<std::string> writes;
    std::string out;
  } cases[] = {
      {"CR then LF across writes", {"a\r", "\nb"}, "a\nb"},
      {"lone CR", {"a\rb"}, "a\nb"},
      {"CRLF", {"a\r\nb\r\r\n"}, "a\nb\n\n"},
      {"colour split", {ESC + "[3", "1mx"}, ESC + "[31mx"},
      {"kept colours",
       {ESC + "[1;31m" + ESC + "[38;5;8m" + ESC + "[38;2;8;8;8m" + ESC + "[m"},
       ESC + "[1;31m" + ESC + "[38;5;8m" + ESC + "[38;2;8;8;8m" + ESC + "[m"},
      {"concealed", {ESC + "[8ma" + ESC + "[08mb" + ESC + "[1;8mc" + ESC + "[008md"}, "abcd"},
      {"colon colours", {ESC + "[38:5:1mx"}, "x"},
      {"256-colour 8 then conceal", {ESC + "[38;5;8;8mx"}, "x"},
      {"private and cursor", {ESC + "[2J" + ESC + "[?25l" + ESC + "[1 q" + "x"}, "x"},
      {"malformed CSI then BEL", {ESC + "[1\x07x"}, "x"},
      {"malformed CSI keeps next text", {ESC + "[1\nx"}, "\nx"},
      {"title by BEL", {"a" + ESC + "]0;title\x07" + "b"}, "ab"},
      {"hyperlink", {ESC + "]8;;http://x\x1b\\link" + ESC + "]8;;\x1b\\"}, "link"},
      {"ESC inside a string", {ESC + "]0;a\x1bxb\x07" + "c"}, "c"},
      {"DCS split", {ESC + "P1;2", "|data" + ESC, "\\z"}, "z"},
      {"two-byte escape", {ESC + "7a" + ESC + "(Bb"}, "ab"},
      {"ESC ESC", {ESC + ESC + "[31mx"}, ESC + "[31mx"},
      {"ESC then control", {ESC + "\nx"}, "\nx"},
      {"euro split", {"\xE2", "\x82\xAC"}, "\xE2\x82\xAC"},
      {"lone CSI byte",
       {"a\x9b"
        "b"},
       "ab"},
      {"lone latin byte", {"caf\xE9 x"}, "caf\xE9 x"},
      {"C1 as UTF-8",
       {"a\xC2\x85"
        "b"},
       "ab"},
      {"controls and DEL",
       {"a\x01\x07\x08\x7f"
        "b\tc"},
       "ab\tc"},
      {"real U+FFFD", {"\xEF\xBF\xBD"}, "\xEF\xBF\xBD"},
      {"bytes that begin nothing", {"\xC0\xAF\x80"}, "\xC0\xAF"},
      // U+202E right-to-left override and U+2066 left-to-right isolate, either side of the
      // ranges' neighbour U+206A, which stays; the override split over writes.
      {"bidirectional controls",
       {"a\xE2\x80\xAE"
        "cod.exe\xE2\x81\xA6"
        "b\xE2\x80\xAA\xE2\x81\xA9\xE2\x81\xAA"},
       "acod.exeb\xE2\x81\xAA"},
      // The direction marks U+200E, U+200F and U+061C and the separators U+2028 and U+2029
      // go too; their neighbours U+200D (which joins emoji), U+2010, U+061B, U+2027 and
      // U+202F stay.
      {"direction marks and separators",
       {"a\u200Eb\u200Fc\u061Cd\u2028e\u2029f", "\u200D\u2010\u061B\u2027\u202F"},
       "abcdef\u200D\u2010\u061B\u2027\u202F"},
      {"override split",
       {"a\xE2\x80",
        "\xAD"
        "b"},
       "ab"},
  };
  // No flush here. The stray bytes C0 AF 80 come out as C0 AF: a byte from 80 to 9F is a C1
  // control by itself and goes, one from A0 up stays.
  for (const auto& c : cases) EXPECT_EQ(throughWriter(c.writes), c.out) << c.name;
}

// Flush settles what could still have gone either way: a CR waiting for its LF becomes a newline,
// and an unfinished escape sequence is dropped.
TEST(Sanitize, FlushEndsHeldTail) {
  EXPECT_EQ(throughWriter({"line\r"}, true), "line\n");
  EXPECT_EQ(throughWriter({"a" + ESC + "[3"}, true), "a");
  // An unfinished character is judged byte by byte.
  EXPECT_EQ(throughWriter({"\xE2\x82"}, true), "\xE2");
  // E9 could begin a three-byte character, so at the end of a write it is held, and only flush
  // lets it out as a lone byte.
  EXPECT_EQ(throughWriter({"caf\xE9"}, true), "caf\xE9");
  EXPECT_EQ(throughWriter({"line\r"}, false), "line");
}

TEST(Sanitize, OverlongStringIsDiscardedAndTheNextWriteStartsClean) {
  // 4 bytes of introducer and 70000 of title, more than SafeWriter will hold. After the discard
  // the next write counts as plain text, so "more title" shows and the BEL goes as an ordinary
  // control.
  std::string osc = ESC + "]0;" + std::string(70000, 'x');
  EXPECT_EQ(throughWriter({osc, "more title",
                           "\x07"
                           "after"}),
            "more titleafter");
  // One stray introducer in a long log hides nothing after the limit: the last line shows.
  std::vector<std::string> log{ESC + "]"};
  size_t bytes = 0;
  // emplace_back returns the new element, so its size is added in the same step. The lines come to
  // 548890 bytes in all, without the introducer and the final error line.
  for (int i = 0; i < 40000; i++) bytes += log.emplace_back("step " + std::to_string(i) + " ok\n").size();
  log.push_back("ERROR: build failed\n");
  std::string shown = throughWriter(log);
  EXPECT_TRUE(shown.ends_with("step 39999 ok\nERROR: build failed\n"));
  // At most the held bytes may be lost, with 100 to spare for the write that crosses the limit; a
  // step line is no longer than 14 bytes.
  EXPECT_GT(shown.size(), bytes - SafeWriter::kMaxHeld - 100);
  // Held tails of at most the limit survive.
  std::string near = ESC + "]0;" + std::string(SafeWriter::kMaxHeld - 4, 'x');
  // The introducer's 4 bytes and the filler make exactly kMaxHeld, so the string is still held and
  // the BEL of the second write ends it.
  EXPECT_EQ(throughWriter({near, "\x07ok"}), "ok");
}

TEST(Sanitize, WriteErrorIsReturned) {
  struct Failing : base::Writer {
    base::Error write(std::string_view) override { return base::Error("disk full"); }
  } failing;
  SafeWriter w(failing);
  EXPECT_EQ(w.write("x").text(), "disk full");
  // The inner writer fails on every call, so a result without an error shows that the held ESC was
  // not reported as a failed write.
  EXPECT_FALSE(w.write(ESC));  // nothing to write yet: no error
  EXPECT_EQ(w.inner(), &failing);
}

// Bytes biased towards the interesting ones.
std::string randomBytes(std::mt19937& rng, size_t n) {
  static const std::string alphabet = "\x1b[]P;m0123456789:?\x07\\\r\n\t a\xc2\x85\x9b\xe2\x82\xac\xff\x80";
  std::string s;
  for (size_t i = 0; i < n; i++) {
    // A quarter of the bytes take any value. The rest come from the alphabet, since evenly spread
    // bytes would seldom form a sequence or a split character.
    if (rng() % 4 == 0)
      s.push_back(static_cast<char>(rng() & 0xff));
    else
      s.push_back(alphabet[rng() % alphabet.size()]);
  }
  return s;
}

// No C0 control but tab and line feed, no C1 control, ESC only in a complete
// ESC [ digits-and-semicolons m.
void expectClean(const std::string& out) {
  for (size_t i = 0; i < out.size(); i++) {
    unsigned char c = static_cast<unsigned char>(out[i]);
    if (c == 27) {
      ASSERT_LT(i + 1, out.size());
      ASSERT_EQ(out[i + 1], '[');
      size_t j = i + 2;
      while (j < out.size() && ((out[j] >= '0' && out[j] <= '9') || out[j] == ';')) j++;
      ASSERT_LT(j, out.size());
      ASSERT_EQ(out[j], 'm');
      // Leaves i on the final m; the loop's own step then moves past it.
      i = j;
      continue;
    }
    ASSERT_TRUE(c >= 32 || c == '\t' || c == '\n') << int(c);
    ASSERT_NE(c, 127);
    if (c >= 0x80) {
      size_t n;
      char32_t r = base::decodeRune(std::string_view(out).substr(i), n);
      // A size above 1 means a whole character was decoded. C2 85 gives U+0085, below A0, and
      // would fail, while C2 A0 passes.
      if (n > 1) {
        ASSERT_GE(r, 0xA0u) << "C1 control";
        i += n - 1;
      } else {
        ASSERT_GE(c, 0xA0) << "bare C1 byte";
      }
    }
  }
}

TEST(Sanitize, RandomInputIsCleanAndSplitInvariant) {
  // The fixed seed gives the same inputs on each run, so a failure can be repeated.
  std::mt19937 rng(12345);
  for (int iter = 0; iter < 400; iter++) {
    std::string in = randomBytes(rng, 1 + rng() % 64);
    std::string whole = throughWriter({in});
    expectClean(whole);
    // Both parts are non-empty, and an input of one byte has no cut. Neither side is flushed, so a
    // tail held at the end must be missing from both results alike.
    for (size_t cut = 1; cut < in.size(); cut++) {
      EXPECT_EQ(throughWriter({in.substr(0, cut), in.substr(cut)}), whole) << "cut " << cut;
    }
  }
}

TEST(Plain, RemovesColour) {
  EXPECT_EQ(Plain(ANSI(cls::agent, "word")), "word");
  // Plain takes its argument as the complete text, so the final CR becomes a newline, as after a
  // flush.
  EXPECT_EQ(Plain("text\r"), "text\n");
  EXPECT_EQ(Plain(ESC + "]0;t\x07" + "a" + ESC + "[1m"), "a");
  EXPECT_EQ(Plain("txt\xE2\x80\xAE"
                  "exe"),
            "txtexe");
  EXPECT_EQ(Plain("a\u200Fb\u2028c\u2029"), "abc");
}

TEST(Painter, Classes) {
  EXPECT_EQ(ANSI(cls::warning, "w"), ESC + "[33mw" + ESC + "[0m");
  EXPECT_EQ(ANSI(cls::question, "q"), ESC + "[1;7;33mq" + ESC + "[0m");
  // An unknown class leaves the text bare, and so does a null painter below. Empty text gets no
  // codes at all, not even the reset.
  EXPECT_EQ(ANSI("nosuch", "t"), "t");
  EXPECT_EQ(ANSI(cls::agent, ""), "");
  EXPECT_EQ(paint(nullptr, cls::agent, "t"), "t");
  EXPECT_EQ(paint(ANSI, cls::vorn, "t"), ESC + "[2mt" + ESC + "[0m");
}

}  // namespace
}  // namespace vorn::base
