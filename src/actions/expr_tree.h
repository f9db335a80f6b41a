// The tree of a parsed expression. Nodes live in one flat array owned by the Tree and
// refer to their children by index; a child is always stored before its parent. Copying,
// walking and releasing a tree therefore never recurse, however deep an operator chain
// or a property path runs.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace vorn::actions {

using NodeId = std::uint32_t;
inline constexpr NodeId noNode = UINT32_MAX;

// null, true/false, a number or a string.
struct literal {
  std::variant<std::monostate, bool, double, std::string> v;
};
// A context; name in lower case.
struct ctxRef {
  std::string name;
};
// obj "." name, the name as written.
struct propNode {
  NodeId obj = noNode;
  std::string name;
};
// obj ".*" or obj "[*]".
struct starNode {
  NodeId obj = noNode;
};
// obj "[" key "]".
struct indexNode {
  NodeId obj = noNode;
  NodeId key = noNode;
};
// A function call; name in lower case, arguments in order.
struct callNode {
  std::string name;
  std::vector<NodeId> args;
};
// "!" x.
struct notNode {
  NodeId x = noNode;
};
// l op r, op being the operator's text.
struct binNode {
  std::string op;
  NodeId l = noNode;
  NodeId r = noNode;
};

using node = std::variant<literal, ctxRef, propNode, starNode, indexNode, callNode, notNode, binNode>;

class Tree {
 public:
  // Appends a node and returns its index; its children must already be in the tree.
  NodeId add(node n) {
    nodes_.push_back(std::move(n));
    return static_cast<NodeId>(nodes_.size() - 1);
  }
  void setRoot(NodeId id) { root_ = id; }
  void reserve(std::size_t n) { nodes_.reserve(n); }

  NodeId root() const { return root_; }
  const node& at(NodeId id) const { return nodes_[id]; }
  const node& rootNode() const { return nodes_[root_]; }
  std::size_t size() const { return nodes_.size(); }
  bool empty() const { return nodes_.empty(); }

 private:
  std::vector<node> nodes_;
  NodeId root_ = noNode;
};

// A parsed expression: its text and its tree.
struct Expr {
  std::string src;
  Tree root;
};

}  // namespace vorn::actions
