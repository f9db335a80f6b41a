// The shape most subcommands share: parse, make one request, print a table or one line.
// A command declares its subcommands as data (word, operand count, action) and each action
// is a few lines: the path, the body, and the text made from the reply.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "base/json.h"
#include "base/table.h"
#include "cli/frame.h"
#include "cli/names.h"
#include "cli/subcommand.h"

namespace vorn::cli {

// A grant of access: a repository, a user or a team by name, and a permission.
struct grantJSON {
  std::string name;
  std::string permission;
};
VORN_JSON(grantJSON, (name, "name"), (permission, "permission"))

// Prints the usage text on err; returns 2.
int usageError(Writer& err, std::string_view text);

// A secret the server shows only once: the secret alone on out, so it can be piped, and
// what it is on err.
void printSecret(Writer& out, Writer& err, std::string_view secret, std::string_view explanation);

// The request of one subcommand and its output. Every method prints the error line on a
// failure and returns the exit code (0 or 1).
struct SubCall {
  const Context& ctx;
  const client& c;
  const std::vector<std::string>& ops;  // the operands, as typed
  Writer& out;
  Writer& err;

  // One request whose reply is ignored; on success prints text.
  template <class B = std::nullptr_t>
  int line(std::string_view method, const base::Result<std::string>& path, const B& body, const std::string& text) {
    if (!path.ok()) return reportError(err, path.error());
    if (auto e = c.do_(ctx, method, *path, body)) return reportError(err, e);
    (void)out.write(text);
    return 0;
  }

  // One request whose reply is decoded into R; on success prints text(reply).
  template <class R, class B = std::nullptr_t>
  int fetch(std::string_view method, const base::Result<std::string>& path, const B& body,
            const std::function<std::string(const R&)>& text) {
    R reply{};
    if (auto e = get(method, path, body, reply)) return reportError(err, e);
    (void)out.write(text(reply));
    return 0;
  }

  // A GET of a list, printed through the aligned-column writer: heading (when not empty)
  // and one row per element in the reply's order; nothing at all for an empty list
  // without heading.
  template <class T>
  int table(const base::Result<std::string>& path, std::string_view heading,
            const std::function<std::string(const T&)>& row, bool reportWrite = false) {
    std::vector<T> items;
    if (auto e = get("GET", path, nullptr, items)) return reportError(err, e);
    base::TabWriter tw(out);
    (void)tw.write(heading);
    for (const auto& it : items) (void)tw.write(row(it));
    auto e = tw.flush();
    if (e && reportWrite) return reportError(err, e);
    return 0;
  }

  // The request alone, decoded into reply.
  template <class R, class B = std::nullptr_t>
  base::Error get(std::string_view method, const base::Result<std::string>& path, const B& body, R& reply) {
    if (!path.ok()) return path.error();
    return c.do_(ctx, method, *path, body, &reply);
  }
};

// A subcommand of a family whose call is a SubCall.
using Subcommand = Row<SubCall>;

// Runs the subcommand that has this word and exactly this many operands; any other
// combination prints the usage text and returns 2.
int dispatch(const std::vector<Subcommand>& subs, std::string_view word, SubCall& call, std::string_view usageText);

// A JSON object body built from the flags that were given.
class Body {
 public:
  Body() : v_(base::JsonAny::object()) {}
  Body& text(std::string_view key, std::string value) {
    v_.set(key, base::JsonAny::string(std::move(value)));
    return *this;
  }
  Body& integer(std::string_view key, std::int64_t value) {
    v_.set(key, base::JsonAny::integer(value));
    return *this;
  }
  const base::JsonAny& json() const { return v_; }

 private:
  base::JsonAny v_;
};

}  // namespace vorn::cli
