/*
 * Handles UTF-8 text one code point at a time: checking, measuring terminal columns, finding
 * cluster boundaries, quoting, trimming and changing case. The walks over byte strings rest on
 * decodeRune, which advances at least one byte even on bad input, so they come to an end. Column
 * widths start from runeWidth and are corrected by columnCounter for what came before; cluster
 * boundaries come from graphemeBreakOf and the state kept in clusterStarts. Range tables supply
 * what ICU's general category does not tell.
 */
#include "base/text.h"

#include <unicode/uchar.h>

#include <iterator>

namespace vorn::base {

// The text must not be empty, as the first byte is read unchecked. Malformed or cut-off input
// gives kReplacement with size 1; a kReplacement properly encoded in the text comes with its full
// length, so callers test both to tell a bad byte from a real character. For E2 82 AC, cp goes
// 0x2, 0x82, 0x20AC and size becomes 3.
char32_t decodeRune(std::string_view s, size_t& size) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c0 = b(0);
  size = 1;
  if (c0 < 0x80) return c0;
  size_t need;
  char32_t cp;
  // The range of the second byte, narrowed for four lead bytes: E0 and F0 would otherwise admit
  // overlong forms, ED surrogates, and F4 values above U+10FFFF. So E0 80 80 is refused although
  // its bytes have the right general shape.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    need = 1;
    cp = c0 & 0x1F;
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    need = 2;
    cp = c0 & 0x0F;
    if (c0 == 0xE0) lo = 0xA0;
    if (c0 == 0xED) hi = 0x9F;
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    need = 3;
    cp = c0 & 0x07;
    if (c0 == 0xF0) lo = 0x90;
    if (c0 == 0xF4) hi = 0x8F;
  } else {
    return kReplacement;
  }
  if (s.size() < need + 1) return kReplacement;
  for (size_t i = 1; i <= need; i++) {
    unsigned char c = b(i);
    unsigned char l = i == 1 ? lo : 0x80, h = i == 1 ? hi : 0xBF;
    if (c < l || c > h) return kReplacement;
    cp = (cp << 6) | (c & 0x3F);
  }
  size = need + 1;
  return cp;
}

// Whether the whole of s is an unfinished code point that more bytes could complete. E2 82 is one;
// E2 82 AC is already complete, and E2 28 or E0 80 can never become valid, so these give false.
// The second-byte ranges must match those of decodeRune.
bool partialRune(std::string_view s) {
  if (s.empty()) return false;
  auto c0 = static_cast<unsigned char>(s[0]);
  size_t need = (c0 >= 0xC2 && c0 <= 0xDF)   ? 1
                : (c0 >= 0xE0 && c0 <= 0xEF) ? 2
                : (c0 >= 0xF0 && c0 <= 0xF4) ? 3
                                             : 0;
  if (need == 0 || s.size() > need) return false;
  for (size_t i = 1; i < s.size(); i++) {
    auto c = static_cast<unsigned char>(s[i]);
    unsigned char lo = 0x80, hi = 0xBF;
    if (i == 1) {
      if (c0 == 0xE0) lo = 0xA0;
      if (c0 == 0xED) hi = 0x9F;
      if (c0 == 0xF0) lo = 0x90;
      if (c0 == 0xF4) hi = 0x8F;
    }
    if (c < lo || c > hi) return false;
  }
  return true;
}

void appendRune(std::string& out, char32_t c) {
  // Surrogates and values past U+10FFFF have no valid UTF-8 form, so the output stays valid
  // whatever c is.
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = kReplacement;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool validUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      i++;
      continue;
    }
    size_t n;
    // Size 1 is what tells a bad byte from a replacement character that stands in the text itself.
    if (decodeRune(s.substr(i), n) == kReplacement && n == 1) return false;
    i += n;
  }
  return true;
}

