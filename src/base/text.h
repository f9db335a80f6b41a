// Text helpers in code points: UTF-8 decoding, counting, padding and cutting, quoting as
// %q does, Unicode trimming and simple case mapping.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::base {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes the code point at s[0..]: sets size to the bytes taken (1 for an invalid byte,
// which decodes as U+FFFD). Valid means the standard UTF-8 acceptance ranges: no
// overlong forms, no surrogates, nothing above U+10FFFF. s must not be empty.
char32_t decodeRune(std::string_view s, size_t& size);
// Whether s is the valid beginning of a multi-byte sequence that lacks its last bytes.
bool partialRune(std::string_view s);
// Appends the UTF-8 form of c (U+FFFD for a surrogate or a value past U+10FFFF).
void appendRune(std::string& out, char32_t c);
bool validUtf8(std::string_view s);
// s with every invalid byte replaced by U+FFFD.
std::string toValidUtf8(std::string_view s);

// The number of code points (an invalid byte counts as one).
size_t runeCount(std::string_view s);
// s padded with blanks on the right (padRight) or left (padLeft) to width code points.
std::string padRight(std::string_view s, size_t width);
std::string padLeft(std::string_view s, size_t width);
// s when it has at most n code points, else its first n-1 code points and "…".
std::string cut(std::string_view s, size_t n);

// The columns c takes on a terminal: 0 for controls, combining and enclosing marks, format
// characters (the zero-width joiner, the variation selectors' kin, U+200B) and the
// conjoining vowels and final consonants of Hangul; 2 for East Asian Wide and Fullwidth
// characters and those drawn as emoji by default; 1 otherwise.
int runeWidth(char32_t c);
// Whether c is Extended_Pictographic: an emoji, or a character that may be drawn as one.
bool pictographic(char32_t c);

// Counts the columns of a text code point by code point, by its grapheme clusters where a
// terminal draws one as one picture: a pictograph joined to the one before it by U+200D
// (a family, a profession) adds nothing, nor does the second regional indicator of a flag.
// Elsewhere a code point adds its runeWidth, except that U+FE0F (emoji presentation) makes
// a one-column character two columns wide, and so adds one. Where terminals differ (a
// selector some ignore, a skin tone some draw apart) it counts the wider, so that a text
// never takes more columns than counted.
class columnCounter {
 public:
  // The columns c adds after the code points counted so far.
  int add(char32_t c);

 private:
  int last_ = 0;             // the columns the code point before added
  bool pictograph_ = false;  // the cluster so far is a pictograph and its extenders
  bool joining_ = false;     // and a zero-width joiner after them
  bool regional_ = false;    // a flag's first regional indicator is the code point before
};

// The Grapheme_Cluster_Break property of c as Unicode 15.0 gives it; Extended_Pictographic
// is pictographic().
enum class graphemeBreak : std::uint8_t {
  other,
  cr,
  lf,
  control,
  extend,  // marks, selectors, skin tones, the keycap, tags, the non-joiner
  zwj,
  regional,
  prepend,
  spacingMark,
  hangulL,  // Hangul's leading, vowel and trailing jamo, its LV and LVT syllables
  hangulV,
  hangulT,
  hangulLV,
  hangulLVT,
};
graphemeBreak graphemeBreakOf(char32_t c);

// The extended grapheme clusters of s, for moving over them: a character with its marks,
// selectors and skin tone, pictographs joined by U+200D, a flag's pair of regional
// indicators, a Hangul syllable's jamo, CR LF; any other control or line end stands alone.
// Consonants joined across a virama are not one cluster, as Unicode 15.0 has it. Where the
// cluster that ends at or before at begins, and where the one that holds at ends (at when
// it is s's end).
size_t clusterBefore(std::u32string_view s, size_t at);
size_t clusterAfter(std::u32string_view s, size_t at);

// The columns s takes, counted by columnCounter; an invalid byte takes one.
size_t displayWidth(std::string_view s);
// The bytes of the longest beginning of s that takes at most limit columns, the zero-width
// code points right after it included (a mark stays with its character, a joined picture
// and a flag stay whole); taken, when given, gets its columns. A wide character that would
// go past the limit is left out whole, never cut in half.
size_t columnPrefix(std::string_view s, size_t limit, size_t* taken = nullptr);

// Unicode properties (ICU).
bool isPrint(char32_t c);  // letters, marks, numbers, punctuation, symbols, ASCII space
bool isSpace(char32_t c);  // Unicode white space
char32_t toUpperRune(char32_t c);
char32_t toLowerRune(char32_t c);
char32_t foldRune(char32_t c);

// s in double quotes with Go-style backslash escapes (as %q prints it).
std::string quote(std::string_view s);
// c in single quotes with the same escapes (as %q prints an integer).
std::string quoteRune(char32_t c);
// s without leading and trailing Unicode white space.
std::string_view trimSpace(std::string_view s);
// Per code point simple case mapping.
std::string toUpper(std::string_view s);
std::string toLower(std::string_view s);
// Equal under simple Unicode case folding.
bool equalFold(std::string_view a, std::string_view b);
// The text before the first line feed, or the whole text.
std::string_view firstLine(std::string_view s);

bool hasPrefix(std::string_view s, std::string_view prefix);
bool hasSuffix(std::string_view s, std::string_view suffix);

// The parts with sep between them.
std::string join(const std::vector<std::string>& parts, std::string_view sep);
// A word from the server with every "_" shown as a blank.
std::string spaced(std::string_view word);
// The first 7 characters of a commit (all of a shorter one).
std::string_view shortSHA(std::string_view sha);

}  // namespace vorn::base
