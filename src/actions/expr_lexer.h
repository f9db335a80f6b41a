// The lexer of the expression language: blanks, numbers, strings, identifiers,
// punctuation and the "}}" that closes a template. Used only by the expression parser.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "actions/expr_error.h"

namespace vorn::actions {

enum tokKind : int { tokEnd, tokNumber, tokString, tokIdent, tokPunct, tokClose };

struct token {
  tokKind kind = tokEnd;
  // Number: its text as written. String: its content with '' resolved. Identifier and
  // punctuation: the text itself. End and close: empty. Points into the lexed text, or,
  // for a string with doubled quotes, into the lexer's scratch buffer, which the next
  // call of next() overwrites.
  std::string_view val;
  // A number's value.
  double num = 0;
  // Byte offset of the first byte; for the end token, the text's length.
  std::size_t pos = 0;
};

// Raised by the lexer and the parser at the first error and caught by parseExprAt; it
// never leaves the expression parser.
struct exprFailure {
  ExprError err;
};

class lexer {
 public:
  lexer(std::string_view src, std::size_t pos) : src(src), pos(pos) {}

  // Reads the next token and moves pos past it. Throws exprFailure on an unterminated
  // string, an invalid number or an unexpected character.
  token next();

  std::string_view src;
  std::size_t pos;

 private:
  std::string scratch_;
};

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }
inline bool isIdentStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
inline bool isIdentChar(char c) { return isIdentStart(c) || isDigit(c) || c == '-'; }

// How messages name a token: "end of expression", "number 12", "string", "\"}}\"", or
// the identifier or punctuation in %q form.
std::string describe(const token& t);

}  // namespace vorn::actions
