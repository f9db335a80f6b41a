/*
 * Works as a small terminal: it takes the bytes a console writes and keeps the text they would
 * leave on the screen, with the lines that scrolled off above it. write splits the bytes into
 * characters, control characters and escape sequences, and hands them to put, lineFeed and
 * sequence, which move one shared cursor over the rows of buffer_. Rows count from the start of
 * the history, and top_ is the first one still on the screen. lines reads everything back as plain
 * text.
 */
#include "session/screen.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "base/text.h"

namespace vorn::testing {

// Makes the rows up to this one if they do not exist yet. Growing buffer_ can move the rows, so
// take the reference after any line feed, as put does.
std::vector<std::string>& screenText::rowAt(int row) {
  if (static_cast<int>(buffer_.size()) <= row) buffer_.resize(static_cast<size_t>(row) + 1);
  return buffer_[static_cast<size_t>(row)];
}

void screenText::lineFeed() {
  ++row_;
  // Scrolling moves top_ and leaves the old rows as history: with 24 rows and top_ 0, going from
  // row 23 to row 24 makes top_ 1. The column is left alone.
  if (row_ >= top_ + rows_) top_ = row_ - rows_ + 1;
  rowAt(row_);
}

void screenText::put(std::string cell, int width) {
  if (width == 0) {
    // Joins the cell before it.
    auto& line = rowAt(row_);
    // After a character in the last column the cursor still stands on it; otherwise it stands one
    // past the cell to join.
    const int at = wrapPending_ ? col_ : col_ - 1;
    if (at >= 0 && at < static_cast<int>(line.size())) line[static_cast<size_t>(at)] += cell;
    return;
  }
  if (wrapPending_ && autowrap_) {
    col_ = 0;
    lineFeed();
  }
  wrapPending_ = false;
  // A wide character is not split: at column 79 of 80 a width of 2 goes to the next line, or back
  // to column 78 when wrapping is off.
  if (col_ + width > cols_) {
    if (autowrap_) {
      col_ = 0;
      lineFeed();
    } else {
      col_ = cols_ - width;
    }
  }
  auto& line = rowAt(row_);
  if (static_cast<int>(line.size()) < col_ + width) line.resize(static_cast<size_t>(col_ + width), " ");
  line[static_cast<size_t>(col_)] = std::move(cell);
  // The other columns of a wide character hold empty strings, so cell indexes stay equal to
  // columns and lines adds no extra text.
  for (int i = 1; i < width; ++i) line[static_cast<size_t>(col_ + i)] = "";
  col_ += width;
  // A full line does not wrap until another character comes, so a line exactly as wide as the
  // screen followed by a newline leaves no blank row.
  if (col_ >= cols_) {
    col_ = cols_ - 1;
    wrapPending_ = true;
  }
}

void screenText::sequence(char final, std::string_view params) {
  const bool privateMode = !params.empty() && params.front() == '?';
  if (privateMode) params.remove_prefix(1);
  std::vector<int> n;
  std::string cur;
  for (char c : params) {
    if (c == ';') {
      n.push_back(cur.empty() ? 0 : std::atoi(cur.c_str()));
      cur.clear();
    } else {
      cur += c;
    }
  }
  n.push_back(cur.empty() ? 0 : std::atoi(cur.c_str()));
  // A missing or zero count means one. n has at least one entry, from the push_back above, so n[0]
  // can be read.
  const int first = n.empty() || n[0] == 0 ? 1 : n[0];
  if (privateMode) {
    if (n[0] == 7 && final == 'l') autowrap_ = false;
    if (n[0] == 7 && final == 'h') autowrap_ = true;
    return;
  }
  wrapPending_ = false;
  switch (final) {
    case 'A':
      // Stops at top_: rows that have scrolled away can no longer be reached by the cursor.
      row_ = std::max(top_, row_ - first);
      break;
    case 'B':
      row_ = std::min(top_ + rows_ - 1, row_ + first);
      rowAt(row_);
      break;
    case 'C':
      col_ = std::min(cols_ - 1, col_ + first);
      break;
    case 'D':
      col_ = std::max(0, col_ - first);
      break;
    case 'G':
      col_ = std::clamp(first - 1, 0, cols_ - 1);
      break;
    case 'H': {
      const int r = n.size() > 0 && n[0] > 0 ? n[0] : 1;
      const int c = n.size() > 1 && n[1] > 0 ? n[1] : 1;
      // Positions count from 1 within the screen, so "5;10" is row top_ + 4 and column 9.
      row_ = top_ + std::min(r, rows_) - 1;
      col_ = std::clamp(c - 1, 0, cols_ - 1);
      rowAt(row_);
      break;
    }
    case 'J': {
      if (n[0] != 0) break;  // the console erases only below the cursor
      auto& line = rowAt(row_);
      if (static_cast<int>(line.size()) > col_) line.resize(static_cast<size_t>(col_));
      buffer_.resize(static_cast<size_t>(row_) + 1);
      break;
    }
    case 'K': {
      if (n[0] != 0) break;
      auto& line = rowAt(row_);
      if (static_cast<int>(line.size()) > col_) line.resize(static_cast<size_t>(col_));
      break;
    }
    default:
      break;  // colours and the rest draw nothing
  }
}

void screenText::write(std::string_view bytes) {
  // Bytes left unfinished by the last call go in front, so a sequence or character may be split
  // between writes. Each break below leaves i at the start of such a piece, to be kept for the
  // next call.
  std::string data = std::exchange(pending_, "") + std::string(bytes);
  size_t i = 0;
  while (i < data.size()) {
    const char c = data[i];
    if (c == '\x1b') {
      if (i + 1 >= data.size()) break;
      const char kind = data[i + 1];
      if (kind == '[') {
        size_t j = i + 2;
        while (j < data.size() && (static_cast<unsigned char>(data[j]) < 0x40 || data[j] > 0x7e)) ++j;
        if (j >= data.size()) break;
        sequence(data[j], std::string_view(data).substr(i + 2, j - i - 2));
        i = j + 1;
      } else if (kind == ']') {
        size_t j = i + 2;
        while (j < data.size() && data[j] != '\a' &&
               !(data[j] == '\x1b' && j + 1 < data.size() && data[j + 1] == '\\'))
          ++j;
        if (j >= data.size()) break;
        // The string ends in one byte, BEL, or in two, ESC and a backslash; its content draws
        // nothing.
        i = j + (data[j] == '\a' ? 1 : 2);
      } else {
        i += 2;
      }
      continue;
    }
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) {
      if (c == '\r') {
        col_ = 0;
        wrapPending_ = false;
      } else if (c == '\n') {
        wrapPending_ = false;
        lineFeed();
      } else if (c == '\b') {
        wrapPending_ = false;
        col_ = std::max(0, col_ - 1);
      } else if (c == '\t') {
        // Moves to the next multiple of 8, from column 3 to 8 and from 8 to 16, without writing
        // cells.
        col_ = std::min(cols_ - 1, (col_ / 8 + 1) * 8);
      }
      ++i;
      continue;
    }
    const size_t len = u < 0x80 ? 1 : u < 0xe0 ? 2 : u < 0xf0 ? 3 : 4;
    if (i + len > data.size()) break;
    size_t size = 0;
    const char32_t r = base::decodeRune(std::string_view(data).substr(i, len), size);
    // i must move on in each round, or the loop would not end.
    if (size == 0) size = 1;
    put(data.substr(i, size), base::runeWidth(r));
    i += size;
  }
  pending_ = data.substr(i);
}

// Trailing spaces and the empty rows at the end are dropped, so blanks that cannot be seen make no
// difference; empty rows between others stay.
std::vector<std::string> screenText::lines() const {
  std::vector<std::string> out;
  for (const auto& line : buffer_) {
    std::string s;
    for (const auto& cell : line) s += cell;
    while (!s.empty() && s.back() == ' ') s.pop_back();
    out.push_back(std::move(s));
  }
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

}  // namespace vorn::testing
