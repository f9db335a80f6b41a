// A terminal's screen and its history as text, from the bytes written to it: what a person
// sees of the live console once it has drawn, whatever number of frames it took to get
// there. It knows the sequences the console writes (cursor up, down, forward, to a column
// or home, erase below and to the line's end, autowrap off and on); colours, titles and
// other sequences draw nothing here.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vorn::testing {

class screenText {
 public:
  screenText(int cols, int rows) : cols_(cols), rows_(rows) {}

  void write(std::string_view bytes);
  // Every line of the history and the screen, blanks at their ends and empty lines at the
  // end left out.
  std::vector<std::string> lines() const;

 private:
  void sequence(char final, std::string_view params);
  void put(std::string cell, int width);
  void lineFeed();
  std::vector<std::string>& rowAt(int row);
  int screenTop() const { return top_; }

  int cols_, rows_;
  // Each line a list of cells, a cell the bytes of what it shows ("" continues a wide one).
  std::vector<std::vector<std::string>> buffer_;
  int top_ = 0;  // the line of the buffer at the screen's top
  int row_ = 0, col_ = 0;
  bool wrapPending_ = false;
  bool autowrap_ = true;
  std::string pending_;  // an escape sequence or a character not yet whole
};

}  // namespace vorn::testing
