// What every `pr` subcommand receives from the frame: the parsed flags, the client, the
// operand's number and the paths built from the operands.
#pragma once

#include <cstdint>
#include <string>

#include "base/flags.h"
#include "cli/call.h"
#include "cli/frame.h"
#include "cli/names.h"

namespace vorn::cli {

// The one flag set of `pr`, named "vorn pr WORD", with its 24 flags.
struct prFlags {
  prFlags(const std::string& word, Writer& err);
  base::FlagSet fs;
  std::string& head;
  std::string& base;
  std::string& title;
  std::string& body;
  std::string& bodyFile;
  bool& draft;
  std::string& state;
  bool& squash;
  bool& rebase;
  bool& merge;
  bool& deleteBranch;
  bool& queue;
  bool& front;
  std::string& sha;
  std::string& remote;
  std::string& work;
  bool& watch;
  std::string& commit;
  bool& stat;
  bool& approve;
  bool& requestChanges;
  bool& comment;
  std::string& path;
  std::int64_t& line;
};

struct prCall : Call {
  prFlags& f;
  std::string pullsPath;  // "/repos/ORG/REPO/pulls"
  std::int64_t number = 0;
  std::string pullPath;  // pullsPath + "/NUMBER", when there is a NUMBER
};

int prMerge(const prCall& p);
int prUnqueue(const prCall& p);
int prRevalidate(const prCall& p);
int prChecksCmd(const prCall& p);
int prDiff(const prCall& p);
int prReview(const prCall& p);
int prComment(const prCall& p);
int prImplements(const prCall& p);
int prCheckout(const prCall& p);

}  // namespace vorn::cli
