// Whatever the bytes, the expression parser, templates and conditions return a tree or
// an error placed inside the text, never crash, and agree with each other.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "actions/condition.h"
#include "actions/expr_error.h"
#include "actions/expr_parser.h"
#include "actions/template.h"
#include "actions/untrusted.h"

namespace {

using namespace vorn::actions;

void checkError(const vorn::base::Error& err, std::size_t size) {
  const ExprError* e = err.as<ExprError>();
  if (!e || e->Pos > size || e->Msg.empty()) std::abort();
}

// Children are stored before their parents, and the root is the last node.
void checkTree(const Tree& t) {
  if (t.empty() || t.root() != t.size() - 1) std::abort();
  for (NodeId id = 0; id < t.size(); id++) {
    auto below = [&](NodeId c) {
      if (c >= id) std::abort();
    };
    const node& n = t.at(id);
    if (auto* p = std::get_if<propNode>(&n)) below(p->obj);
    if (auto* s = std::get_if<starNode>(&n)) below(s->obj);
    if (auto* i = std::get_if<indexNode>(&n)) below(i->obj), below(i->key);
    if (auto* c = std::get_if<callNode>(&n)) {
      for (NodeId a : c->args) below(a);
    }
    if (auto* x = std::get_if<notNode>(&n)) below(x->x);
    if (auto* b = std::get_if<binNode>(&n)) below(b->l), below(b->r);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto e = ParseExpr(text);
  if (e.ok()) {
    checkTree(e->root);
  } else {
    checkError(e.error(), size);
  }

  auto segs = parseTemplate(text);
  if (segs.ok()) {
    for (const auto& s : *segs) {
      if (s.expr) {
        checkTree(s.expr->root);
      } else if (s.text.empty()) {
        std::abort();
      }
    }
  } else {
    checkError(segs.error(), size);
  }
  if (CheckTemplate(text).text() != segs.error().text()) std::abort();

  auto c = ParseCondition(text);
  if (!c.ok()) checkError(c.error(), size);
  if (!segs.ok() && !UntrustedInputs(text).empty()) std::abort();
  return 0;
}
