/*
 * Pins the behaviour of the JSON layer by literal comparison: records declared with VORN_JSON, and
 * untyped or raw values, are decoded from text and encoded back. Decoding comes first, then
 * encoding, then round trips that join the two, and last the plain text form formatAny gives an
 * untyped value. Table rows start from a fresh target, because decoding keeps what the text does
 * not replace; tests that decode twice into one object do so to show what stays and what goes.
 */
#include "base/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace vorn::base {
namespace {

struct Ref {
  std::string ref;
  std::string sha;
};
// Each pair ties a member to its JSON key, and encoding writes the keys in the order of this list.
VORN_JSON(Ref, (ref, "ref"), (sha, "sha"))

struct Repo {
  std::string defaultBranch;
  std::string name;
  std::string fullName;  // no JSON name: matched by the member's own name
  std::int64_t id = 0;
  bool priv = false;
  JsonList<std::string> labels;
  std::optional<Ref> head;
  Ref base;
  JsonMap<std::int64_t> counts;
  JsonAny extra;
};
// A member listed without a key, like fullName, uses its own name. Where a key is given, the
// member name is no second spelling: "defaultBranch" does not reach default_branch.
VORN_JSON(Repo, (defaultBranch, "default_branch"), (name, "name"), (fullName), (id, "id"), (priv, "private"),
          (labels, "labels"), (head, "head"), (base, "base"), (counts, "counts"), (extra, "extra"))

Repo decodeRepo(const std::string& text) {
  // A failed decode is recorded but does not stop the test, so the caller goes on with whatever
  // was filled in.
  Repo r;
  Error e = jsonDecode(text, r);
  EXPECT_FALSE(e) << text << ": " << e.text();
  return r;
}

TEST(JsonDecode, KeyMatching) {
  struct Case {
    std::string json, defaultBranch, name, fullName;
  };
  // Letter case is ignored, but punctuation is not, so "default-branch" and "defaultbranch" match
  // nothing. When two spellings reach the same field, the later one in the text wins even if the
  // earlier was exact: "name":"y" followed by "NAME":"x" leaves "x". An unknown key is skipped
  // with its whole value, so the "name" nested inside it does not leak into the record.
  const Case cases[] = {
      {R"({"default_branch":"main"})", "main", "", ""},
      {R"({"Default_Branch":"main"})", "main", "", ""},
      {R"({"DEFAULT_BRANCH":"main"})", "main", "", ""},
      {R"({"defaultBranch":"main"})", "", "", ""},
      {R"({"default-branch":"main"})", "", "", ""},
      {R"({"defaultbranch":"main"})", "", "", ""},
      {R"({"fullName":"a/b"})", "", "", "a/b"},
      {R"({"FULLNAME":"a/b"})", "", "", "a/b"},
      {R"({"full_name":"a/b"})", "", "", ""},
      {R"({"NAME":"x","name":"y"})", "", "y", ""},
      {R"({"name":"y","NAME":"x"})", "", "x", ""},
      {R"({"unknown":{"name":"no","list":[1,{"a":[]}]},"name":"yes"})", "", "yes", ""},
  };
  for (const auto& c : cases) {
    Repo r = decodeRepo(c.json);
    EXPECT_EQ(r.defaultBranch, c.defaultBranch) << c.json;
    EXPECT_EQ(r.name, c.name) << c.json;
    EXPECT_EQ(r.fullName, c.fullName) << c.json;
  }
}

struct Folded {
  std::string kelvin;
  std::string state;
  std::string lower;
  std::string upper;
};
// "key" and "KEY" differ only in case, so an exact match has to be tried before a folded one for
// both fields to be reachable.
VORN_JSON(Folded, (kelvin, "kind"), (state, "state"), (lower, "key"), (upper, "KEY"))

TEST(JsonDecode, ExactMatchBeforeFolding) {
  struct Case {
    std::string json;
    std::string Folded::*field;
  };
  // The last two rows use Unicode case folding: the Kelvin sign U+212A folds to "k" and the long s
  // U+017F folds to "s", so the keys match "kind" and "state" although their bytes differ.
  const Case cases[] = {
      {R"({"KEY":"v"})", &Folded::upper},
      {R"({"key":"v"})", &Folded::lower},
      {R"({"Key":"v"})", &Folded::lower},  // no exact match: the first field that folds equal
      {"{\"\xE2\x84\xAAind\":\"v\"}", &Folded::kelvin},
      {"{\"\xC5\xBFtate\":\"v\"}", &Folded::state},
  };
  for (const auto& c : cases) {
    Folded f;
    ASSERT_FALSE(jsonDecode(c.json, f)) << c.json;
    EXPECT_EQ(f.*c.field, "v") << c.json;
  }
}

TEST(JsonDecode, RepeatedKeys) {
  // Each repeated key shows how a second value meets the first. The second "head" sets only sha
  // and keeps ref "a", because the record is filled in place, whereas the second "labels" replaces
  // the list and "a" is gone.
  Repo r = decodeRepo(
      R"({"head":{"ref":"a"},"head":{"sha":"b"},"name":"x","name":"y","labels":["a"],"labels":["b","c"],)"
      R"("counts":{"a":1},"counts":{"b":2,"a":3},"extra":{"k":1,"j":0,"k":2},"base":{"ref":"r"},"base":{"ref":"s"}})");
  ASSERT_TRUE(r.head);
  EXPECT_EQ(r.head->ref, "a");
  EXPECT_EQ(r.head->sha, "b");
  EXPECT_EQ(r.name, "y");
  EXPECT_EQ(r.labels, (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(r.counts, (JsonMap<std::int64_t>{{"a", 3}, {"b", 2}}));
  EXPECT_EQ(r.base.ref, "s");
  // An untyped object keeps a repeated key once, at its first place, with its last value.
  EXPECT_EQ(r.extra.keys(), (std::vector<std::string>{"k", "j"}));
  EXPECT_EQ(r.extra["k"].text(), "2");
}

TEST(JsonDecode, RepeatedKeysInLargeUntypedObject) {
  std::string text = "{";
  for (int i = 0; i < 100; i++) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  // The loop leaves a trailing comma, and these two repeats finish the object. They must change
  // the values of k5 and k99 without adding members or moving them, so the size stays 100 and k5
  // keeps index 5.
  text += "\"k5\":\"again\",\"k99\":null}";
  JsonAny a;
  ASSERT_FALSE(jsonDecode(text, a));
  ASSERT_EQ(a.size(), 100u);
  EXPECT_EQ(a.keys()[5], "k5");
  EXPECT_EQ(a["k5"].text(), "again");
  EXPECT_TRUE(a["k99"].isNull());
  EXPECT_EQ(a.keys()[99], "k99");
}

TEST(JsonDecode, NullSemantics) {
  // Every field gets a value first, so that the nulls decoded next have something to keep or
  // clear. Null leaves strings, numbers, booleans and plain nested records as they were, but
  // resets lists, maps, optionals and untyped values, which have a state for "nothing".
  Repo r = decodeRepo(R"({"name":"n","id":7,"private":true,"labels":["a"],"head":{"ref":"h"},)"
                      R"("base":{"ref":"b"},"counts":{"a":1},"extra":[1]})");
  ASSERT_FALSE(jsonDecode(R"({"name":null,"id":null,"private":null,"labels":null,"head":null,)"
                          R"("base":null,"counts":null,"extra":null})",
                          r));
  EXPECT_EQ(r.name, "n");
  EXPECT_EQ(r.id, 7);
  EXPECT_TRUE(r.priv);
  EXPECT_EQ(r.base.ref, "b");
  EXPECT_TRUE(r.labels.isNil());
  EXPECT_FALSE(r.head);
  EXPECT_TRUE(r.counts.isNil());
  EXPECT_TRUE(r.extra.isNull());
  EXPECT_EQ(*jsonEncode(r.labels), "null");
  // A top-level null leaves a record alone.
  ASSERT_FALSE(jsonDecode("null", r));
  EXPECT_EQ(r.name, "n");
}

// JsonList and JsonMap remember whether the text held an empty value or none at all, and encoding
// gives that back: "[]" or "{}" for the first, null for the second.
TEST(JsonDecode, EmptyAgainstMissing) {
  Repo missing = decodeRepo("{}");
  EXPECT_TRUE(missing.labels.isNil());
  EXPECT_TRUE(missing.counts.isNil());
  Repo empty = decodeRepo(R"({"labels":[],"counts":{}})");
  EXPECT_FALSE(empty.labels.isNil());
  EXPECT_FALSE(empty.counts.isNil());
  EXPECT_EQ(*jsonEncode(empty.labels), "[]");
  EXPECT_EQ(*jsonEncode(empty.counts), "{}");
}

struct Numbers {
  std::int8_t i8 = 0;
  std::uint8_t u8 = 0;
  std::int32_t i32 = 0;
  std::int64_t i64 = 0;
  std::uint64_t u64 = 0;
  double f64 = 0;
  float f32 = 0;
};
VORN_JSON(Numbers, (i8), (u8), (i32), (i64), (u64), (f64), (f32))

TEST(JsonDecode, Numbers) {
  struct Case {
    std::string json;
    bool ok;
  };
  // Range limits are checked for each width, and an integer field takes no fraction or exponent
  // even when the value is whole, so 1.0 and 1e3 fail. "-0" is accepted for a signed field but
  // refused for an unsigned one. A float that is too large is an error, as 3.5e38 is for a 32-bit
  // field, while one too small to represent, such as 1e-400, is accepted.
  const Case cases[] = {
      {R"({"i8":127})", true},
      {R"({"i8":-128})", true},
      {R"({"i8":128})", false},
      {R"({"i8":-129})", false},
      {R"({"u8":255})", true},
      {R"({"u8":256})", false},
      {R"({"u8":-1})", false},
      {R"({"u64":-0})", false},
      {R"({"i32":2147483648})", false},
      {R"({"i64":9223372036854775807})", true},
      {R"({"i64":-9223372036854775808})", true},
      {R"({"i64":9223372036854775808})", false},
      {R"({"u64":18446744073709551615})", true},
      {R"({"u64":18446744073709551616})", false},
      {R"({"i64":1.0})", false},
      {R"({"i64":1e3})", false},
      {R"({"i64":1E3})", false},
      {R"({"i64":-0})", true},
      {R"({"i64":"1"})", false},
      {R"({"i64":true})", false},
      {R"({"i64":[1]})", false},
      {R"({"f64":1e308})", true},
      {R"({"f64":1e309})", false},
      {R"({"f64":-1e400})", false},
      {R"({"f64":1e-400})", true},
      {R"({"f64":0.000000000000000000001})", true},
      {R"({"f64":"1.5"})", false},
      {R"({"f32":3.4e38})", true},
      {R"({"f32":3.5e38})", false},
  };
  for (const auto& c : cases) {
    Numbers n;
    Error e = jsonDecode(c.json, n);
    // An Error tests true when it holds a failure, so its negation is what the ok column states.
    EXPECT_EQ(!e, c.ok) << c.json << ": " << e.text();
  }
  Numbers n;
  ASSERT_FALSE(jsonDecode(R"({"i64":-42,"f64":2.5e-3,"u64":18446744073709551615,"f32":0.1})", n));
  EXPECT_EQ(n.i64, -42);
  EXPECT_EQ(n.f64, 2.5e-3);
  EXPECT_EQ(n.u64, 18446744073709551615ULL);
  EXPECT_EQ(n.f32, 0.1f);
}

TEST(JsonDecode, ErrorTexts) {
  struct Case {
    std::string json, err;
  };
  // The message names the innermost record and its field, so a bad value inside "head" is reported
  // as Ref.ref, not Repo.head. A bad list element is reported under the list's field but with the
  // element's type. Blank text and text cut off in the middle give the same end-of-input message.
  const Case cases[] = {
      {R"({"id":"7"})", "json: cannot decode string into field Repo.id of type int64"},
      {R"({"id":1.5})", "json: cannot decode number 1.5 into field Repo.id of type int64: not an integer"},
      {R"({"head":{"ref":1}})", "json: cannot decode number 1 into field Ref.ref of type string"},
      {R"({"labels":[1]})", "json: cannot decode number 1 into field Repo.labels of type string"},
      {R"({"base":[]})", "json: cannot decode array into field Repo.base of type Ref"},
      {R"([])", "json: cannot decode array into value of type Repo"},
      {"", "json: unexpected end of JSON input"},
      {" \n\t", "json: unexpected end of JSON input"},
      {R"({"name":)", "json: unexpected end of JSON input"},
      {"{} x", "json: invalid character \"x\" after top-level value"},
      {"{}{}", "json: invalid character \"{\" after top-level value"},
  };
  for (const auto& c : cases) {
    Repo r;
    EXPECT_EQ(jsonDecode(c.json, r).text(), c.err) << c.json;
  }
}

TEST(JsonDecode, MalformedAndTrailing) {
  // Common extensions of JSON are refused here along with broken text: trailing commas, single
  // quotes, comments, NaN and leading zeros. So is a second value after the first, as in "1 2".
  const std::string bad[] = {
      "",        "   ",     "{",     "{\"a\":}",  "{\"a\" 1}", "[1,]",       "{'a':1}", "01",
      "NaN",     "-",       "1.",    "tru",       "\"\x01\"",  "{\"a\":1,}", "[1] [2]", "1 2",
      "\"a\" x", "// c\n1", "\"abc", "[\"\\x\"]", "\"\\u12\"", "{\"a\":1}}",
  };
  for (const auto& text : bad) {
    JsonAny a;
    EXPECT_TRUE(jsonDecode(text, a)) << text;
  }
  const std::string good[] = {"1", " 1 \n", "\"s\"", "[]", "{}\r\n\t ", "null", "-0.5e+3"};
  for (const auto& text : good) {
    JsonAny a;
    EXPECT_FALSE(jsonDecode(text, a)) << text;
  }
  // An embedded NUL after the value is not the end of the text.
  JsonAny a;
  // The length 4 takes in the NUL and the x. Built from the literal alone, the view would end
  // after "{}" and the text would be valid.
  EXPECT_TRUE(jsonDecode(std::string_view("{}\0x", 4), a));
}

TEST(JsonDecode, InvalidUtf8AndSurrogates) {
  struct Case {
    std::string json, want;
  };
  const Case cases[] = {
      {"\"a\xff"
       "b\"",
       "a\xEF\xBF\xBD"
       "b"},
      {"\"\xC3\"", "\xEF\xBF\xBD"},
      {"\"\xED\xA0\x80\"", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // an encoded surrogate: 3 bad bytes
      {R"("\ud800")", "\xEF\xBF\xBD"},
      {R"("\uDC00")", "\xEF\xBF\xBD"},
      {R"("x\ud800y")", "x\xEF\xBF\xBDy"},
      {R"("\ud800\n")", "\xEF\xBF\xBD\n"},
      {R"("\ud800\ud800")", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {R"("\ud800\ud83d\ude00")", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\\ud800")", "\\ud800"},
      {R"("\\\ud800")", "\\\xEF\xBF\xBD"},
      {R"("\u00e9\u0000")", std::string("\xC3\xA9\0", 3)},
  };
  for (const auto& c : cases) {
    std::string s;
    Error e = jsonDecode(c.json, s);
    EXPECT_FALSE(e) << c.json << ": " << e.text();
    EXPECT_EQ(s, c.want) << c.json;
  }
  // Keys too: an invalid byte in a map key becomes U+FFFD.
  std::map<std::string, int> m;
  ASSERT_FALSE(jsonDecode("{\"k\xff\":1}", m));
  EXPECT_EQ(m.count("k\xEF\xBF\xBD"), 1u);
}

TEST(JsonDecode, TooDeep) {
  // One bracket more than the 1000 levels allowed. None is closed, so the depth error has to come
  // before the parser reaches the end of the text.
  std::string deep(1001, '[');
  JsonAny a;
  EXPECT_EQ(jsonDecode(deep, a).text(), "json: exceeded max depth of nesting");
  Repo r;
  // The limit also holds inside a value that is only being skipped.
  EXPECT_TRUE(jsonDecode("{\"unknown\":" + deep, r));
  // The deepest nesting allowed decodes, encodes and prints without running out of stack.
  std::string ok = std::string(1000, '[') + std::string(1000, ']');
  ASSERT_FALSE(jsonDecode(ok, a));
  EXPECT_EQ(*jsonEncode(a), ok);
  EXPECT_EQ(formatAny(a), ok);
}

TEST(JsonDecode, RawKeepsText) {
  struct Case {
    std::string json, raw;
  };
  // A raw value is the exact text from its first to its last character: inner spaces and escapes
  // stay as written, while spaces around the value are left out.
  const Case cases[] = {
      {R"({"r": [1, 2 ,{"a" : "b"} ] })", R"([1, 2 ,{"a" : "b"} ])"},
      {R"({"r":"a\"b\u00e9"})", R"("a\"b\u00e9")"},
      {R"({"r" :  -1.5e3 , "x":1})", "-1.5e3"},
      {R"({"r":true})", "true"},
      {R"({"r":null})", "null"},
      {R"({"r":{}})", "{}"},
      {R"({"x":[1,2],"r":[[],[{}]]})", "[[],[{}]]"},
  };
  struct Holder {
    JsonRaw r;
  };
  for (const auto& c : cases) {
    std::map<std::string, JsonRaw> m;
    ASSERT_FALSE(jsonDecode(c.json, m)) << c.json;
    EXPECT_EQ(m["r"].text(), c.raw) << c.json;
  }
  // The same holds for a raw value at the top level and for raw elements of a list, where a null
  // element is kept as the text "null".
  JsonRaw top;
  ASSERT_FALSE(jsonDecode("  [1, 2]  ", top));
  EXPECT_EQ(top.text(), "[1, 2]");
  std::vector<JsonRaw> list;
  ASSERT_FALSE(jsonDecode(R"([1, "a" ,{"b":[2]}, null])", list));
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].text(), "1");
  EXPECT_EQ(list[1].text(), "\"a\"");
  EXPECT_EQ(list[2].text(), R"({"b":[2]})");
  EXPECT_EQ(list[3].text(), "null");
}

TEST(JsonDecode, UntypedValues) {
  JsonAny a;
  ASSERT_FALSE(
      jsonDecode(R"({"n":1.50,"big":12345678901234567890,"s":"x","b":false,"l":[null,{}],"z":null})", a));
  // An untyped number keeps its source text, so the trailing zero survives and is lost only in the
  // conversion to double. The "big" value is beyond int64, so asInt gives nothing while its text
  // stays exact.
  EXPECT_EQ(a["n"].text(), "1.50");
  EXPECT_EQ(*a["n"].asDouble(), 1.5);
  EXPECT_EQ(a["big"].text(), "12345678901234567890");
  EXPECT_FALSE(a["big"].asInt());
  EXPECT_EQ(a["s"].text(), "x");
  EXPECT_TRUE(a["b"].isBool());
  EXPECT_TRUE(a["l"].isList());
  EXPECT_TRUE(a["l"].items()[1].isObject());
  EXPECT_TRUE(a["z"].isNull());
  EXPECT_EQ(a.find("missing"), nullptr);
  EXPECT_EQ(a.keys(), (std::vector<std::string>{"n", "big", "s", "b", "l", "z"}));
  // Decoding again replaces an untyped value whole.
  ASSERT_FALSE(jsonDecode("[1]", a));
  EXPECT_TRUE(a.isList());
  EXPECT_TRUE(a.keys().empty());
}

// ---- Encoding ----

TEST(JsonEncode, StringEscapes) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"a<b>c&d", R"("a\u003cb\u003ec\u0026d")"},
      {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},
      {"x\xffy", R"("x\ufffdy")"},
      {"\xC3", R"("\ufffd")"},
      {"\"\\/", R"("\"\\/")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\x01\x1f\0", 3), R"("\u0001\u001f\u0000")"},
      {"\x7f\xC3\xA9\xF0\x9F\x98\x80", "\"\x7f\xC3\xA9\xF0\x9F\x98\x80\""},
      {"", R"("")"},
  };
  for (const auto& c : cases) EXPECT_EQ(*jsonEncode(c.in), c.out) << c.in;
}