// Each bad byte is replaced on its own: a text ending in the cut-off E2 82 gains two replacement
// characters, because decodeRune refuses E2 with size 1 and then 82 by itself.
std::string toValidUtf8(std::string_view s) {
  if (validUtf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  for (size_t i = 0; i < s.size();) {
    size_t n;
    char32_t c = decodeRune(s.substr(i), n);
    if (c == kReplacement && n == 1) {
      appendRune(out, kReplacement);
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  return out;
}

// Counts code points, not terminal columns: a wide character and a combining mark are one each,
// and so is every bad byte.
size_t runeCount(std::string_view s) {
  size_t count = 0;
  for (size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      i++;
    } else {
      size_t n;
      decodeRune(s.substr(i), n);
      i += n;
    }
    count++;
  }
  return count;
}

// The width is in code points; a text already that long or longer comes back whole, never
// shortened.
std::string padRight(std::string_view s, size_t width) {
  std::string out(s);
  size_t n = runeCount(s);
  if (n < width) out.append(width - n, ' ');
  return out;
}

std::string padLeft(std::string_view s, size_t width) {
  size_t n = runeCount(s);
  std::string out;
  if (n < width) out.append(width - n, ' ');
  out.append(s);
  return out;
}

// The result has at most n code points with the ellipsis among them, so n - 1 are kept: "abcdef"
// cut to 4 is "abc…". For n of 1 the loop keeps nothing and the ellipsis stands alone.
std::string cut(std::string_view s, size_t n) {
  if (runeCount(s) <= n) return std::string(s);
  if (n == 0) return "";
  size_t i = 0;
  for (size_t k = 0; k + 1 < n && i < s.size(); k++) {
    size_t sz;
    decodeRune(s.substr(i), sz);
    i += sz;
  }
  return std::string(s.substr(0, i)) + "…";
}

namespace {

// The code points of two columns: East_Asian_Width Wide or Fullwidth, or
// Emoji_Presentation, as Unicode 15.0 gives them (ICU 72). ICU answers for those only with
// its data linked, 30 MB the program does without (the general category needs none), so
// the ranges are kept here; the text tests check them against ICU.
struct textSpan {
  // Both ends belong to the span.
  char32_t first, last;
};
constexpr textSpan kWide[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},
    {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267F, 0x267F},
    {0x2693, 0x2693},   {0x26A1, 0x26A1},   {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},
    {0x26CE, 0x26CE},   {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},   {0x2728, 0x2728},
    {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},
    {0x27B0, 0x27B0},   {0x27BF, 0x27BF},   {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},
    {0x2E80, 0x2E99},   {0x2E9B, 0x2EF3},   {0x2F00, 0x2FD5},   {0x2FF0, 0x2FFB},   {0x3000, 0x303E},
    {0x3041, 0x3096},   {0x3099, 0x30FF},   {0x3105, 0x312F},   {0x3131, 0x318E},   {0x3190, 0x31E3},
    {0x31F0, 0x321E},   {0x3220, 0x3247},   {0x3250, 0x4DBF},   {0x4E00, 0xA48C},   {0xA490, 0xA4C6},
    {0xA960, 0xA97C},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE52},
    {0xFE54, 0xFE66},   {0xFE68, 0xFE6B},   {0xFF01, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x16FE4},
    {0x16FF0, 0x16FF1}, {0x17000, 0x187F7}, {0x18800, 0x18CD5}, {0x18D00, 0x18D08}, {0x1AFF0, 0x1AFF3},
    {0x1AFF5, 0x1AFFB}, {0x1AFFD, 0x1AFFE}, {0x1B000, 0x1B122}, {0x1B132, 0x1B132}, {0x1B150, 0x1B152},
    {0x1B155, 0x1B155}, {0x1B164, 0x1B167}, {0x1B170, 0x1B2FB}, {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF},
    {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F1E6, 0x1F202}, {0x1F210, 0x1F23B}, {0x1F240, 0x1F248},
    {0x1F250, 0x1F251}, {0x1F260, 0x1F265}, {0x1F300, 0x1F320}, {0x1F32D, 0x1F335}, {0x1F337, 0x1F37C},
    {0x1F37E, 0x1F393}, {0x1F3A0, 0x1F3CA}, {0x1F3CF, 0x1F3D3}, {0x1F3E0, 0x1F3F0}, {0x1F3F4, 0x1F3F4},
    {0x1F3F8, 0x1F43E}, {0x1F440, 0x1F440}, {0x1F442, 0x1F4FC}, {0x1F4FF, 0x1F53D}, {0x1F54B, 0x1F54E},
    {0x1F550, 0x1F567}, {0x1F57A, 0x1F57A}, {0x1F595, 0x1F596}, {0x1F5A4, 0x1F5A4}, {0x1F5FB, 0x1F64F},
    {0x1F680, 0x1F6C5}, {0x1F6CC, 0x1F6CC}, {0x1F6D0, 0x1F6D2}, {0x1F6D5, 0x1F6D7}, {0x1F6DC, 0x1F6DF},
    {0x1F6EB, 0x1F6EC}, {0x1F6F4, 0x1F6FC}, {0x1F7E0, 0x1F7EB}, {0x1F7F0, 0x1F7F0}, {0x1F90C, 0x1F93A},
    {0x1F93C, 0x1F945}, {0x1F947, 0x1F9FF}, {0x1FA70, 0x1FA7C}, {0x1FA80, 0x1FA88}, {0x1FA90, 0x1FABD},
    {0x1FABF, 0x1FAC5}, {0x1FACE, 0x1FADB}, {0x1FAE0, 0x1FAE8}, {0x1FAF0, 0x1FAF8}, {0x20000, 0x2FFFD},
    {0x30000, 0x3FFFD}};

// Binary search over the half-open index range lo to hi. It finds a span only if the table is
// sorted and its spans do not overlap, so a new entry must go in its place by value.
template <size_t N>
bool in(const textSpan (&spans)[N], char32_t c) {
  size_t lo = 0, hi = N;
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (c > spans[mid].last) {
      lo = mid + 1;
    } else if (c < spans[mid].first) {
      hi = mid;
    } else {
      return true;
    }
  }
  return false;
}

