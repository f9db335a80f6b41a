#include "base/text.h"

#include <gtest/gtest.h>
#include <unicode/ubrk.h>
#include <unicode/uchar.h>

#include <cstdio>
#include <string>
#include <vector>

namespace vorn::base {
namespace {

TEST(Utf8, DecodeAcceptsOnlyStandardRanges) {
  struct Case {
    std::string in;
    char32_t rune;
    size_t size;
  } cases[] = {
      {"a", 'a', 1},
      {"\xC2\xA0", 0xA0, 2},
      {"\xE2\x82\xAC", 0x20AC, 3},
      {"\xF0\x9F\x98\x80", 0x1F600, 4},
      {"\xC0\xAF", kReplacement, 1},          // overlong
      {"\xE0\x80\xAF", kReplacement, 1},      // overlong
      {"\xED\xA0\x80", kReplacement, 1},      // surrogate
      {"\xF4\x90\x80\x80", kReplacement, 1},  // above U+10FFFF
      {"\xE2\x82", kReplacement, 1},          // short
      {"\x80", kReplacement, 1},
      {"\xEF\xBF\xBD", kReplacement, 3},  // a real U+FFFD
  };
  for (const auto& c : cases) {
    size_t n = 0;
    EXPECT_EQ(decodeRune(c.in, n), c.rune) << quote(c.in);
    EXPECT_EQ(n, c.size) << quote(c.in);
  }
  EXPECT_TRUE(partialRune("\xE2\x82"));
  EXPECT_FALSE(partialRune("\xE2\x41"));
  EXPECT_FALSE(partialRune("\xED\xA0"));  // would be a surrogate
  EXPECT_EQ(toValidUtf8("a\xFF"
                        "b"),
            "a\xEF\xBF\xBD"
            "b");
}

TEST(Text, CountPadCutInCodePoints) {
  EXPECT_EQ(runeCount("héllo€"), 6u);
  EXPECT_EQ(padRight("é", 3), "é  ");
  EXPECT_EQ(padLeft("é", 3), "  é");
  EXPECT_EQ(padRight("long", 2), "long");
  EXPECT_EQ(cut("abcdef", 4), "abc…");
  EXPECT_EQ(cut("abcd", 4), "abcd");
  EXPECT_EQ(cut("ééééé", 3), "éé…");
}

TEST(Text, QuoteLikePercentQ) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\n\t\r\a\b\f\v", "\"\\n\\t\\r\\a\\b\\f\\v\""},
      {"\x01\x7f", "\"\\x01\\x7f\""},
      {"\xff", "\"\\xff\""},
      {"é€", "\"é€\""},
      {"\u00a0", "\"\\u00a0\""},  // no-break space is not printable
      {"\u200b", "\"\\u200b\""},  // format character
      {"\U000E0001", "\"\\U000e0001\""},
      {"", "\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.out);
}

TEST(Text, TrimCaseAndFirstLine) {
  EXPECT_EQ(trimSpace(" \t\u3000x y\u00a0\n"), "x y");
  EXPECT_EQ(trimSpace("   "), "");
  EXPECT_EQ(trimSpace("a\xff"), "a\xff");
  EXPECT_EQ(toUpper("straße é"), "STRAßE É");  // simple mapping keeps ß
  EXPECT_EQ(toLower("ÀB"), "àb");
  EXPECT_TRUE(equalFold("Default_Branch", "default_branch"));
  EXPECT_FALSE(equalFold("defaultBranch", "default_branch"));
  EXPECT_TRUE(equalFold("ΣΑΣ", "σας"));
  EXPECT_EQ(firstLine("one\ntwo"), "one");
  EXPECT_EQ(firstLine("only"), "only");
}

TEST(Text, DisplayWidthInColumns) {
  struct Case {
    std::string in;
    size_t width;
  } cases[] = {
      {"", 0},
      {"abc", 3},
      {"é€…─", 4},           // narrow, and ambiguous widths count one
      {"中文", 4},           // CJK
      {"ＡＢ", 4},           // fullwidth forms
      {"안녕", 4},           // Hangul syllables
      {"\u1100\u1161", 2},   // a conjoining vowel joins its initial
      {"🚀", 2},              // emoji shown as emoji by default
      {"⌚", 2},              // emoji presentation in the BMP
      {"❤", 1},              // shown as text by default
      {"❤\uFE0F", 2},        // and as emoji with U+FE0F
      {"中\uFE0F", 2},       // a selector widens no wide character
      {"\uFE0F", 0},         // nor nothing
      {"e\u0301", 1},        // a combining mark
      {"\u20DD", 0},         // an enclosing mark
      {"a\u200Bb", 2},       // zero-width space
      {"❤\uFE0F\uFE0F", 2},  // a second selector widens nothing
      {"1\uFE0F\u20E3", 2},  // a keycap: the selector widens the digit, the keycap adds nothing
      // Grapheme clusters a terminal draws as one picture, measured in tmux; where it draws
      // a cluster narrower than other terminals (a selector it ignores), the wider counts.
      {"👨\u200D👩\u200D👧\u200D👦", 2},          // a family: pictographs joined
      {"🧑\u200D🤝\u200D🧑", 2},        // joined in the middle too
      {"👩🏽\u200D💻", 4},              // a skin tone before the joiner, drawn apart
      {"👨🏽\u200D👩🏽", 6},          // and after the joined one
      {"🏳\uFE0F\u200D🌈", 2},            // a selector before the joiner (tmux draws 1)
      {"❤\uFE0F✔\uFE0F", 4},                  // (tmux draws 2)
      {"🇺🇸", 2},                              // a flag: a pair of regional indicators
      {"🇺🇸🇬🇧", 4},                            // two flags
      {"🇺🇸🇬", 4},                             // and a letter left alone
      {"🇺\u0301🇸", 4},                        // a mark between them parts them
      {"a\u200Db", 2},                        // a joiner joins pictographs only
      {"😀\u200Da", 3},                        // and only to a pictograph
      {"👍🏽", 4},                        // a skin tone alone after its emoji
      {"\u00AD", 1},                          // the soft hyphen is drawn
      {"\t\n\x1b\x7f\u0085\u2028\u2029", 0},  // controls and separators
      {"\xFF", 1},                            // an invalid byte, drawn as U+FFFD
  };
  for (const auto& c : cases) EXPECT_EQ(displayWidth(c.in), c.width) << quote(c.in);
}

TEST(Text, ColumnPrefixNeverSplitsACharacter) {
  struct Case {
    std::string in;
    size_t limit;
    std::string prefix;
    size_t taken;
  } cases[] = {
      {"abcdef", 3, "abc", 3},
      {"ab", 5, "ab", 2},
      {"中文字", 3, "中", 2},  // the wide character that would pass the limit stays out
      {"中文字", 4, "中文", 4},
      {"ae\u0301b", 2, "ae\u0301", 2},                // the mark stays with its character
      {"a❤\uFE0Fb", 2, "a❤", 2},                      // an emoji form that does not fit is drawn as text
      {"👨\u200D👩\u200D👧b", 2, "👨\u200D👩\u200D👧", 2},  // a joined picture stays whole
      {"🇺🇸🇬🇧", 3, "🇺🇸", 2},                           // and so does a flag
      {"🚀", 1, "", 0},
      {"abc", 0, "", 0},
  };
  for (const auto& c : cases) {
    size_t taken = 99;
    size_t n = columnPrefix(c.in, c.limit, &taken);
    EXPECT_EQ(c.in.substr(0, n), c.prefix) << quote(c.in) << " " << c.limit;
    EXPECT_EQ(taken, c.taken) << quote(c.in) << " " << c.limit;
  }
}

// The table of wide characters is ICU's East_Asian_Width (Wide, Fullwidth) and
// Emoji_Presentation, which need ICU's data: this test links it, the program does not.
// On a mismatch it prints the table as this ICU gives it.
TEST(Text, WideCharactersAsICUHasThem) {
  auto wide = [](UChar32 c) {
    int ea = u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH);
    return ea == U_EA_WIDE || ea == U_EA_FULLWIDTH || u_hasBinaryProperty(c, UCHAR_EMOJI_PRESENTATION);
  };
  auto zero = [](UChar32 c) {
    switch (u_charType(c)) {
      case U_NON_SPACING_MARK:
      case U_ENCLOSING_MARK:
      case U_CONTROL_CHAR:
      case U_LINE_SEPARATOR:
      case U_PARAGRAPH_SEPARATOR:
        return true;
      case U_FORMAT_CHAR:
        return c != 0xAD;
      default:
        return false;
    }
  };
  std::string table;
  size_t differ = 0;
  for (UChar32 c = 0; c <= 0x10FFFF; c++) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    bool conjoining = (c >= 0x1160 && c <= 0x11FF) || (c >= 0xD7B0 && c <= 0xD7FF);
    int want = zero(c) || conjoining ? 0 : wide(c) ? 2 : 1;
    if (runeWidth(static_cast<char32_t>(c)) != want && differ++ < 10) ADD_FAILURE() << "U+" << std::hex << c;
    if (!wide(c) || (c > 0 && wide(c - 1))) continue;
    UChar32 last = c;
    while (last < 0x10FFFF && wide(last + 1)) last++;
    char span[40];
    std::snprintf(span, sizeof span, "{0x%04X, 0x%04X}, ", c, last);
    table += span;
  }
  EXPECT_EQ(differ, 0u) << "ICU " << U_UNICODE_VERSION << " gives the table:\n" << table;
}

