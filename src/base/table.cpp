/*
 * Lays out tab-separated text in aligned columns. alignColumns splits the text into lines of cells
 * that view the input, then Formatter recurses column by column, with widths holding the columns
 * open around the lines at hand. TabWriter hands its whole buffer to alignColumns.
 */
#include "base/table.h"

#include "base/text.h"

namespace vorn::base {

namespace {

struct Cell {
  std::string_view text;
  size_t width;
};

struct Formatter {
  std::vector<std::vector<Cell>> lines;
  std::vector<size_t> widths;
  size_t padding;
  std::string out;

  void writeLines(size_t from, size_t to) {
    for (size_t i = from; i < to; i++) {
      const auto& line = lines[i];
      for (size_t j = 0; j < line.size(); j++) {
        const Cell& c = line[j];
        out.append(c.text);
        // Only cells inside a column block are padded; a line's last cell never is.
        if (j < widths.size() && widths[j] > c.width) out.append(widths[j] - c.width, ' ');
      }
      if (i + 1 < lines.size()) out.push_back('\n');
    }
  }

  // Writes lines line0 up to line1, whose first widths.size() columns are already sized. A run of
  // lines with a tab-ended cell in the next column is formatted one level deeper. With padding 2,
  // cells "a" and "ccc" make a column 5 wide.
  void format(size_t line0, size_t line1) {
    size_t column = widths.size();
    for (size_t t = line0; t < line1; t++) {
      if (column + 1 >= lines[t].size()) continue;
      writeLines(line0, t);
      line0 = t;
      size_t width = 0;
      for (; t < line1; t++) {
        if (column + 1 >= lines[t].size()) break;
        width = std::max(width, lines[t][column].width + padding);
      }
      widths.push_back(width);
      format(line0, t);
      widths.pop_back();
      // Line t is known to lack this column, so the loop's own step may pass it; a later
      // writeLines starts from it.
      line0 = t;
    }
    writeLines(line0, line1);
  }
};

}  // namespace

std::string alignColumns(std::string_view text, size_t padding) {
  Formatter f;
  f.padding = padding;
  size_t start = 0;
  for (;;) {
    size_t nl = text.find('\n', start);
    std::string_view line =
        text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    std::vector<Cell> cells;
    size_t cs = 0;
    for (;;) {
      size_t tab = line.find('\t', cs);
      std::string_view cell =
          line.substr(cs, tab == std::string_view::npos ? std::string_view::npos : tab - cs);
      cells.push_back(Cell{cell, runeCount(cell)});
      if (tab == std::string_view::npos) break;
      cs = tab + 1;
    }
    f.lines.push_back(std::move(cells));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  f.format(0, f.lines.size());
  return std::move(f.out);
}

std::string TabWriter::formatted() const { return alignColumns(buf_, padding_); }

Error TabWriter::flush() {
  std::string text = formatted();
  // Cleared before the write, so a failed write is not repeated by the next flush.
  buf_.clear();
  if (text.empty()) return {};
  return out_.write(text);
}

}  // namespace vorn::base
