// Renders expression trees as compact text for assertions in the expression tests.
#pragma once

#include <string>

#include "actions/expr_tree.h"
#include "base/format.h"

namespace vorn::actions::testing {

// (ctx github), (prop X name), (star X), (index X K), (call name A...), (not X),
// (op L R), null, true, 1.5, 'text'.
inline std::string show(const Tree& t, NodeId id) {
  const node& n = t.at(id);
  if (auto* l = std::get_if<literal>(&n)) {
    if (std::holds_alternative<std::monostate>(l->v)) return "null";
    if (auto* b = std::get_if<bool>(&l->v)) return *b ? "true" : "false";
    if (auto* d = std::get_if<double>(&l->v)) return base::formatFloat(*d);
    return "'" + std::get<std::string>(l->v) + "'";
  }
  if (auto* c = std::get_if<ctxRef>(&n)) return "(ctx " + c->name + ")";
  if (auto* p = std::get_if<propNode>(&n)) return "(prop " + show(t, p->obj) + " " + p->name + ")";
  if (auto* s = std::get_if<starNode>(&n)) return "(star " + show(t, s->obj) + ")";
  if (auto* i = std::get_if<indexNode>(&n)) return "(index " + show(t, i->obj) + " " + show(t, i->key) + ")";
  if (auto* c = std::get_if<callNode>(&n)) {
    std::string out = "(call " + c->name;
    for (NodeId a : c->args) out += " " + show(t, a);
    return out + ")";
  }
  if (auto* x = std::get_if<notNode>(&n)) return "(not " + show(t, x->x) + ")";
  auto& b = std::get<binNode>(n);
  return "(" + b.op + " " + show(t, b.l) + " " + show(t, b.r) + ")";
}

inline std::string show(const Tree& t) { return show(t, t.root()); }

}  // namespace vorn::actions::testing