bool wide(char32_t c) { return in(kWide, c); }

constexpr char32_t kEmojiPresentation = 0xFE0F;

}  // namespace

// Columns of one code point seen alone; columnCounter::add accounts for its neighbours.
int runeWidth(char32_t c) {
  if (c >= 0x20 && c < 0x7F) return 1;
  if (c < 0xA0) return 0;  // C0, DEL and C1
  if (c > 0x10FFFF) return 1;
  // Hangul's conjoining vowels and final consonants join the initial before them.
  if ((c >= 0x1160 && c <= 0x11FF) || (c >= 0xD7B0 && c <= 0xD7FF)) return 0;
  // The category is asked before the wide table because the table's ranges also cover marks:
  // U+3099 lies in the span 0x3099 to 0x30FF, yet as a non-spacing mark it takes no column.
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_CONTROL_CHAR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return 0;
    case U_FORMAT_CHAR:
      return c == 0xAD ? 1 : 0;  // the soft hyphen is drawn
    default:
      return wide(c) ? 2 : 1;
  }
}

namespace {

// Extended_Pictographic as Unicode 15.0 gives it (ICU 72), kept here for the same reason as
// the wide characters; the text tests check it against ICU.
constexpr textSpan kPictographic[] = {
    {0x00A9, 0x00A9},   {0x00AE, 0x00AE},   {0x203C, 0x203C},   {0x2049, 0x2049},   {0x2122, 0x2122},
    {0x2139, 0x2139},   {0x2194, 0x2199},   {0x21A9, 0x21AA},   {0x231A, 0x231B},   {0x2328, 0x2328},
    {0x2388, 0x2388},   {0x23CF, 0x23CF},   {0x23E9, 0x23F3},   {0x23F8, 0x23FA},   {0x24C2, 0x24C2},
    {0x25AA, 0x25AB},   {0x25B6, 0x25B6},   {0x25C0, 0x25C0},   {0x25FB, 0x25FE},   {0x2600, 0x2605},
    {0x2607, 0x2612},   {0x2614, 0x2685},   {0x2690, 0x2705},   {0x2708, 0x2712},   {0x2714, 0x2714},
    {0x2716, 0x2716},   {0x271D, 0x271D},   {0x2721, 0x2721},   {0x2728, 0x2728},   {0x2733, 0x2734},
    {0x2744, 0x2744},   {0x2747, 0x2747},   {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},
    {0x2757, 0x2757},   {0x2763, 0x2767},   {0x2795, 0x2797},   {0x27A1, 0x27A1},   {0x27B0, 0x27B0},
    {0x27BF, 0x27BF},   {0x2934, 0x2935},   {0x2B05, 0x2B07},   {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},
    {0x2B55, 0x2B55},   {0x3030, 0x3030},   {0x303D, 0x303D},   {0x3297, 0x3297},   {0x3299, 0x3299},
    {0x1F000, 0x1F0FF}, {0x1F10D, 0x1F10F}, {0x1F12F, 0x1F12F}, {0x1F16C, 0x1F171}, {0x1F17E, 0x1F17F},
    {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F1AD, 0x1F1E5}, {0x1F201, 0x1F20F}, {0x1F21A, 0x1F21A},
    {0x1F22F, 0x1F22F}, {0x1F232, 0x1F23A}, {0x1F23C, 0x1F23F}, {0x1F249, 0x1F3FA}, {0x1F400, 0x1F53D},
    {0x1F546, 0x1F64F}, {0x1F680, 0x1F6FF}, {0x1F774, 0x1F77F}, {0x1F7D5, 0x1F7FF}, {0x1F80C, 0x1F80F},
    {0x1F848, 0x1F84F}, {0x1F85A, 0x1F85F}, {0x1F888, 0x1F88F}, {0x1F8AE, 0x1F8FF}, {0x1F90C, 0x1F93A},
    {0x1F93C, 0x1F945}, {0x1F947, 0x1FAFF}, {0x1FC00, 0x1FFFD}};

constexpr char32_t kJoiner = 0x200D;

bool regionalIndicator(char32_t c) { return c >= 0x1F1E6 && c <= 0x1F1FF; }

// Code points that extend a pictograph's cluster before a joiner: marks, the selectors,
// skin tones, the non-joiner and the tags (a subset of Grapheme_Cluster_Break=Extend, so
// that nothing is joined where the standard breaks).
bool extender(char32_t c) {
  if ((c >= 0x1F3FB && c <= 0x1F3FF) || c == 0x200C || (c >= 0xE0020 && c <= 0xE007F)) return true;
  if (c < 0x300 || c > 0x10FFFF) return false;
  auto t = u_charType(static_cast<UChar32>(c));
  return t == U_NON_SPACING_MARK || t == U_ENCLOSING_MARK;
}

}  // namespace