struct Command {
  std::string op;
  std::int64_t run = 0;
  std::string body;
  bool force = false;
  std::vector<std::int64_t> mentions;
  JsonMap<std::string> meta;
  std::optional<std::int64_t> replyTo;
  JsonAny data;
  JsonRaw raw;
  double ratio = 0;
};
// omitempty leaves a key out while its field is zero, false, empty or unset. "op" does not have
// it, so even an untouched Command encodes as {"op":""}.
VORN_JSON(Command, (op, "op"), (run, "run", omitempty), (body, "body", omitempty),
          (force, "force", omitempty), (mentions, "mentions", omitempty), (meta, "meta", omitempty),
          (replyTo, "reply_to", omitempty), (data, "data", omitempty), (raw, "raw", omitempty),
          (ratio, "ratio", omitempty))

TEST(JsonEncode, OmitEmptyAndOrder) {
  Command c;
  EXPECT_EQ(*jsonEncode(c), R"({"op":""})");
  c.op = "guide";
  c.body = "<b>";
  c.run = 3;
  EXPECT_EQ(*jsonEncode(c), R"({"op":"guide","run":3,"body":"\u003cb\u003e"})");
  Command empties;
  empties.meta.makeEmpty();  // an empty map is left out as a nil one is
  empties.replyTo = 0;       // a present optional is not empty
  // Only an unset untyped or raw value counts as empty. One that holds false or the text null is
  // present and must be written, unlike the plain bool field "force".
  empties.data = JsonAny::boolean(false);
  empties.raw = JsonRaw("null");
  EXPECT_EQ(*jsonEncode(empties), R"({"op":"","reply_to":0,"data":false,"raw":null})");
  Command full;
  full.force = true;
  full.mentions = {1, 2};
  // Given out of order on purpose: maps are encoded with sorted keys, so the output does not
  // depend on insertion order.
  full.meta = {{"b", "2"}, {"a", "1"}};
  full.ratio = -0.5;
  EXPECT_EQ(*jsonEncode(full),
            R"({"op":"","force":true,"mentions":[1,2],"meta":{"a":"1","b":"2"},"ratio":-0.5})");
}

