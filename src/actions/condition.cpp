/*
 * Parses an if condition and notes whether it calls a status function. ParseCondition trims the
 * text and chooses among three results: an empty condition, a single expression in root, or a list
 * of segments in template_. Each expression it parses then goes through hasStatusFunc to set
 * status.
 */
#include "actions/condition.h"

#include "actions/expr_funcs.h"
#include "actions/expr_parser.h"
#include "base/text.h"

namespace vorn::actions {

bool hasStatusFunc(const Tree& tree, NodeId id) {
  if (id == noNode) id = tree.root();
  // A tree without a root holds no calls.
  if (id == noNode) return false;
  std::vector<NodeId> stack{id};
  auto push = [&](NodeId n) {
    if (n != noNode) stack.push_back(n);
  };
  while (!stack.empty()) {
    NodeId n = stack.back();
    stack.pop_back();
    const node& x = tree.at(n);
    // Children are pushed last-first so that they are visited in order.
    if (auto* c = std::get_if<callNode>(&x)) {
      if (isStatusFunc(c->name)) return true;
      for (auto it = c->args.rbegin(); it != c->args.rend(); ++it) push(*it);
    } else if (auto* b = std::get_if<binNode>(&x)) {
      push(b->r);
      push(b->l);
    } else if (auto* i = std::get_if<indexNode>(&x)) {
      push(i->key);
      push(i->obj);
    } else if (auto* p = std::get_if<propNode>(&x)) {
      push(p->obj);
    } else if (auto* s = std::get_if<starNode>(&x)) {
      push(s->obj);
    } else if (auto* u = std::get_if<notNode>(&x)) {
      push(u->x);
    }
  }
  return false;
}

base::Result<Condition> ParseCondition(std::string_view text) {
  Condition c;
  c.src = std::string(text);
  std::string_view trimmed = base::trimSpace(text);
  if (trimmed.empty()) return c;
  if (trimmed.find("${{") == std::string_view::npos) {
    auto e = ParseExpr(trimmed);
    if (!e) return e.error();
    // The tree has to be examined before it is moved away.
    c.status = hasStatusFunc(e->root);
    c.root = std::move(*e);
    return c;
  }
  auto segs = parseTemplate(trimmed);
  if (!segs) return segs.error();
  // Thanks to the trimming, ${{ always() }} with blanks around it is still a single segment and
  // ends up in root like a bare always().
  if (segs->size() == 1 && (*segs)[0].expr) {
    c.root = std::move(*(*segs)[0].expr);
    c.status = hasStatusFunc(c.root->root);
    return c;
  }
  for (const auto& s : *segs) {
    if (s.expr && hasStatusFunc(s.expr->root)) c.status = true;
  }
  c.template_ = std::move(*segs);
  return c;
}

}  // namespace vorn::actions
