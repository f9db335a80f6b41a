// The one shape of a command family's subcommands: a table of rows, each a word, the number
// of operands it takes, the flags it needs, its own usage text and its action on the
// family's call; and the one frame that takes a parsed command line to a row's action.
// Families differ in what the call carries (the parsed flags, the client, paths), not in
// how a word finds its action. auth and workflow pick their rows by hand, for the frame
// always logs in: `auth login` makes the login the others read, and `workflow lint` needs
// none (workflow's server words are a family of their own, cli/workflow_remote.h).
#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <limits>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/io.h"
#include "base/report.h"

namespace vorn::base {

// A row whose action checks the number of operands itself.
inline constexpr size_t anyOperands = std::numeric_limits<size_t>::max();

template <class Call>
struct Row {
  std::string_view word;
  size_t operands = anyOperands;  // exactly this many, or anyOperands
  std::function<int(Call&)> run;
  // Whether the flags the row needs were given; none needed when empty.
  std::function<bool(const Call&)> flags = {};
  // The row's own usage text, where it has one apart from its family's.
  std::string_view usage = {};

  bool takes(size_t n) const { return operands == anyOperands || operands == n; }
  // Whether the row takes n operands and its flags are given.
  bool fits(const Call& call, size_t n) const { return takes(n) && (!flags || flags(call)); }
};

template <class Call>
using Rows = std::vector<Row<Call>>;

// The first row of the word; nullptr for none.
template <class Call>
const Row<Call>* findRow(const Rows<Call>& rows, std::string_view word) {
  for (const auto& r : rows) {
    if (r.word == word) return &r;
  }
  return nullptr;
}

// Several tables as one, in their order: for a family whose rows live in files of their own.
template <class Call>
Rows<Call> joinRows(std::initializer_list<const Rows<Call>*> tables) {
  Rows<Call> all;
  for (const Rows<Call>* rows : tables) all.insert(all.end(), rows->begin(), rows->end());
  return all;
}

// When a family holds a command line against its rows: before the login, so that a wrong
// line needs no login (most families), or after the login, where the family looks at the
// word only once it has logged in.
enum class UsageCheck { beforeLogin, afterLogin };

// A family as the frame sees it: its rows, its usage text and when it checks a line.
template <class Call>
struct Family {
  const Rows<Call>& rows;
  std::string_view usage;
  UsageCheck check = UsageCheck::beforeLogin;
};

// A family with no checks of its own before the login.
struct nothingBefore {
  template <class R>
  int operator()(const R&) const {
    return 0;
  }
};

// The frame of every subcommand, once its family has parsed the line into a word and n
// operands:
// 1. the row of the word that takes n operands; without one, the family's usage text on err
//    and 2 (after the login and the call, for a family that checks after the login);
// 2. before(row): what the family checks without the server (an operand's shape, a file it
//    reads); a code other than 0 ends the command with it;
// 3. login(): a Result of the client; its error line on err and 1 when it fails;
// 4. open(client, row): the family's call, or the code that ends the command (a request
//    every row needs, a path that cannot be made); row is nullptr for a line the family
//    refuses after the login;
// 5. the row's action on the call.
//
// A family that needs the word's row before it can parse the line (to refuse an unknown
// word before its flags, or to read the operand count of a word given the wrong number)
// finds it once with findRow and hands the frame the row (nullptr for none) instead of the
// word.
template <class Call, class Login, class Open, class Before = nothingBefore>
int runFrame(const Family<Call>& family, const Row<Call>* row, size_t n, Writer& err, Login&& login,
             Open&& open, Before&& before = {}) {
  if (row && !row->takes(n)) row = nullptr;
  auto usage = [&] {
    (void)err.write(family.usage);
    return 2;
  };
  if (!row && family.check == UsageCheck::beforeLogin) return usage();
  if (row) {
    if (int code = before(*row)) return code;
  }
  auto api = login();
  if (!api.ok()) return reportError(err, api.error());
  std::variant<Call, int> call = open(*api, row);
  if (const int* code = std::get_if<int>(&call)) return *code;
  if (!row) return usage();
  return row->run(std::get<Call>(call));
}

template <class Call, class Login, class Open, class Before = nothingBefore>
int runFrame(const Family<Call>& family, std::string_view word, size_t n, Writer& err, Login&& login,
             Open&& open, Before&& before = {}) {
  return runFrame(family, findRow(family.rows, word), n, err, std::forward<Login>(login),
                  std::forward<Open>(open), std::forward<Before>(before));
}

}  // namespace vorn::base