bool pictographic(char32_t c) { return in(kPictographic, c); }

namespace {

// The rest of Grapheme_Cluster_Break that the general category does not give, as Unicode
// 15.0 has it; the text tests check it against ICU, whose own table needs its data.
// Extend beyond the marks: Other_Grapheme_Extend and the skin tones.
constexpr textSpan kExtendToo[] = {
    {0x09BE, 0x09BE},   {0x09D7, 0x09D7},   {0x0B3E, 0x0B3E},   {0x0B57, 0x0B57},   {0x0BBE, 0x0BBE},
    {0x0BD7, 0x0BD7},   {0x0CC2, 0x0CC2},   {0x0CD5, 0x0CD6},   {0x0D3E, 0x0D3E},   {0x0D57, 0x0D57},
    {0x0DCF, 0x0DCF},   {0x0DDF, 0x0DDF},   {0x1B35, 0x1B35},   {0x200C, 0x200C},   {0x302E, 0x302F},
    {0xFF9E, 0xFF9F},   {0x1133E, 0x1133E}, {0x11357, 0x11357}, {0x114B0, 0x114B0}, {0x114BD, 0x114BD},
    {0x115AF, 0x115AF}, {0x11930, 0x11930}, {0x1D165, 0x1D165}, {0x1D16E, 0x1D172}, {0x1F3FB, 0x1F3FF},
    {0xE0020, 0xE007F}};
constexpr textSpan kPrepend[] = {
    {0x0600, 0x0605},   {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},
    {0x0D4E, 0x0D4E},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x111C2, 0x111C3}, {0x1193F, 0x1193F},
    {0x11941, 0x11941}, {0x11A3A, 0x11A3A}, {0x11A84, 0x11A89}, {0x11D46, 0x11D46}, {0x11F02, 0x11F02}};