struct Lists {
  std::vector<int> vec;
  JsonList<int> list;
  std::map<std::string, int> map;
  JsonMap<int> jmap;
  std::optional<int> opt;
};
VORN_JSON(Lists, (vec, "vec"), (list, "list"), (map, "map"), (jmap, "jmap"), (opt, "opt"))

TEST(JsonEncode, NilAgainstEmpty) {
  // A std::vector or std::map cannot tell nil from empty, so an empty one is written as null.
  // JsonList and JsonMap start as nil and become [] or {} only after makeEmpty.
  Lists l;
  EXPECT_EQ(*jsonEncode(l), R"({"vec":null,"list":null,"map":null,"jmap":null,"opt":null})");
  l.list.makeEmpty();
  l.jmap.makeEmpty();
  EXPECT_EQ(*jsonEncode(l), R"({"vec":null,"list":[],"map":null,"jmap":{},"opt":null})");
  l.list.reset();
  EXPECT_EQ(*jsonEncode(l.list), "null");
  JsonList<int> filled = {1};
  // Clearing removes the elements but leaves the list non-nil, whereas reset above takes it back
  // to null.
  filled.clear();
  EXPECT_EQ(*jsonEncode(filled), "[]");
  l.vec = {1};
  l.map = {{"z", 1}, {"a", 2}};
  l.opt = 5;
  EXPECT_EQ(*jsonEncode(l), R"({"vec":[1],"list":null,"map":{"a":2,"z":1},"jmap":{},"opt":5})");
}

