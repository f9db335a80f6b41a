// Whatever the bytes, the YAML tree reader, the untyped decoder and the workflow parser
// return a result or an error, never crash, leak, recurse without bound or run away on
// aliases; every problem of a workflow file carries the file name, and the problems come
// sorted by position.
#include "platform/yaml_tree.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "actions/workflow.h"
#include "platform/yaml_decode.h"

namespace {

using namespace vorn;

void checkNode(const platform::YamlNode& n) {
  if (n.line < 1 || n.column < 1) std::abort();
  if (n.kind == platform::YamlKind::Alias && !n.alias) std::abort();
  if (n.kind == platform::YamlKind::Mapping && n.children.size() % 2) std::abort();
  if (n.size < n.written && n.size != UINT64_MAX) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);

  auto tree = platform::readYamlTree(bytes);
  if (tree.ok() && tree->root()) {
    // Walk with an explicit stack: the tree may be as deep as the reader allows.
    std::vector<const platform::YamlNode*> todo{tree->root()};
    while (!todo.empty()) {
      const platform::YamlNode* n = todo.back();
      todo.pop_back();
      checkNode(*n);
      for (const auto* c : n->children) todo.push_back(c);
    }
    platform::YamlBudget budget{10'000};
    (void)platform::decodeYaml(*tree->root(), budget);
  } else if (!tree.ok() && !tree.error().as<platform::YamlError>()) {
    std::abort();
  }

  auto wf = actions::Parse("f.yml", bytes);
  if (!wf.ok()) {
    const actions::ErrorList* list = wf.error().as<actions::ErrorList>();
    if (!list || list->empty()) std::abort();
    for (size_t i = 0; i < list->size(); i++) {
      const actions::Error& e = (*list)[i];
      if (e.File != "f.yml" || e.Msg.empty()) std::abort();
      if (i > 0) {
        const actions::Error& p = (*list)[i - 1];
        if (p.Line > e.Line || (p.Line == e.Line && p.Column > e.Column)) std::abort();
      }
    }
  }
  return 0;
}
