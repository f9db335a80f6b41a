// The shared flag parser. Its syntax and messages reach the user, so they are fixed: one
// or two dashes, "=" values, switches with the twelve boolean spellings, integers with
// sign, base prefixes and underscores, the later of a repeated flag wins, and the exact
// error texts, each followed by the set's usage.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/io.h"

namespace vorn::base {

// A flag value of a command's own kind.
class FlagValue {
 public:
  virtual ~FlagValue() = default;
  virtual std::string str() const = 0;
  virtual Error set(std::string_view text) = 0;
  // A switch takes no value after its name.
  virtual bool isBool() const { return false; }
  // The value word in the default listing: "string", "int", "float", or "value".
  virtual std::string_view kind() const { return "value"; }
  virtual bool isZero() const { return str().empty(); }
};

// Payload of the error that -h, -help or --help gives.
struct FlagHelp {};

// Parse errors of values, as their texts read.
Error flagParseError();  // "parse error"
Error flagRangeError();  // "value out of range"

// Go's integer syntax: sign, 0x/0o/0b/leading-0 prefixes, single underscores between digits.
Result<std::int64_t> parseInt(std::string_view s);
Result<bool> parseBool(std::string_view s);
Result<double> parseFloat(std::string_view s);

class FlagSet {
 public:
  // name: the command line that reaches the set ("vorn auth login"); out: where messages go.
  FlagSet(std::string name, Writer& out) : name_(std::move(name)), out_(&out) {}
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  // Define flags; the returned references stay valid for the set's life.
  std::string& string(const std::string& name, std::string def, std::string help);
  bool& boolean(const std::string& name, bool def, std::string help);
  std::int64_t& integer(const std::string& name, std::int64_t def, std::string help);
  double& floating(const std::string& name, double def, std::string help);
  // A flag of the command's own kind; the set does not own the value.
  void var(FlagValue& value, const std::string& name, std::string help);

  // Replaces the default listing with the command's own usage text.
  void setUsage(std::function<void()> usage) { usage_ = std::move(usage); }
  // Prints the usage (the command's own, or the default listing).
  void usage() const;
  void printDefaults() const;
  Writer& output() const { return *out_; }
  const std::string& name() const { return name_; }

  // Parses flags up to the first operand or "--"; the rest stays in args(). On an error
  // the message and the usage have been printed.
  Error parse(const std::vector<std::string>& args);
  const std::vector<std::string>& args() const { return args_; }
  // Whether the flag was given on the command line.
  bool isSet(const std::string& name) const { return actual_.count(name) > 0; }
  // The names of the flags given, sorted.
  const std::set<std::string>& given() const { return actual_; }
  bool defined(const std::string& name) const { return flags_.count(name) > 0; }
  // Whether the last parse stopped at "--" (which it consumes).
  bool terminated() const { return terminated_; }

 private:
  struct Flag {
    std::string name;
    std::string help;
    FlagValue* value;
    std::string defText;
  };
  Error failf(std::string msg);
  // Defines a flag whose value the set owns.
  FlagValue& own(std::unique_ptr<FlagValue> v, const std::string& name, std::string help);
  std::string name_;
  Writer* out_;
  std::function<void()> usage_;
  std::map<std::string, Flag> flags_;
  std::vector<std::unique_ptr<FlagValue>> owned_;
  std::set<std::string> actual_;
  std::vector<std::string> args_;
  bool terminated_ = false;
};

// Parses so that flags may stand before, between and after operands; afterwards args()
// holds exactly the operands. Everything after "--" is an operand.
Error parseFlags(FlagSet& fs, const std::vector<std::string>& args);

}  // namespace vorn::base