// Spacing marks that join nothing.
constexpr textSpan kSpacingApart[] = {{0x102B, 0x102C},  {0x1038, 0x1038}, {0x1062, 0x1064}, {0x1067, 0x106D},
                                      {0x1083, 0x1083},  {0x1087, 0x108C}, {0x108F, 0x108F}, {0x109A, 0x109C},
                                      {0x1A61, 0x1A61},  {0x1A63, 0x1A64}, {0xAA7B, 0xAA7B}, {0xAA7D, 0xAA7D},
                                      {0x11720, 0x11721}};
// Unassigned code points reserved as default ignorables: controls.
constexpr textSpan kIgnorableUnassigned[] = {{0x2065, 0x2065},   {0xFFF0, 0xFFF8},   {0xE0000, 0xE0000},
                                             {0xE0002, 0xE001F}, {0xE0080, 0xE00FF}, {0xE01F0, 0xE0FFF}};

}  // namespace

// The order of the tests carries the result. The joiner, the non-joiner and several prepended
// signs have the general category of format characters, so they must be caught by value or table
// before the switch would call them controls.
graphemeBreak graphemeBreakOf(char32_t c) {
  using g = graphemeBreak;
  if (c == U'\r') return g::cr;
  if (c == U'\n') return g::lf;
  if (c == kJoiner) return g::zwj;
  if (c > 0x10FFFF) return g::other;
  if (regionalIndicator(c)) return g::regional;
  if ((c >= 0x1100 && c <= 0x115F) || (c >= 0xA960 && c <= 0xA97C)) return g::hangulL;
  if ((c >= 0x1160 && c <= 0x11A7) || (c >= 0xD7B0 && c <= 0xD7C6)) return g::hangulV;
  if ((c >= 0x11A8 && c <= 0x11FF) || (c >= 0xD7CB && c <= 0xD7FB)) return g::hangulT;
  // Precomposed syllables come in groups of 28, the first of each having no final consonant:
  // U+AC00 and U+AC1C are LV, while U+AC01 to U+AC1B are LVT.
  if (c >= 0xAC00 && c <= 0xD7A3) return (c - 0xAC00) % 28 == 0 ? g::hangulLV : g::hangulLVT;
  if (in(kExtendToo, c)) return g::extend;
  if (in(kPrepend, c)) return g::prepend;
  if (c == 0x0E33 || c == 0x0EB3) return g::spacingMark;  // Thai and Lao AM: letters, yet they join
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
      return g::extend;
    case U_COMBINING_SPACING_MARK:
      return in(kSpacingApart, c) ? g::other : g::spacingMark;
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return g::control;
    case U_UNASSIGNED:
      return in(kIgnorableUnassigned, c) ? g::control : g::other;
    default:
      return g::other;
  }
}

