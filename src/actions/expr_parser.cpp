/*
 * Turns expression text into a flat Tree by recursive descent, with or_, and_, eq and cmp sharing
 * the loop in binary, and unary, postfix and primary below them. A parsing method starts with its
 * first token in tok_ and leaves there the first token it didn't use, so advance must run once
 * before or_. Children enter the tree before the node that refers to them. A failure is thrown as
 * exprFailure, which parseExprAt catches and returns as an error.
 */
#include "actions/expr_parser.h"

#include <initializer_list>
#include <string>
#include <utility>

#include "actions/expr_funcs.h"
#include "actions/expr_lexer.h"
#include "base/format.h"

namespace vorn::actions {

namespace {

std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string argCount(const exprFunc& f) {
  if (f.max < 0) return base::format("at least %d", f.min);
  if (f.min == f.max) return base::format("%d", f.min);
  return base::format("%d or %d", f.min, f.max);
}

class exprParser {
 public:
  exprParser(std::string_view src, std::size_t start, Tree& tree) : lex_(src, start), tree_(tree) {}

  void advance() { tok_ = lex_.next(); }
  bool is(std::string_view p) const { return tok_.kind == tokPunct && tok_.val == p; }
  void expect(std::string_view p) {
    if (!is(p)) fail(base::format("expected %q, got %s", p, describe(tok_)));
    advance();
  }
  [[noreturn]] void fail(std::string msg) const { throw exprFailure{ExprError{tok_.pos, std::move(msg)}}; }
  // The count is raised before the test, so level 50 passes and level 51 fails. The outermost or_
  // takes the first level, which leaves 49 for parentheses, arguments, indexes and "!". A throw
  // skips unnest, which doesn't matter because the parse ends there.
  void nest() {
    if (++depth_ > maxExprDepth)
      fail(base::format("the expression nests deeper than %d levels", maxExprDepth));
  }
  void unnest() { depth_--; }

  const token& current() const { return tok_; }
  std::size_t position() const { return lex_.pos; }

  NodeId or_() {
    nest();
    NodeId n = binary(&exprParser::and_, {"||"});
    unnest();
    return n;
  }

 private:
  using level = NodeId (exprParser::*)();

  NodeId and_() { return binary(&exprParser::eq, {"&&"}); }
  NodeId eq() { return binary(&exprParser::cmp, {"==", "!="}); }
  NodeId cmp() { return binary(&exprParser::unary, {"<", "<=", ">", ">="}); }

  // Reads one left-associative level: "a || b || c" first makes a || b, which then becomes the
  // left side of the next node. An operator of another level ends the loop and stays in tok_ for
  // the caller.
  NodeId binary(level next, std::initializer_list<std::string_view> ops) {
    NodeId l = (this->*next)();
    for (;;) {
      if (tok_.kind != tokPunct) return l;
      std::string_view op;
      for (auto o : ops) {
        // op takes its view from ops rather than from the token, so it still holds after advance
        // replaces tok_.
        if (tok_.val == o) op = o;
      }
      if (op.empty()) return l;
      advance();
      NodeId r = (this->*next)();
      l = tree_.add(binNode{std::string(op), l, r});
    }
  }

  // Binds tighter than the comparisons, so "!a == b" reads as (!a) == b. A run of "!" recurses
  // here, so each one has to count as a level.
  NodeId unary() {
    if (!is("!")) return postfix();
    advance();
    nest();
    NodeId x = unary();
    unnest();
    return tree_.add(notNode{x});
  }

  NodeId postfix() {
    NodeId n = primary();
    for (;;) {
      if (is(".")) {
        advance();
        if (is("*")) {
          advance();
          n = tree_.add(starNode{n});
        } else if (tok_.kind == tokIdent) {
          n = tree_.add(propNode{n, std::string(tok_.val)});
          advance();
        } else {
          fail(base::format("expected a property name after \".\", got %s", describe(tok_)));
        }
      } else if (is("[")) {
        advance();
        // "*" is tested first because primary would reject it as the start of a key.
        if (is("*")) {
          advance();
          expect("]");
          n = tree_.add(starNode{n});
        } else {
          NodeId key = or_();
          expect("]");
          n = tree_.add(indexNode{n, key});
        }
      } else {
        return n;
      }
    }
  }

  NodeId primary() {
    switch (tok_.kind) {
      case tokNumber: {
        NodeId n = tree_.add(literal{tok_.num});
        advance();
        return n;
      }
      case tokString: {
        // The text is copied before advance, since a string token's view may rest on the lexer's
        // scratch.
        NodeId n = tree_.add(literal{std::string(tok_.val)});
        advance();
        return n;
      }
      case tokIdent:
        return ident();
      default:
        break;
    }
    if (is("(")) {
      advance();
      NodeId n = or_();
      expect(")");
      return n;
    }
    fail(base::format("unexpected %s", describe(tok_)));
  }

  NodeId ident() {
    token name = tok_;
    if (name.val == "null") {
      advance();
      return tree_.add(literal{});
    }
    if (name.val == "true" || name.val == "false") {
      advance();
      return tree_.add(literal{name.val == "true"});
    }
    std::string lowered = lowerAscii(name.val);
    // The view into the text stays valid across advance; only strings use scratch.
    std::string written(name.val);
    advance();
    if (is("(")) return call(name.pos, written, std::move(lowered));
    if (!isContext(lowered)) {
      throw exprFailure{ExprError{name.pos, base::format("unknown context %q", written)}};
    }
    return tree_.add(ctxRef{std::move(lowered)});
  }

  // Runs with "(" as the current token. The name is looked up before the arguments are read, so an
  // unknown function is reported ahead of an error inside its parentheses.
  NodeId call(std::size_t namePos, const std::string& written, std::string lowered) {
    const exprFunc* f = findFunc(lowered);
    if (!f) throw exprFailure{ExprError{namePos, base::format("unknown function %q", written)}};
    advance();
    callNode c{std::move(lowered), {}};
    // A trailing comma fails, since or_ then meets ")". Text that ends early fails in expect or in
    // or_, so the loop can't run on.
    while (!is(")")) {
      if (!c.args.empty()) expect(",");
      c.args.push_back(or_());
    }
    advance();
    int n = static_cast<int>(c.args.size());
    if (n < f->min || (f->max >= 0 && n > f->max)) {
      throw exprFailure{
          ExprError{namePos, base::format("%s takes %s arguments, got %d", written, argCount(*f), n)}};
    }
    return tree_.add(std::move(c));
  }

  lexer lex_;
  token tok_;
  int depth_ = 0;
  Tree& tree_;
};

}  // namespace

base::Result<parsedAt> parseExprAt(std::string_view text, std::size_t start, bool templateMode) {
  parsedAt out;
  try {
    exprParser p(text, start, out.tree);
    p.advance();
    if (p.current().kind == tokEnd || p.current().kind == tokClose) p.fail("expected an expression");
    out.tree.setRoot(p.or_());
    const token& t = p.current();
    if (templateMode) {
      if (t.kind == tokEnd) p.fail("missing \"}}\"");
      if (t.kind != tokClose) p.fail(base::format("unexpected %s", describe(t)));
    } else if (t.kind != tokEnd) {
      p.fail(base::format("unexpected %s", describe(t)));
    }
    out.end = p.position();
  } catch (const exprFailure& f) {
    return toError(f.err);
  }
  return out;
}

base::Result<Expr> ParseExpr(std::string_view text) {
  auto r = parseExprAt(text, 0, false);
  if (!r) return r.error();
  return Expr{std::string(text), std::move(r->tree)};
}

}  // namespace vorn::actions
