// The one shape of a command family's subcommands: a table of rows, each a word, the number
// of operands it takes, the flags it needs, its own usage text and its action on the
// family's call. Families differ in what the call carries (the parsed flags, the client,
// paths), not in how a word finds its action.
#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <limits>
#include <string_view>
#include <vector>

namespace vorn::cli {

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

// The first row of the word in the tables, in their order; nullptr for none.
template <class Call>
const Row<Call>* findRow(std::initializer_list<const Rows<Call>*> tables, std::string_view word) {
  for (const Rows<Call>* rows : tables) {
    for (const auto& r : *rows) {
      if (r.word == word) return &r;
    }
  }
  return nullptr;
}

template <class Call>
const Row<Call>* findRow(const Rows<Call>& rows, std::string_view word) {
  return findRow({&rows}, word);
}

// The first row of the word that fits the call and its n operands; nullptr for none (a
// word may have a row for each count it takes).
template <class Call>
const Row<Call>* findRow(std::initializer_list<const Rows<Call>*> tables, std::string_view word,
                         const Call& call, size_t n) {
  for (const Rows<Call>* rows : tables) {
    for (const auto& r : *rows) {
      if (r.word == word && r.fits(call, n)) return &r;
    }
  }
  return nullptr;
}

template <class Call>
const Row<Call>* findRow(const Rows<Call>& rows, std::string_view word, const Call& call, size_t n) {
  return findRow({&rows}, word, call, n);
}

}  // namespace vorn::cli
