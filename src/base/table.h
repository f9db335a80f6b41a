// The aligned-column writer every table goes through: cells end at a tab, a column's
// width is its widest cell in code points plus a padding of 2, blanks pad, and a column
// block ends at a line that has no cell in that column. The text after a line's last tab
// is not part of any column. Output is written by flush().
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/io.h"

namespace vorn::base {

class TabWriter : public Writer {
 public:
  explicit TabWriter(Writer& out, size_t padding = 2) : out_(out), padding_(padding) {}
  Error write(std::string_view bytes) override {
    buf_.append(bytes);
    return {};
  }
  Writer* inner() override { return &out_; }
  // Formats everything written so far and writes it in one write.
  Error flush();
  // The formatted text of what was written so far, without writing it.
  std::string formatted() const;

 private:
  Writer& out_;
  size_t padding_;
  std::string buf_;
};

// Aligns text as TabWriter does, in one call.
std::string alignColumns(std::string_view text, size_t padding = 2);

}  // namespace vorn::base
