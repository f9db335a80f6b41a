/*
 * Cuts expression text into tokens, one for each call of next(), which skips blanks and then tries
 * the end, closing braces, strings, numbers, identifiers and punctuation in that order. pos
 * carries the place from call to call and passes a token only once it is read whole. Errors leave
 * as a thrown exprFailure with a byte offset into src.
 */
#include "actions/expr_lexer.h"

#include "actions/expr_number.h"
#include "base/format.h"
#include "base/text.h"

namespace vorn::actions {

namespace {

// Longer operators first, so that "<=" is never read as "<" and "=".
constexpr std::string_view puncts[] = {"<=", ">=", "==", "!=", "&&", "||", "(", ")",
                                       "[",  "]",  ".",  ",",  "!",  "<",  ">", "*"};

[[noreturn]] void failAt(std::size_t pos, std::string msg) {
  throw exprFailure{ExprError{pos, std::move(msg)}};
}

// The byte as a single-quoted character literal of the code point with its value.
std::string quoteByte(unsigned char b) {
  if (b == '"') return "'\"'";
  return base::format("%q", static_cast<int>(b));
}

}  // namespace

token lexer::next() {
  while (pos < src.size() && (src[pos] == ' ' || src[pos] == '\t' || src[pos] == '\r' || src[pos] == '\n'))
    pos++;
  token t;
  t.pos = pos;
  if (pos >= src.size()) {
    t.kind = tokEnd;
    return t;
  }
  char c = src[pos];
  // A single brace falls through to the unexpected character error at the end.
  if (c == '}' && pos + 1 < src.size() && src[pos + 1] == '}') {
    t.kind = tokClose;
    pos += 2;
    return t;
  }
  if (c == '\'') {
    std::size_t start = pos + 1;
    std::size_t i = start;
    bool doubled = false;
    for (;;) {
      std::size_t q = src.find('\'', i);
      if (q == std::string_view::npos) failAt(t.pos, "unterminated string");
      // In 'it''s' the second quote is doubled, so the search resumes behind the pair and stops at
      // the last quote.
      if (q + 1 < src.size() && src[q + 1] == '\'') {
        doubled = true;
        i = q + 2;
        continue;
      }
      pos = q + 1;
      std::string_view raw = src.substr(start, q - start);
      if (!doubled) {
        t.val = raw;
      } else {
        scratch_.clear();
        for (std::size_t k = 0; k < raw.size(); k++) {
          scratch_.push_back(raw[k]);
          // Quotes inside raw come only in pairs, so this skips the second of each and never an
          // ordinary character.
          if (raw[k] == '\'') k++;
        }
        t.val = scratch_;
      }
      t.kind = tokString;
      return t;
    }
  }
  // A minus here must start a number, as in -5 or -.5; before anything else it is an error.
  if (isDigit(c) || (c == '-' && pos + 1 < src.size() && (isDigit(src[pos + 1]) || src[pos + 1] == '.'))) {
    std::size_t i = pos + 1;
    while (i < src.size()) {
      char d = src[i];
      // Letters are taken too, so 12abc fails as one invalid number instead of splitting into 12
      // and abc.
      if (isIdentStart(d) || isDigit(d) || d == '.') {
        i++;
      } else if ((d == '+' || d == '-') && (src[i - 1] == 'e' || src[i - 1] == 'E')) {
        // The sign belongs to an exponent, so 1e-5 is one token, while in 1-5 the number ends
        // before the minus.
        i++;
      } else {
        break;
      }
    }
    t.val = src.substr(pos, i - pos);
    if (!parseNumber(t.val, t.num)) failAt(t.pos, base::format("invalid number %q", t.val));
    t.kind = tokNumber;
    pos = i;
    return t;
  }
  if (isIdentStart(c)) {
    std::size_t i = pos + 1;
    while (i < src.size() && isIdentChar(src[i])) i++;
    t.kind = tokIdent;
    t.val = src.substr(pos, i - pos);
    pos = i;
    return t;
  }
  for (std::string_view p : puncts) {
    if (src.substr(pos, p.size()) == p) {
      t.kind = tokPunct;
      t.val = src.substr(pos, p.size());
      pos += p.size();
      return t;
    }
  }
  failAt(t.pos, base::format("unexpected character %s", quoteByte(static_cast<unsigned char>(c))));
}

std::string describe(const token& t) {
  switch (t.kind) {
    case tokEnd:
      return "end of expression";
    case tokNumber:
      return "number " + std::string(t.val);
    case tokString:
      return "string";
    case tokClose:
      return "\"}}\"";
    case tokIdent:
    case tokPunct:
      break;
  }
  return base::quote(t.val);
}

}  // namespace vorn::actions
