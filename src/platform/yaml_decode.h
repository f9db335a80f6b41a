// Decoding one node of a YAML tree into an untyped value: none, a boolean, an integer, a
// floating-point number, a text, a list or a map from text to value.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/yaml_tree.h"

namespace vorn::platform {

struct YamlValue {
  enum Kind : std::uint8_t { None, Bool, Int, Float, Text, List, Map };
  Kind kind = None;
  bool b = false;
  std::int64_t i = 0;
  double f = 0;
  std::string text;
  std::vector<YamlValue> list;
  std::map<std::string, YamlValue> map;

  bool operator==(const YamlValue&) const = default;
};

// How many nodes reached through aliases may still be decoded (or otherwise visited). One allowance can be
// shared by many calls, so that a file cannot multiply its cost by decoding the same
// aliased nodes over and over.
struct YamlBudget {
  std::uint64_t left = 1'000'000;
  // Takes n from the allowance; false (and nothing taken) when it does not have n.
  bool take(std::uint64_t n) {
    if (n > left) return false;
    left -= n;
    return true;
  }
};

// Decodes the node with its aliases followed. Fails, with "line L, column C: " and the
// problem, on a value that does not fit its tag (!!int abc, a sequence tagged !!str), a
// mapping key that is not a scalar or is repeated, an alias that refers to a node that
// contains it, nesting deeper than kYamlMaxDepth, and aliases that expand to more nodes
// than the budget has left. A scalar key is taken by its text; "<<" is an ordinary key.
base::Result<YamlValue> decodeYaml(const YamlNode& node, YamlBudget& budget);
base::Result<YamlValue> decodeYaml(const YamlNode& node);

// The text read as a YAML core-schema integer or float ("0x1F", "-12", ".5", "1e3",
// ".inf", ".NaN"); false when it does not read or does not fit.
bool yamlInt(std::string_view text, std::int64_t& out);
bool yamlFloat(std::string_view text, double& out);
bool yamlBool(std::string_view text, bool& out);

}  // namespace vorn::platform