TEST(JsonEncode, Floats) {
  struct Case {
    double in;
    std::string out;
  };
  // Plain digits are used from 1e-6 up to, but not including, 1e21, and an exponent outside that
  // range: 1e20 is written out in full and 1e21 is "1e+21". Negative zero keeps its sign.
  const Case cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {2.5, "2.5"},
      {0.1, "0.1"},
      {1e6, "1000000"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1.5e-7, "1.5e-7"},
      {1e-6, "0.000001"},
      {123456789.125, "123456789.125"},
      {-1e-10, "-1e-10"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
  };
  for (const auto& c : cases) EXPECT_EQ(*jsonEncode(c.in), c.out) << c.in;
  // A float is given the shortest text for its own width. Widened to double first, 0.1f would come
  // out as 0.10000000149011612.
  EXPECT_EQ(*jsonEncode(0.1f), "0.1");
  EXPECT_EQ(*jsonEncode(1e21f), "1e+21");
  EXPECT_TRUE(jsonEncode(std::nan("")).error());
  // JSON has no form for infinity or NaN, so encoding returns an error instead of writing
  // something a reader would refuse.
  EXPECT_EQ(jsonEncode(HUGE_VAL).error().text(), "json: unsupported value: +Inf");
}

TEST(JsonEncode, UntypedSortsKeys) {
  JsonAny a;
  ASSERT_FALSE(jsonDecode(R"({"b":{"y":1,"x":[true,null,"s"]},"a":1.50,"c":[]})", a));
  // Untyped objects keep their source order in memory but are encoded with sorted keys at every
  // level. Number text goes out as it came in, so 1.50 is not shortened.
  EXPECT_EQ(*jsonEncode(a), R"({"a":1.50,"b":{"x":[true,null,"s"],"y":1},"c":[]})");
  // numberText takes the text without complaint; that "1." is no JSON number comes out when it is
  // encoded.
  EXPECT_TRUE(jsonEncode(JsonAny::numberText("1.")).error());
  EXPECT_EQ(*jsonEncode(JsonAny::number(2.5)), "2.5");
  EXPECT_EQ(*jsonEncode(JsonAny::integer(-3)), "-3");
  EXPECT_EQ(*jsonEncode(JsonAny()), "null");
}