// The pictographs joined by U+200D are ICU's Extended_Pictographic; on a mismatch it prints
// the table as this ICU gives it.
TEST(Text, PictographsAsICUHasThem) {
  std::string table;
  size_t differ = 0;
  auto is = [](UChar32 c) { return u_hasBinaryProperty(c, UCHAR_EXTENDED_PICTOGRAPHIC) != 0; };
  for (UChar32 c = 0; c <= 0x10FFFF; c++) {
    if (pictographic(static_cast<char32_t>(c)) != is(c) && differ++ < 10)
      ADD_FAILURE() << "U+" << std::hex << c;
    if (!is(c) || (c > 0 && is(c - 1))) continue;
    UChar32 last = c;
    while (last < 0x10FFFF && is(last + 1)) last++;
    char span[40];
    std::snprintf(span, sizeof span, "{0x%04X, 0x%04X}, ", c, last);
    table += span;
  }
  EXPECT_EQ(differ, 0u) << "ICU " << U_UNICODE_VERSION << " gives the table:\n" << table;
}

// Grapheme_Cluster_Break is ICU's; on a mismatch it names the first code points that differ.
TEST(Text, GraphemeBreaksAsICUHasThem) {
  using g = graphemeBreak;
  auto icu = [](UChar32 c) {
    switch (u_getIntPropertyValue(c, UCHAR_GRAPHEME_CLUSTER_BREAK)) {
      case U_GCB_OTHER:
        return g::other;
      case U_GCB_CR:
        return g::cr;
      case U_GCB_LF:
        return g::lf;
      case U_GCB_CONTROL:
        return g::control;
      case U_GCB_EXTEND:
        return g::extend;
      case U_GCB_ZWJ:
        return g::zwj;
      case U_GCB_REGIONAL_INDICATOR:
        return g::regional;
      case U_GCB_PREPEND:
        return g::prepend;
      case U_GCB_SPACING_MARK:
        return g::spacingMark;
      case U_GCB_L:
        return g::hangulL;
      case U_GCB_V:
        return g::hangulV;
      case U_GCB_T:
        return g::hangulT;
      case U_GCB_LV:
        return g::hangulLV;
      case U_GCB_LVT:
        return g::hangulLVT;
      default:
        ADD_FAILURE() << "U+" << std::hex << c << " has a value of an older Unicode";
        return g::other;
    }
  };
  size_t differ = 0;
  for (UChar32 c = 0; c <= 0x10FFFF; c++) {
    const g want = icu(c);
    const g got = graphemeBreakOf(static_cast<char32_t>(c));
    if (got != want && differ++ < 20) {
      ADD_FAILURE() << "U+" << std::hex << c << ": " << static_cast<int>(got) << ", ICU "
                    << static_cast<int>(want);
    }
  }
  EXPECT_EQ(differ, 0u) << "ICU " << U_UNICODE_VERSION;
}