namespace {

// Calls starts(i) for every i where a cluster of s begins, in order, until it returns false.
template <class F>
void clusterStarts(std::u32string_view s, F starts) {
  using g = graphemeBreak;
  // Nothing joins on either side of these, apart from the pair CR LF, which the first test of
  // joins lets through.
  auto apart = [](g k) { return k == g::cr || k == g::lf || k == g::control; };
  g prev = g::control;
  bool pictograph = false;   // the text so far ends in a pictograph and its extenders
  bool joining = false;      // and a joiner after them
  bool oddRegional = false;  // it ends in a flag's first half
  for (size_t i = 0; i < s.size(); i++) {
    const char32_t c = s[i];
    const g k = graphemeBreakOf(c);
    const bool hangul =
        (prev == g::hangulL &&
         (k == g::hangulL || k == g::hangulV || k == g::hangulLV || k == g::hangulLVT)) ||
        ((prev == g::hangulLV || prev == g::hangulV) && (k == g::hangulV || k == g::hangulT)) ||
        ((prev == g::hangulLVT || prev == g::hangulT) && k == g::hangulT);
    // Decides from the previous class and the three flags, which still describe the text before c;
    // they are updated only afterwards. In U+1F468 U+200D U+1F469 the joiner attaches to the first
    // pictograph and sets joining, so the second attaches too and only index 0 is a start.
    const bool joins =
        i > 0 && ((prev == g::cr && k == g::lf) ||
                  (!apart(prev) && !apart(k) &&
                   (hangul || k == g::extend || k == g::zwj || k == g::spacingMark || prev == g::prepend ||
                    (joining && pictographic(c)) || (oddRegional && k == g::regional))));
    // Must come before the update of pictograph, since it asks whether a pictograph stood before
    // this joiner.
    joining = pictograph && k == g::zwj;
    pictograph = pictographic(c) || (pictograph && k == g::extend);
    // Flips along a run of regional indicators so that they pair off: four in a row have starts at
    // 0 and 2, giving two flags rather than one cluster.
    oddRegional = k == g::regional && !oddRegional;
    prev = k;
    if (!joins && !starts(i)) return;
  }
}

}  // namespace

// The start of the last cluster that begins before at, so a position inside a cluster gives that
// cluster's own start, and 0 or an empty text gives 0. The scan runs from the beginning because
// whether a code point joins can depend on a long run before it.
size_t clusterBefore(std::u32string_view s, size_t at) {
  at = std::min(at, s.size());
  size_t last = 0;
  clusterStarts(s, [&](size_t i) {
    if (i >= at) return false;
    last = i;
    return true;
  });
  return last;
}

// The first cluster start past at, or the text's end when there is none. For "e", U+0301, "x",
// position 0 leads to 2, and clusterBefore leads from 2 back to 0.
size_t clusterAfter(std::u32string_view s, size_t at) {
  size_t next = s.size();
  clusterStarts(s, [&](size_t i) {
    if (i <= at) return true;
    next = i;
    return false;
  });
  // A position beyond the text gives the text's size.
  return std::max(std::min(at, s.size()), std::min(next, s.size()));
}

// Returns the columns c adds to what was counted before it, so the code points of a text must be
// passed in order to one counter. A pictograph, a joiner and a second pictograph add 2, 0 and 0:
// the joined sequence is counted as one drawn sign.
int columnCounter::add(char32_t c) {
  const bool joined = joining_ && pictographic(c);
  // A joiner reaches only the code point right after it, so the flag is read into joined and then
  // dropped.
  joining_ = false;
  int w;
  if (c == kJoiner) {
    joining_ = pictograph_;
    pictograph_ = false;
    w = 0;
  } else if (joined) {
    pictograph_ = true;
    w = 0;
  } else if (regionalIndicator(c)) {
    // The first half of a flag takes both columns and the second none; a third indicator in a row
    // opens a new flag, giving 2, 0, 2.
    w = regional_ ? 0 : 2;
    regional_ = !regional_;
    pictograph_ = false;
    last_ = w;
    return w;
  } else if (c == kEmojiPresentation) {
    // The selector turns a one-column sign into a two-column one: U+2764 adds 1 and the selector 1
    // more. After a sign already two columns wide it adds nothing. pictograph_ is left alone, so a
    // joiner after the selector still joins.
    w = last_ == 1 ? 1 : 0;
    regional_ = false;
    last_ = 0;  // a second selector widens nothing
    return w;
  } else if (extender(c)) {
    // pictograph_ keeps its value here, so a pictograph followed by a mark or skin tone can still
    // be joined to the next one.
    w = runeWidth(c);
  } else {
    w = runeWidth(c);
    pictograph_ = pictographic(c);
  }
  regional_ = false;
  last_ = w;
  return w;
}

