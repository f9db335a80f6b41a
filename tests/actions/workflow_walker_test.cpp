/*
 * Runs the parser's reading helpers one at a time on small YAML texts, without Parse around them.
 * A Walk reads the text into a tree, finds the value of the key `v` and holds a parser of its own.
 * A test calls a helper on that node with a path of its choice, then compares the value returned
 * and the problems the parser has collected up to then.
 */
#include <gtest/gtest.h>

#include "actions/workflow_parser.h"
#include "platform/yaml_tree.h"

namespace vorn::actions {
namespace {

// The value node of the key "v" of a one-document file, with a parser to read it.
struct Walk {
  // Holds the nodes that v and top point to, so the Walk must outlive each pointer taken from it.
  platform::YamlTree tree;
  parser p{"w.yml"};
  const Node* v = nullptr;
  const Node* top = nullptr;

  explicit Walk(std::string_view yaml) {
    auto t = platform::readYamlTree(yaml);
    EXPECT_TRUE(t.ok()) << t.error().text();
    tree = std::move(*t);
    // Taken after the move, so the pointers lead into the tree the Walk keeps. The root's first
    // child is the document's top node.
    top = tree.root()->children[0];
    // The children of a mapping alternate between key and value, hence the step of 2 and the value
    // at i + 1.
    for (size_t i = 0; i + 1 < top->children.size(); i += 2)
      if (top->children[i]->value == "v") v = top->children[i + 1];
  }
  // The problems recorded so far, in the order found.
  std::string problems() const {
    std::string s;
    for (const auto& e : p.errs) s += (s.empty() ? "" : "\n") + e.text();
    return s;
  }
};

TEST(WorkflowWalker, StrList) {
  // An item that isn't a string leaves empty text in its place, so the items after it keep their
  // index.
  struct Case {
    std::string in;
    TextList want;
    std::string problems;
  } cases[] = {
      {"v:", {}, ""},
      {"v: a", {"a"}, ""},
      // a single scalar is taken as written, without the template check
      {"v: ${{ nope", {"${{ nope"}, ""},
      {"v: ['${{ nope }}', b]",
       {"${{ nope }}", "b"},
       "w.yml:1:5: v[0]: invalid expression: unknown context \"nope\" at position 4"},
      {"v: [a, ~, 1, true]", {"a", "", "1", "true"}, ""},
      {"v: [a, [b]]", {"a", ""}, "w.yml:1:8: v[1]: must be a string"},
      {"v: {a: b}", {}, "w.yml:1:4: v: must be a string or a list of strings"},
      {"x: &l [p, q]\nv: *l", {"p", "q"}, ""},
  };
  for (const auto& c : cases) {
    Walk w(c.in);
    EXPECT_EQ(w.p.strList(w.v, "v"), c.want) << c.in;
    EXPECT_EQ(w.problems(), c.problems) << c.in;
  }
}

TEST(WorkflowWalker, Filters) {
  Walk w("v: ['!main', '!', '+x', 'a+', 'b[]', 'releases/**']");
  // Bad patterns are reported but stay in the list returned. A lone `!` has nothing left after its
  // mark and counts as empty; `a+` is fine because the + follows a character.
  EXPECT_EQ(w.p.filters(w.v, "on.push.branches"), (TextList{"!main", "!", "+x", "a+", "b[]", "releases/**"}));
  // each bad pattern is a problem at the list
  EXPECT_EQ(w.problems(),
            "w.yml:1:4: on.push.branches: empty filter pattern\n"
            "w.yml:1:4: on.push.branches: invalid filter pattern \"+x\": + must follow a character\n"
            "w.yml:1:4: on.push.branches: invalid filter pattern \"b[]\": unclosed [");
  Walk single("v: '?x'");
  EXPECT_EQ(single.p.filters(single.v, "p"), TextList{"?x"});
  EXPECT_EQ(single.problems(), "w.yml:1:4: p: invalid filter pattern \"?x\": ? must follow a character");
}

TEST(WorkflowWalker, ScalarStrCond) {
  Walk w("v: {a: b}");
  EXPECT_EQ(w.p.scalar(w.v, "v"), "");
  EXPECT_EQ(w.problems(), "w.yml:1:4: v: must be a string");

  Walk c("v: github.ref == 'main' && success()\nx: foo(\n");
  EXPECT_EQ(c.p.cond(c.v, "if"), "github.ref == 'main' && success()");
  EXPECT_EQ(c.problems(), "");
  // The children are key v, its value, key x and its value, so index 3 is the text `foo(`.
  const Node* bad = c.top->children[3];
  EXPECT_EQ(c.p.cond(bad, "if"), "foo(");
  ASSERT_EQ(c.p.errs.size(), 1u);
  EXPECT_EQ(c.p.errs[0].Msg.rfind("invalid condition: ", 0), 0u) << c.p.errs[0].Msg;

  Walk s("v: \"a\\0b ${{ github.sha }}\"");
  // The length is given because a plain C string would end at the zero byte: 4 bytes up to the
  // space and 17 for the template make 21.
  EXPECT_EQ(s.p.str(s.v, "v"), std::string("a\0b ${{ github.sha }}", 21));
  EXPECT_EQ(s.problems(), "");
}

TEST(WorkflowWalker, Boolish) {
  struct Case {
    std::string in, problems;
  } cases[] = {
      {"v: true", ""},
      {"v: false", ""},
      {"v: ${{ inputs.x }}", ""},
      {"v:", "w.yml:1:3: v: must be true, false or an expression"},
      {"v: True", "w.yml:1:4: v: must be true, false or an expression"},
      {"v: yes", "w.yml:1:4: v: must be true, false or an expression"},
      // it contains "${{", so only the text check speaks
      {"v: ${{ nope }}", "w.yml:1:4: v: invalid expression: unknown context \"nope\" at position 4"},
      {"v: [true]", "w.yml:1:4: v: must be a string\nw.yml:1:4: v: must be true, false or an expression"},
  };
  for (const auto& c : cases) {
    Walk w(c.in);
    w.p.boolish(w.v, "v");
    EXPECT_EQ(w.problems(), c.problems) << c.in;
  }
}

TEST(WorkflowWalker, Positive) {
  // Text that passes comes back as written. A hexadecimal number needs a `p` exponent, so 0x1p4 is
  // good and 0x10 is not. `inf` counts as positive, yet 1e400, too large for a double, is refused.
  const char* good[] = {"1",       "0.5",     "+3",     "1e3",       ".5",
                        "5.",      "0x1p4",   "0X1P-2", "0x1.8p1",   "0x_1p0",
                        "0x1_0p0", "0x1p1_0", "inf",    "+Infinity", "${{ inputs.t }}"};
  for (const char* in : good) {
    Walk w(std::string("v: '") + in + "'");
    EXPECT_EQ(w.p.positive(w.v, "v"), in);
    EXPECT_EQ(w.problems(), "") << in;
  }
  // underscores belong to hexadecimal numbers only
  const char* bad[] = {"0",       "-1",     "0.0",    "-inf", "nan", "NaN",  "+nan", "1_000",
                       "1e",      "e3",     ".",      "0x10", "0x1", "0xp1", "0x1p", "1e400",
                       "0x__1p0", "0x1_p0", "0x1p_1", "abc",  "",    "1 ",   "0b1",  "1.2.3"};
  for (const char* in : bad) {
    // The quotes hand over the text unchanged: without them `1 ` would lose its space and an empty
    // one would be a null.
    Walk w(std::string("v: '") + in + "'");
    w.p.positive(w.v, "v");
    EXPECT_EQ(w.problems(), "w.yml:1:4: v: must be a positive number or an expression") << in;
  }
}

TEST(WorkflowWalker, ReadNumber) {
  struct Case {
    std::string in;
    // 0x1_0p0 is hexadecimal 10, so 16, and -0x.8p1 is -0.5 * 2 = -1. 1e-400 is too small for a
    // double; it gives 0 and still counts as read.
    double want;
  } cases[] = {{"12", 12}, {"-2.5e1", -25}, {"0x1p4", 16}, {"0x1_0p0", 16}, {"1e-400", 0}, {"-0x.8p1", -1}};
  for (const auto& c : cases) {
    // No case expects this start value, so a result that wasn't stored would show.
    double v = -99;
    EXPECT_TRUE(readNumber(c.in, v)) << c.in;
    EXPECT_EQ(v, c.want) << c.in;
  }
}

TEST(WorkflowWalker, StrMap) {
  Walk none("v:");
  // No value gives no map, while a value of the wrong kind gives an empty map and a problem.
  EXPECT_FALSE(none.p.strMap(none.v, "env").has_value());
  Walk list("v: [a]");
  auto m = list.p.strMap(list.v, "env");
  ASSERT_TRUE(m.has_value());
  EXPECT_TRUE(m->empty());
  EXPECT_EQ(list.problems(), "w.yml:1:4: env: must be a mapping");
  Walk dup("v: {a: 1, b: [x], a: 2}");
  EXPECT_EQ(*dup.p.strMap(dup.v, "env"), (TextMap{{"a", "1"}, {"b", ""}}));
  EXPECT_EQ(dup.problems(), "w.yml:1:14: env.b: must be a string\nw.yml:1:19: env.a: duplicate key");
}

TEST(WorkflowWalker, MappingAndExclusive) {
  Walk w("v:\n  branches: [a]\n  other: 1\n  branches-ignore: [b]\n");
  TextList branches, ignore;
  // Calls the reader listed under each key it finds, with the path joined to that key, and reports
  // keys that have no reader.
  w.p.mapping(
      w.v, "on.push",
      {{"branches", [&](const std::string& p, const Node*, const Node* v) { branches = w.p.strList(v, p); }},
       {"branches-ignore",
        [&](const std::string& p, const Node*, const Node* v) { ignore = w.p.strList(v, p); }}});
  // A separate look at the same node after both lists were read; the problem lies at the
  // branches-ignore key, 4:3.
  w.p.exclusive(w.v, "on.push", "branches", "branches-ignore");
  EXPECT_EQ(branches, TextList{"a"});
  EXPECT_EQ(ignore, TextList{"b"});
  EXPECT_EQ(w.problems(),
            "w.yml:3:3: on.push: unsupported key \"other\"\n"
            "w.yml:4:3: on.push: branches and branches-ignore can't be used together");
}

TEST(WorkflowWalker, KeysAndPaths) {
  // The space after `*k` is needed, as the colon could otherwise be read as part of the alias
  // name.
  Walk w("a: &k x\nv: {*k : 1, x: 2, x: 3, '': 4}\n");
  const Node* x = key(w.v, "x");
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->column, 13);  // the first scalar key; the alias is no match
  EXPECT_NE(key(w.v, ""), nullptr);
  EXPECT_EQ(key(w.v, "X"), nullptr);
  EXPECT_EQ(key(w.top->children[1], "x"), nullptr);  // not a mapping

