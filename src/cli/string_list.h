// A repeatable text flag: every use is kept, in order, as given.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/flags.h"

namespace vorn::cli {

struct stringList : base::FlagValue {
  std::vector<std::string> values;

  // Appends the value unchanged: no splitting at commas, no trimming.
  base::Error set(std::string_view text) override {
    values.emplace_back(text);
    return base::Error();
  }
  // The values joined with ",".
  std::string str() const override {
    std::string s;
    for (size_t i = 0; i < values.size(); i++) {
      if (i) s += ",";
      s += values[i];
    }
    return s;
  }
};

}  // namespace vorn::cli