// Widths of pieces need not add up to the width of the whole, since a cut inside a flag or a
// joined sequence loses the counter's state.
size_t displayWidth(std::string_view s) {
  size_t cols = 0;
  columnCounter count;
  for (size_t i = 0; i < s.size();) {
    size_t n;
    char32_t c = decodeRune(s.substr(i), n);
    cols += static_cast<size_t>(count.add(c));
    i += n;
  }
  return cols;
}

// Returns the length in bytes of the longest beginning that fits in limit columns, and its columns
// in taken when that is not null. A wide character is not split: two of them with limit 3 give the
// first alone and 2 columns taken.
size_t columnPrefix(std::string_view s, size_t limit, size_t* taken) {
  size_t cols = 0, i = 0;
  columnCounter count;
  while (i < s.size()) {
    size_t n;
    char32_t c = decodeRune(s.substr(i), n);
    auto w = static_cast<size_t>(count.add(c));
    // Code points of width 0 still pass when the limit is exactly reached, so marks stay with the
    // character they follow.
    if (cols + w > limit) break;
    cols += w;
    i += n;
  }
  if (taken) *taken = cols;
  return i;
}

// The ASCII space is the one space accepted; U+00A0 and the other separators fall to the default,
// so quoteWith shows them as escapes.
bool isPrint(char32_t c) {
  if (c == ' ') return true;
  if (c < 0x20 || c == 0x7F) return false;
  if (c > 0x10FFFF) return false;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_COMBINING_SPACING_MARK:
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
    case U_CONNECTOR_PUNCTUATION:
    case U_DASH_PUNCTUATION:
    case U_START_PUNCTUATION:
    case U_END_PUNCTUATION:
    case U_INITIAL_PUNCTUATION:
    case U_FINAL_PUNCTUATION:
    case U_OTHER_PUNCTUATION:
    case U_MATH_SYMBOL:
    case U_CURRENCY_SYMBOL:
    case U_MODIFIER_SYMBOL:
    case U_OTHER_SYMBOL:
      return true;
    default:
      return false;
  }
}

bool isSpace(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
  return u_isUWhiteSpace(static_cast<UChar32>(c));
}

char32_t toUpperRune(char32_t c) { return static_cast<char32_t>(u_toupper(static_cast<UChar32>(c))); }
char32_t toLowerRune(char32_t c) { return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))); }
char32_t foldRune(char32_t c) {
  return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
}