  EXPECT_EQ(join("", "on"), "on");
  EXPECT_EQ(join("on", "push"), "on.push");
  EXPECT_EQ(join("on.push", ""), "on.push.");

  std::vector<std::string> seen;
  // The callback runs for the first x and for the empty key; the alias key and the second x are
  // reported and passed over.
  w.p.entries(w.v, "m", [&](const std::string& p, const Node*, const Node*) { seen.push_back(p); });
  EXPECT_EQ(seen, (std::vector<std::string>{"m.x", "m."}));
  EXPECT_EQ(w.problems(), "w.yml:2:5: m: keys must be strings\nw.yml:2:19: m.x: duplicate key");
}

// The block readers take their path from the caller, so the same code reports under jobs.deploy as
// well as at the top level.
TEST(WorkflowWalker, BlocksAtJobLevel) {
  Walk c("v: {cancel-in-progress: true}");
  c.p.concurrency(c.v, "jobs.deploy.concurrency");
  EXPECT_EQ(c.problems(), "w.yml:1:4: jobs.deploy.concurrency: group is required");
  Walk p("v: {admin: write}");
  auto perms = p.p.permissions(p.v, "jobs.deploy.permissions");
  // The unknown scope is reported and left out of the map.
  EXPECT_TRUE(perms.Scopes->empty());
  EXPECT_EQ(p.problems(), "w.yml:1:5: jobs.deploy.permissions.admin: unknown permission scope \"admin\"");
  Walk d("v: {run: {shell: sh, x: 1}}");
  auto [shell, dir] = d.p.defaults(d.v, "jobs.deploy.defaults");
  EXPECT_EQ(shell, "sh");
  EXPECT_EQ(dir, "");
  EXPECT_EQ(d.problems(), "w.yml:1:22: jobs.deploy.defaults.run: unsupported key \"x\"");
}

}  // namespace
}  // namespace vorn::actions

namespace vorn::actions {
namespace {

TEST(WorkflowWalker, DecodeSharesTheWalkBudget) {
  Walk w("a: &a [1, 2, 3]\nv: [*a, *a]\n");
  // Set low so that one decode of v fits and a second doesn't: the first takes 6 and leaves 4. The
  // count belongs to the parser and not to a single decode, so it isn't refilled in between.
  w.p.budget.left = 10;
  auto first = w.p.decode(w.v);
  ASSERT_TRUE(first.ok()) << first.error().text();
  EXPECT_EQ(first->list.size(), 2u);
  EXPECT_FALSE(w.p.exhausted);
  // the second decode needs 6 more nodes than the file holds, and only 4 are left
  EXPECT_FALSE(w.p.decode(w.v).ok());
  EXPECT_TRUE(w.p.exhausted);
  // once spent, the walk reads nothing more
  EXPECT_EQ(w.p.strList(w.v, "v"), TextList{});
}

}  // namespace
}  // namespace vorn::actions