TEST(JsonEncode, RawIsCompacted) {
  EXPECT_EQ(*jsonEncode(JsonRaw(R"( { "a" : [ 1 , "x y<" ] } )")), R"({"a":[1,"x y\u003c"]})");
  EXPECT_EQ(*jsonEncode(JsonRaw()), "null");
  // The escaped quote must not be taken for the end of the string, or the "<" after it would be
  // missed.
  EXPECT_EQ(*jsonEncode(JsonRaw(R"("\"<\\")")), R"("\"\u003c\\")");
  EXPECT_EQ(*jsonEncode(JsonRaw("[\"a\xff\xE2\x80\xA8\"]")), R"(["a\ufffd\u2028"])");
  EXPECT_TRUE(jsonEncode(JsonRaw("{")).error());
  EXPECT_TRUE(jsonEncode(JsonRaw("1 2")).error());
}

TEST(JsonEncode, Indent) {
  Lists l;
  l.vec = {1, 2};
  l.jmap.makeEmpty();
  l.map = {{"k", 1}};
  // Only containers with content are spread over lines; an empty one stays as {} or [].
  EXPECT_EQ(*jsonEncodeIndent(l),
            "{\n"
            "  \"vec\": [\n"
            "    1,\n"
            "    2\n"
            "  ],\n"
            "  \"list\": null,\n"
            "  \"map\": {\n"
            "    \"k\": 1\n"
            "  },\n"
            "  \"jmap\": {},\n"
            "  \"opt\": null\n"
            "}");
  // Brackets, commas and colons inside a string must not start a new line or gain a space.
  EXPECT_EQ(*jsonEncodeIndent(std::string("a,{b}:\"")), R"("a,{b}:\"")");
  EXPECT_EQ(jsonIndent(R"({"a":[],"b":[{}]})"), "{\n  \"a\": [],\n  \"b\": [\n    {}\n  ]\n}");
}

// ---- Round trip of every field kind ----

enum class Tone : std::uint8_t { None, Running, Ask };

// One member for each kind of field the tests here carry through a round trip. A new kind needs a
// member, an entry in the list below, and a place in the literal texts of the two tests that
// follow.
struct Everything {
  std::string text;
  bool flag = false;
  std::int8_t i8 = 0;
  std::int16_t i16 = 0;
  int i32 = 0;
  long long i64 = 0;
  unsigned u32 = 0;
  std::uint64_t u64 = 0;
  double f64 = 0;
  float f32 = 0;
  Tone tone = Tone::None;
  Time at;
  std::optional<Time> ended;
  JsonList<std::string> names;
  JsonList<Ref> refs;
  std::vector<std::vector<int>> grid;
  JsonMap<Ref> refsByName;
  std::map<std::string, JsonAny> data;
  std::optional<Ref> head;
  std::optional<std::int64_t> parent;
  Ref base;
  JsonAny any;
  JsonRaw raw;
};
VORN_JSON(Everything, (text, "text"), (flag, "flag"), (i8, "i8"), (i16, "i16"), (i32, "i32"), (i64, "i64"),
          (u32, "u32"), (u64, "u64"), (f64, "f64"), (f32, "f32"), (tone, "tone"), (at, "at"),
          (ended, "ended"), (names, "names"), (refs, "refs"), (grid, "grid"), (refsByName, "refs_by_name"),
          (data, "data"), (head, "head"), (parent, "parent"), (base, "base"), (any, "any"), (raw, "raw"))

TEST(JsonRoundTrip, EveryFieldKind) {
  // Written so that decoding and encoding do not give the same text back: escapes that are not
  // needed, map keys out of order, an empty inner list and a space in the raw value.
  const std::string text =
      R"({"text":"h\u00e9llo \u003c\u2028","flag":true,"i8":-8,"i16":-16,"i32":-32,"i64":-9223372036854775808,)"
      R"("u32":4294967295,"u64":18446744073709551615,"f64":2.5e-7,"f32":0.25,"tone":2,)"
      R"("at":"2024-05-01T10:20:30.123456789+05:30","ended":"2024-05-01T00:00:00Z","names":[],)"
      R"("refs":[{"ref":"a","sha":"1"},{"ref":"b","sha":""}],"grid":[[1,2],[],[3]],)"
      R"("refs_by_name":{"z":{"ref":"z","sha":""},"a":{"ref":"","sha":"x"}},"data":{"n":1e+06,"s":"t","l":[1,{"k":null}]},)"
      R"("head":{"ref":"h","sha":"s"},"parent":0,"base":{"ref":"main","sha":"abc"},"any":[true,1.0,"x"],)"
      R"("raw":{"keep":[1, 2]}})";
  Everything e;
  ASSERT_FALSE(jsonDecode(text, e));
  EXPECT_EQ(e.text, "h\xC3\xA9llo <\xE2\x80\xA8");
  // An enum travels as its number, and 2 is the third enumerator.
  EXPECT_EQ(e.tone, Tone::Ask);
  // The offset is kept in seconds, 19800 for +05:30, and the time is not converted to UTC.
  EXPECT_EQ(e.at.offset(), 5 * 3600 + 30 * 60);
  EXPECT_EQ(e.at.nanosecond(), 123456789);
  EXPECT_EQ(e.raw.text(), R"({"keep":[1, 2]})");
  ASSERT_TRUE(e.parent);
  EXPECT_EQ(*e.parent, 0);
  // Differs from the input where encoding settles on one form: é is written as itself, keys of
  // both maps are sorted, the raw value is compacted, and the empty vector inside "grid" becomes
  // null. "names" stays [] because JsonList remembers being empty.
  const std::string want =
      R"({"text":"héllo \u003c\u2028","flag":true,"i8":-8,"i16":-16,"i32":-32,"i64":-9223372036854775808,)"
      R"("u32":4294967295,"u64":18446744073709551615,"f64":2.5e-7,"f32":0.25,"tone":2,)"
      R"("at":"2024-05-01T10:20:30.123456789+05:30","ended":"2024-05-01T00:00:00Z","names":[],)"
      R"("refs":[{"ref":"a","sha":"1"},{"ref":"b","sha":""}],"grid":[[1,2],null,[3]],)"
      R"("refs_by_name":{"a":{"ref":"","sha":"x"},"z":{"ref":"z","sha":""}},"data":{"l":[1,{"k":null}],"n":1e+06,"s":"t"},)"
      R"("head":{"ref":"h","sha":"s"},"parent":0,"base":{"ref":"main","sha":"abc"},"any":[true,1.0,"x"],)"
      R"("raw":{"keep":[1,2]}})";
  Result<std::string> out = jsonEncode(e);
  ASSERT_TRUE(out.ok()) << out.error().text();
  EXPECT_EQ(*out, want);
  Everything again;
  ASSERT_FALSE(jsonDecode(*out, again));
  // The encoded form must be stable: the null in "grid" decodes to an empty vector, which encodes
  // as null again.
  EXPECT_EQ(*jsonEncode(again), want);
}

TEST(JsonRoundTrip, ZeroRecord) {
  Everything e;
  Result<std::string> out = jsonEncode(e);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(
      *out,
      R"({"text":"","flag":false,"i8":0,"i16":0,"i32":0,"i64":0,"u32":0,"u64":0,"f64":0,"f32":0,"tone":0,)"
      R"("at":"0001-01-01T00:00:00Z","ended":null,"names":null,"refs":null,"grid":null,"refs_by_name":null,)"
      R"("data":null,"head":null,"parent":null,"base":{"ref":"","sha":""},"any":null,"raw":null})");
  Everything back;
  ASSERT_FALSE(jsonDecode(*out, back));
  EXPECT_TRUE(back.at.isZero());
  EXPECT_EQ(*jsonEncode(back), *out);
}

TEST(JsonTarget, TypeErased) {
  Repo r;
  // The target refers to r and does not hold a copy, so decoding through t shows up in r itself.
  JsonTarget t(r);
  ASSERT_FALSE(jsonDecodeTo(R"({"name":"x"})", t));
  EXPECT_EQ(r.name, "x");
  Ref ref{"a", "b"};
  EXPECT_EQ(*jsonEncodeFrom(ref), R"({"ref":"a","sha":"b"})");
  // The second argument asks for indented output.
  EXPECT_EQ(*jsonEncodeFrom(ref, true), "{\n  \"ref\": \"a\",\n  \"sha\": \"b\"\n}");
}

// ---- %v ----

TEST(FormatAny, GenericTextForm) {
  struct Case {
    std::string json, out;
  };
  // Numbers go through double and switch to an exponent from 1e+06 on, so a long integer loses its
  // last digits here although encoding would keep them. Map keys are sorted and strings are not
  // quoted, which means "a b" inside a list looks like two items: this form is for reading, not
  // for parsing back.
  const Case cases[] = {
      {"\"text as it is\"", "text as it is"},
      {"3", "3"},
      {"3.0", "3"},
      {"-2.50", "-2.5"},
      {"999999", "999999"},
      {"1000000", "1e+06"},
      {"1e6", "1e+06"},
      {"123456789", "1.23456789e+08"},
      {"0.0001", "0.0001"},
      {"0.00001", "1e-05"},
      {"12345678901234567890", "1.2345678901234567e+19"},
      {"true", "true"},
      {"false", "false"},
      {"null", "<nil>"},
      {"[]", "[]"},
      {"[1,\"a b\",null,[2]]", "[1 a b <nil> [2]]"},
      {"{}", "map[]"},
      {R"({"b":2,"a":{"y":[1],"x":null}})", "map[a:map[x:<nil> y:[1]] b:2]"},
  };
  for (const auto& c : cases) {
    JsonAny a;
    ASSERT_FALSE(jsonDecode(c.json, a)) << c.json;
    EXPECT_EQ(formatAny(a), c.out) << c.json;
  }
  EXPECT_EQ(formatAny(JsonAny()), "<nil>");
}

}  // namespace
}  // namespace vorn::base
