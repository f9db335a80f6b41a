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
#include "cli/call.h"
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

// A secret the server shows only once: the secret alone on out, so it can be piped, and
// what it is on err.
void printSecret(Writer& out, Writer& err, std::string_view secret, std::string_view explanation);

// A subcommand's call with its operands as typed.
struct SubCall : Call {
  const std::vector<std::string>& ops;
};

// A subcommand of a family whose call is a SubCall.
using Subcommand = Row<SubCall>;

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
