// The YAML node tree of a document, read over libyaml's event API so that aliases stay
// nodes of their own (with their positions) instead of being folded into shared nodes.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vorn::platform {

enum class YamlKind : std::uint8_t { Document, Sequence, Mapping, Scalar, Alias };

// How a node was written: the five scalar styles, and block or flow for collections
// (and block for a document).
enum class YamlStyle : std::uint8_t { Plain, SingleQuoted, DoubleQuoted, Literal, Folded, Block, Flow };

// The deepest nesting of collections a document may have; deeper ones are refused, so
// that nothing that walks a tree can exhaust the stack.
constexpr int kYamlMaxDepth = 1000;

struct YamlNode {
  YamlKind kind = YamlKind::Scalar;
  YamlStyle style = YamlStyle::Plain;
  // 1-based, counted in characters; the position of the node's first token, its anchor
  // or tag included.
  int line = 0;
  int column = 0;
  // The shortened tag: "!!str", "!!int", ... for the core tags ("tag:yaml.org,2002:"
  // becomes "!!"), any other tag as resolved. An untagged plain scalar carries the tag of
  // its resolved type (!!null, !!bool, !!int, !!float or !!str); quoted and block
  // scalars are !!str; collections !!seq and !!map. Empty for documents and aliases.
  std::string_view tag;
  // A scalar's text (escapes resolved; it may hold NUL bytes), or an alias's anchor name.
  std::string_view value;
  // The anchor defined on this node, or empty.
  std::string_view anchor;
  // An alias's target: the latest node defined with that anchor before the alias.
  const YamlNode* alias = nullptr;
  // True for an alias whose target was still open when the alias was read, that is an
  // alias to an enclosing node: following it loops.
  bool cyclic = false;
  // A document's one child, a sequence's items, a mapping's keys and values alternating.
  std::span<const YamlNode* const> children;
  // The number of nodes this node stands for with every alias expanded, itself included
  // (saturating). An alias that loops counts as one.
  std::uint64_t size = 1;
  // The number of nodes written in the file from this node down, aliases counting as one.
  std::uint64_t written = 1;
};

// The reader's failure: its message and where it happened (1-based; 0 when unknown).
struct YamlError {
  int line = 0;
  int column = 0;
  std::string problem;
};

// The nodes of one document and their texts (what the string views and spans of its
// nodes point into); owns them and frees them without recursion.
class YamlTree {
 public:
  YamlTree();
  ~YamlTree();
  YamlTree(YamlTree&&) noexcept;
  YamlTree& operator=(YamlTree&&) noexcept;

  // The document node, or nullptr when the input holds no document (nothing, or only
  // comments and blank lines).
  const YamlNode* root() const;
  // The number of nodes read.
  size_t nodeCount() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  friend base::Result<YamlTree> readYamlTree(std::string_view);
};

// Reads the first document of the input into a tree; what follows it is not read. A
// syntax error, an alias to an undefined anchor or nesting deeper than kYamlMaxDepth is
// an error with a YamlError payload, whose text reads "line L, column C: problem".
base::Result<YamlTree> readYamlTree(std::string_view bytes);

// A tag in its shortened form ("tag:yaml.org,2002:str" gives "!!str").
std::string shortTag(std::string_view tag);

}  // namespace vorn::platform
