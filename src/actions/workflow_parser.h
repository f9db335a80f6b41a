// The walker of a workflow file's YAML tree: the shared readers that every key reader is
// built on (mappings, duplicate and unknown keys, aliases, key paths, scalars, lists and
// maps of text), the readers of the top level and of its defaults, permissions and
// concurrency blocks, and the patterns shared by the readers.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "actions/workflow.h"
#include "base/format.h"
#include "platform/yaml_decode.h"
#include "platform/yaml_tree.h"

namespace re2 {
class RE2;
}

namespace vorn::actions {

using Node = platform::YamlNode;

// A letter or underscore, then letters, digits, underscores and hyphens: input names,
// job ids, service names and step ids.
const re2::RE2& idPattern();
// owner/repo[/path]@ref, the form of a step's uses.
const re2::RE2& usesPattern();

// Follows aliases to the node they stand for (nullptr stays nullptr).
const Node* resolve(const Node* n);
// A scalar tagged !!null (an empty value, "~", "null").
bool isNull(const Node* n);
// The first scalar key of the (resolved) mapping whose text is k, or nullptr.
const Node* key(const Node* n, std::string_view k);
// k under path: "a.b", or k alone at the top level.
std::string join(std::string_view path, std::string_view k);
// Whether text holds a "${{" template.
bool isExpr(std::string_view text);
// Whether text reads in full as a 64-bit float: decimal with optional sign, fraction and
// exponent; "0x" hex with a required binary exponent (the only form that takes
// underscores between digits); inf, infinity (signed or not) and nan in any case. A
// magnitude too large for a double does not read.
bool readNumber(std::string_view text, double& out);

// A key handler: the key's path, the key node and the resolved value node.
using field = std::function<void(const std::string& path, const Node* key, const Node* value)>;
using fieldTable = std::initializer_list<std::pair<std::string_view, field>>;

// The nodes that aliases may add to a walk, beyond the nodes written in the file.
constexpr std::uint64_t kAliasBudget = 1'000'000;

class parser {
 public:
  explicit parser(std::string_view file) : file(file) {}

  std::string file;
  ErrorList errs;
  // job id to the job's key node, and to the nodes of its needs entries.
  std::map<std::string, const Node*> jobKeys;
  std::map<std::string, std::vector<const Node*>> needs;
  // Shared by every alias the walk follows and every value it decodes; once spent, the
  // walk stops and the file gets one problem of its own.
  platform::YamlBudget budget{kAliasBudget};
  bool exhausted = false;

  // Records one problem at n (no position when n is nullptr).
  template <class... A>
  void errorf(const Node* n, std::string_view path, std::string_view fmt, const A&... args) {
    record(n, path, base::format(fmt, args...));
  }
  void record(const Node* n, std::string_view path, std::string msg);

  // resolve, charging the nodes an alias stands for to the budget.
  const Node* follow(const Node* n);
  // Decodes a node into an untyped value within the budget.
  base::Result<platform::YamlValue> decode(const Node* n);

  // Walks a mapping's pairs in document order, calling handler with the joined path, the
  // key and the resolved value; reports non-scalar and repeated keys (the first wins).
  // False, with "must be a mapping", when n is not a mapping.
  bool entries(const Node* n, const std::string& path, const field& handler);
  // entries with a table of key handlers; other keys are "unsupported key". False when n
  // is not a mapping.
  bool mapping(const Node* n, const std::string& path, fieldTable table);
  // Reports b when the mapping has both a and b.
  void exclusive(const Node* n, const std::string& path, std::string_view a, std::string_view b);

  // The scalar readers; each records its problems at the resolved node with path and
  // still returns a value.
  std::string scalar(const Node* n, const std::string& path);
  std::string str(const Node* n, const std::string& path);
  std::string cond(const Node* n, const std::string& path);
  TextList strList(const Node* n, const std::string& path);
  TextList filters(const Node* n, const std::string& path);
  std::optional<TextMap> strMap(const Node* n, const std::string& path);
  std::string boolish(const Node* n, const std::string& path);
  std::string positive(const Node* n, const std::string& path);

  // The top level: the document's first child.
  void workflow(const Node* doc, Workflow& wf);
  // The blocks of the top level and of each job.
  std::pair<std::string, std::string> defaults(const Node* n, const std::string& path);
  actions::Permissions permissions(const Node* n, const std::string& path);
  actions::Concurrency concurrency(const Node* n, const std::string& path);

  // The readers of `on` and of `jobs`, and the check of the jobs' needs once the walk is
  // over. The readers below them join this class.
  Triggers triggers(const Node* n, const std::string& path);
  std::vector<actions::Job> jobs(const Node* n, const std::string& path);
  void checkNeeds(const Workflow& wf);
};

}  // namespace vorn::actions
