/*
 * Checks integer literals and command-line flags in Go's syntax. Three of the flag tests go
 * through parseWith, which declares the same five flags, parses with the set itself or with
 * parseFlags, and hands back values, operands, error and written text. The set's own parse stops
 * at the first operand, while parseFlags also takes flags that follow operands. The other two
 * build their own set to look at usage text.
 */
#include "base/flags.h"

#include <gtest/gtest.h>

namespace vorn::base {
namespace {

// The prefix picks the base, and a bare leading zero means octal: "017" is 8 + 7 = 15, while "09"
// fails because 9 is no octal digit. An underscore may stand between digits or after a base
// prefix, but not doubled, first or last.
TEST(ParseInt, GoSyntax) {
  struct Case {
    const char* in;
    std::int64_t value;
    const char* err;  // "" for none
  } cases[] = {
      {"42", 42, ""},
      {"-42", -42, ""},
      {"+7", 7, ""},
      {"0x1F", 31, ""},
      {"0X1f", 31, ""},
      {"0o17", 15, ""},
      {"017", 15, ""},
      {"0b101", 5, ""},
      {"0", 0, ""},
      {"1_000", 1000, ""},
      {"0x_1F", 31, ""},
      {"1__0", 0, "parse error"},
      {"_1", 0, "parse error"},
      {"1_", 0, "parse error"},
      {"09", 0, "parse error"},
      {"0x", 0, "parse error"},
      {"", 0, "parse error"},
      {"1.0", 0, "parse error"},
      {"9223372036854775807", INT64_MAX, ""},
      {"-9223372036854775808", INT64_MIN, ""},
      {"9223372036854775808", 0, "value out of range"},
      {"99999999999999999999", 0, "value out of range"},
  };
  for (const auto& c : cases) {
    auto r = parseInt(c.in);
    if (*c.err) {
      ASSERT_FALSE(r.ok()) << c.in;
      EXPECT_EQ(r.error().text(), c.err) << c.in;
    } else {
      ASSERT_TRUE(r.ok()) << c.in << ": " << r.error().text();
      EXPECT_EQ(*r, c.value) << c.in;
    }
  }
}

struct Parsed {
  Error err;
  std::string out;
  std::string s, o;
  std::int64_t n = 0;
  bool b = false;
  double f = 0;
  std::vector<std::string> rest;
  std::set<std::string> given;
};

// Each call builds a new set, so no value carries over between parses. The flag references are
// read only after parsing and copied into the result, because the set and its writer end with this
// function.
Parsed parseWith(const std::vector<std::string>& args, bool anywhere) {
  StringWriter out;
  FlagSet fs("vorn test", out);
  auto& s = fs.string("s", "", "a `name` to use");
  auto& o = fs.string("out", "x", "output");
  auto& n = fs.integer("n", 0, "count");
  auto& b = fs.boolean("b", false, "switch");
  auto& f = fs.floating("f", 0, "ratio");
  Parsed p;
  p.err = anywhere ? parseFlags(fs, args) : fs.parse(args);
  p.out = out.str();
  p.s = s;
  p.o = o;
  p.n = n;
  p.b = b;
  p.f = f;
  p.rest = fs.args();
  p.given = fs.given();
  return p;
}

// Flags are listed by name, not in order of declaration. The backquoted word in the help of -s
// replaces the type, and a default is shown only when it is not the zero value, as for -out.
const char* kListing =
    "Usage of vorn test:\n"
    "  -b\tswitch\n"
    "  -f float\n    \tratio\n"
    "  -n int\n    \tcount\n"
    "  -out string\n    \toutput (default \"x\")\n"
    "  -s name\n    \ta name to use\n";

TEST(FlagSet, Syntax) {
  // Parsing stops at "rest", so the later "-n 3" stays among the operands and n keeps 0x10, which
  // is 16.
  auto p = parseWith({"-s", "v", "--n=0x10", "-b", "--out", "y", "-f", "1.5", "rest", "-n", "3"}, false);
  ASSERT_FALSE(p.err) << p.err.text();
  EXPECT_EQ(p.s, "v");
  EXPECT_EQ(p.n, 16);
  EXPECT_TRUE(p.b);
  EXPECT_EQ(p.o, "y");
  EXPECT_EQ(p.f, 1.5);
  EXPECT_EQ(p.rest, (std::vector<std::string>{"rest", "-n", "3"}));
  EXPECT_EQ(p.given, (std::set<std::string>{"b", "f", "n", "out", "s"}));

  p = parseWith({"-n", "1", "-n", "2", "-b=false", "-", "x"}, false);
  EXPECT_EQ(p.n, 2);  // the later value wins
  EXPECT_FALSE(p.b);
  EXPECT_EQ(p.rest, (std::vector<std::string>{"-", "x"}));  // a lone "-" is an operand

  for (auto spelling : {"1", "t", "T", "TRUE", "true", "True"}) {
    EXPECT_TRUE(parseWith({std::string("-b=") + spelling}, false).b) << spelling;
  }
  for (auto spelling : {"0", "f", "F", "FALSE", "false", "False"}) {
    // The plain -b sets the flag first, so the false spelling has a true value to undo.
    auto q = parseWith({"-b", std::string("-b=") + spelling}, false);
    EXPECT_FALSE(q.err);
    EXPECT_FALSE(q.b) << spelling;
  }
}

TEST(FlagSet, Errors) {
  struct Case {
    std::vector<std::string> args;
    std::string message;  // the line before the usage; "" for -h
  } cases[] = {
      {{"-x"}, "flag provided but not defined: -x\n"},
      {{"--nope=1"}, "flag provided but not defined: -nope\n"},
      {{"-s"}, "flag needs an argument: -s\n"},
      {{"-n", "abc"}, "invalid value \"abc\" for flag -n: parse error\n"},
      {{"-n=99999999999999999999"},
       "invalid value \"99999999999999999999\" for flag -n: value out of range\n"},
      {{"-b=yes"}, "invalid boolean value \"yes\" for -b: parse error\n"},
      {{"---s"}, "bad flag syntax: ---s\n"},
      {{"-=x"}, "bad flag syntax: -=x\n"},
      {{"-h"}, ""},
      {{"-help"}, ""},
      {{"--help"}, ""},
  };
  for (const auto& c : cases) {
    // Help counts as an error too, told apart by its FlagHelp type and by the lack of a message
    // line before the listing.
    auto p = parseWith(c.args, true);
    EXPECT_TRUE(p.err) << c.args[0];
    EXPECT_EQ(p.out, c.message + kListing) << c.args[0];
    EXPECT_EQ(p.err.is<FlagHelp>(), c.message.empty());
  }
}

TEST(FlagSet, OwnUsageReplacesListing) {
  StringWriter out;
  FlagSet fs("vorn auth login", out);
  fs.string("server", "", "server URL");
  fs.setUsage([&] { (void)out.write("Usage: vorn auth login --server URL\n"); });
  EXPECT_TRUE(fs.parse({"-x"}));
  EXPECT_EQ(out.str(), "flag provided but not defined: -x\nUsage: vorn auth login --server URL\n");
}

TEST(FlagSet, ShortNameTabAndMultilineHelp) {
  StringWriter out;
  FlagSet fs("t", out);
  // Further help lines get the same indent as the first, and the default follows the last one.
  fs.boolean("ab", true, "first\nsecond");
  fs.integer("c", 5, "n");
  fs.printDefaults();
  // "  -ab" is five characters, so its help goes to the next line; "  -c int" too.
  EXPECT_EQ(out.str(), "  -ab\n    \tfirst\n    \tsecond (default true)\n  -c int\n    \tn (default 5)\n");
}

// The first "--" ends the flags and is dropped; a second one is an ordinary operand.
TEST(ParseFlags, FlagsAnywhere) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> operands;
    std::string s;
    std::int64_t n;
  } cases[] = {
      {{"a", "-s", "1", "b"}, {"a", "b"}, "1", 0},
      {{"a", "--", "-s", "b"}, {"a", "-s", "b"}, "", 0},
      {{"--", "-n", "3"}, {"-n", "3"}, "", 0},
      {{"a", "--", "-s", "--", "-n", "3"}, {"a", "-s", "--", "-n", "3"}, "", 0},
      {{"-s", "x", "a", "-s", "y"}, {"a"}, "y", 0},
      {{"ORG", "7", "--n", "2", "-"}, {"ORG", "7", "-"}, "", 2},
      {{}, {}, "", 0},
  };
  for (const auto& c : cases) {
    auto p = parseWith(c.args, true);
    ASSERT_FALSE(p.err) << p.err.text();
    EXPECT_EQ(p.rest, c.operands);
    EXPECT_EQ(p.s, c.s);
    EXPECT_EQ(p.n, c.n);
  }
}

}  // namespace
}  // namespace vorn::base