// Each text as its clusters: the cursor steps, and a key erases, from one boundary between
// them to the next, from every position of the text.
TEST(Text, ClustersFollowTheGraphemeRules) {
  const std::vector<std::vector<std::u32string>> cases = {
      {},
      {U"a", U"b"},
      {U"a", U"👍🏽"},                // a skin tone
      {U"a", U"1\uFE0F\u20E3", U"b"},     // a keycap
      {U"a", U"❤\uFE0F"},                 // an emoji selector after a narrow character
      {U"👨🏻\u200D👩🏽", U"x"},  // tones on both sides of the joiner
      {U"👨\u200D👩\u200D👧\u200D👦", U"x"},  // a family
      {U"🏳\uFE0F\u200D🌈"},          // a selector before the joiner
      {U"a\u200D", U"😀"},                 // a joiner stays with a letter but joins it nothing
      {U"😀\u200D", U"a"},                 // and only a pictograph
      {U"e\u0301\u0302", U"x"},           // marks
      {U"a🏽"},                         // a tone extends any character
      {U"🇺🇸", U"🇬🇧", U"🇬"},               // flags, and a half left alone
      {U"🇺\u0301", U"🇸"},                 // a mark between them parts them
      {U"🏴\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F", U"a"},    // tags
      {U"\u1100\u1100\u1161\u11A8", U"가\u11A8", U"각\u11A8", U"\u1161", U"\u1100"},  // Hangul
      {U"한", U"국"},
      {U"a", U"\r\n", U"b"},  // CR LF holds together; other controls stand alone
      {U"\r", U"\r\n", U"\n"},
      {U"a", U"\t", U"\u0301", U"\n", U"\u0301"},
      {U"a", U"\u200B", U"b"},
      {U"\u0915\u093F", U"\u0915\u094D", U"\u0937"},  // a vowel sign joins; a virama's consonants not yet
      {U"\u0600a", U"b"},                             // a prepended mark joins what follows
  };
  for (const auto& clusters : cases) {
    std::u32string text;
    std::vector<size_t> bounds = {0};
    for (const auto& c : clusters) bounds.push_back((text += c).size());
    std::string utf8;
    for (char32_t c : text) appendRune(utf8, c);
    for (size_t at = 0; at <= text.size(); at++) {
      size_t before = 0, after = text.size();
      for (size_t b : bounds) {
        if (b < at) before = b;
        if (b > at && after == text.size()) after = b;
      }
      EXPECT_EQ(clusterBefore(text, at), before) << quote(utf8) << " at " << at;
      EXPECT_EQ(clusterAfter(text, at), after) << quote(utf8) << " at " << at;
    }
    EXPECT_EQ(clusterBefore(text, text.size() + 1), bounds[bounds.size() > 1 ? bounds.size() - 2 : 0]);
    EXPECT_EQ(clusterAfter(text, text.size() + 1), text.size());
  }
}

