// Small text shapers of the live console and the printed session views: the word wrapper,
// one line of a text, and short durations.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace vorn::devcli {

// Below this width nothing wraps.
inline constexpr int kLeastWrap = 20;

// The text with each of its lines wrapped to width characters: a line keeps its leading
// blanks on every part, words are never split, and below a width of kLeastWrap nothing
// wraps.
std::string Wrap(std::string_view text, int width);
// The same in the columns the text takes on a terminal (base::displayWidth): the live
// area's wrap.
std::string WrapColumns(std::string_view text, int width);

// The text with each tab as the typed line shows one (⇥, a column): a tab would move the
// cursor by columns the area does not count.
std::string markTabs(std::string_view text);

// The text trimmed; when it still holds a line feed, the part before it and " …".
std::string oneLine(std::string_view text);

// A whole number of seconds as hours, minutes and seconds with their unit letters, the
// leading zero units left out: 45s, 4m5s, 1h0m5s.
std::string shortDuration(std::chrono::seconds d);
// Any duration as shortDuration, rounded to the nearest second: "45s", "2m5s", "0s".
std::string durationText(std::chrono::nanoseconds d);

// The live area's cut to a limit of columns: with a limit of 2 or more, a text at least
// that wide keeps what fits in limit-2 columns and ends in "…", with a blank after it where
// a wide character left a column free, so that it takes limit-1 columns; otherwise the
// text is unchanged. For texts of one-column characters: limit-2 code points and "…".
std::string cutTo(std::string_view text, int limit);

}  // namespace vorn::devcli