namespace {
std::string quoteWith(std::string_view s, char q) {
  static const char hex[] = "0123456789abcdef";
  std::string out(1, q);
  for (size_t i = 0; i < s.size();) {
    size_t n;
    char32_t c = decodeRune(s.substr(i), n);
    if (c == kReplacement && n == 1) {
      unsigned char b = static_cast<unsigned char>(s[i]);
      out += "\\x";
      out.push_back(hex[b >> 4]);
      out.push_back(hex[b & 15]);
      i++;
      continue;
    }
    i += n;
    // Tested before isPrint, because the quote character and the backslash are printable and would
    // otherwise go out bare.
    if (c == static_cast<char32_t>(q) || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (isPrint(c)) {
      appendRune(out, c);
    } else {
      switch (c) {
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (c < ' ' || c == 0x7F) {
            out += "\\x";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
          } else if (c < 0x10000) {
            out += "\\u";
            for (int sh = 12; sh >= 0; sh -= 4) out.push_back(hex[(c >> sh) & 15]);
          } else {
            out += "\\U";
            for (int sh = 28; sh >= 0; sh -= 4) out.push_back(hex[(c >> sh) & 15]);
          }
      }
    }
  }
  out.push_back(q);
  return out;
}
}  // namespace

std::string quote(std::string_view s) { return quoteWith(s, '"'); }

// Encodes c first, so a surrogate or a value out of range is quoted as the replacement character.
std::string quoteRune(char32_t c) {
  std::string r;
  appendRune(r, c);
  return quoteWith(r, '\'');
}

// Returns a view into s, which must outlive it; a text of spaces alone gives an empty view.
std::string_view trimSpace(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    size_t n;
    char32_t c = decodeRune(s.substr(start), n);
    if (!isSpace(c)) break;
    start += n;
  }
  size_t end = s.size();
  while (end > start) {
    // step back to the beginning of the last code point
    size_t b = end - 1;
    while (b > start && (static_cast<unsigned char>(s[b]) & 0xC0) == 0x80 && end - b < 4) b--;
    size_t n;
    char32_t c = decodeRune(s.substr(b, end - b), n);
    // The bytes from b to the end do not form one code point, so the last byte is broken text and
    // is judged alone. For "a" followed by a stray 80, b steps back to the "a", which decodes to 1
    // byte where 2 were expected.
    if (n != end - b) {
      c = kReplacement;
      b = end - 1;
    }
    if (!isSpace(c)) break;
    end = b;
  }
  return s.substr(start, end - start);
}

namespace {
// Maps each code point to exactly one other, so "ß" stays as it is in upper case, though the
// length in bytes may change. Bad bytes are copied unchanged instead of being replaced.
template <class F>
std::string mapRunes(std::string_view s, F f) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t n;
    char32_t c = decodeRune(s.substr(i), n);
    if (c == kReplacement && n == 1) {
      out.push_back(s[i]);
    } else {
      appendRune(out, f(c));
    }
    i += n;
  }
  return out;
}
}  // namespace

std::string toUpper(std::string_view s) { return mapRunes(s, toUpperRune); }
std::string toLower(std::string_view s) { return mapRunes(s, toLowerRune); }

// Walks both texts by code point with separate positions, because equal letters may differ in
// length: the Kelvin sign U+212A takes three bytes and matches "k". Folding is one to one, so "ß"
// does not match "ss".
bool equalFold(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    size_t n, m;
    char32_t x = decodeRune(a.substr(i), n);
    char32_t y = decodeRune(b.substr(j), m);
    if (x != y && foldRune(x) != foldRune(y)) return false;
    i += n;
    j += m;
  }
  // Both must be used up together, or one text is merely the beginning of the other.
  return i == a.size() && j == b.size();
}

// A view without the line feed; a carriage return before it stays.
std::string_view firstLine(std::string_view s) {
  size_t nl = s.find('\n');
  return nl == std::string_view::npos ? s : s.substr(0, nl);
}

// substr stops at the end of s, so a text shorter than p compares unequal without a size check.
bool hasPrefix(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool hasSuffix(std::string_view s, std::string_view p) {
  // The size test must come first: with a longer p the subtraction would wrap around and substr
  // would throw.
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

// Empty parts keep their separators: "a", "" and "b" joined with "," give "a,,b".
std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

std::string spaced(std::string_view word) {
  std::string s(word);
  for (auto& c : s)
    if (c == '_') c = ' ';
  return s;
}

// A text shorter than 7 bytes comes back whole; the view is valid only as long as the argument's
// bytes are.
std::string_view shortSHA(std::string_view sha) { return sha.substr(0, 7); }

}  // namespace vorn::base