// The counter joins a code point to the one before it (adds no columns for it where it
// would alone) only inside one of ICU's grapheme clusters: texts of every kind of code
// point it joins, and of their neighbours, segmented by ICU's character break iterator.
TEST(Text, ColumnsJoinOnlyWithinAGraphemeCluster) {
  const std::vector<char32_t> parts = {U'a',    0x1F468, 0x1F469, 0x200D,  0x200C, 0xFE0F,  0x1F3FD,
                                       0x1F1FA, 0x1F1F8, 0x0301,  0x2764,  0x00A9, 0xE0067, 0x20E3,
                                       0x200B,  0x1F3F3, U' ',    0x1F308, 0x4E2D, 0x09BE};
  UErrorCode err = U_ZERO_ERROR;
  UBreakIterator* it = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &err);
  ASSERT_TRUE(U_SUCCESS(err)) << u_errorName(err);
  // Every text of four parts.
  const size_t n = parts.size();
  for (size_t k = 0; k < n * n * n * n; k++) {
    std::u32string text;
    for (size_t i = 0, m = k; i < 4; i++, m /= n) text += parts[m % n];
    std::u16string u16;
    std::vector<int32_t> at;  // where each code point begins in UTF-16
    for (char32_t c : text) {
      at.push_back(static_cast<int32_t>(u16.size()));
      if (c >= 0x10000) {
        u16 += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
        u16 += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
      } else {
        u16 += static_cast<char16_t>(c);
      }
    }
    ubrk_setText(it, reinterpret_cast<const UChar*>(u16.data()), static_cast<int32_t>(u16.size()), &err);
    ASSERT_TRUE(U_SUCCESS(err));
    columnCounter count;
    for (size_t i = 0; i < text.size(); i++) {
      int w = count.add(text[i]);
      bool joined = w < runeWidth(text[i]);
      if (joined && i > 0 && ubrk_isBoundary(it, at[i])) {
        std::string s;
        for (char32_t c : text) appendRune(s, c);
        ADD_FAILURE() << quote(s) << " at " << i;
      }
    }
  }
  ubrk_close(it);
}

}  // namespace
}  // namespace vorn::base
