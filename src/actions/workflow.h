// The workflow model: one CI workflow file read into records, every scalar kept as the
// text written in the file (numbers, flags and expressions too, so that an expression
// survives), and the problems found while reading it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/yaml_decode.h"

namespace vorn::actions {

using TextMap = std::map<std::string, std::string>;
using TextList = std::vector<std::string>;

// Filter patterns are kept as written, a leading "!" included.
struct PushTrigger {
  TextList Branches, BranchesIgnore, Tags, TagsIgnore, Paths, PathsIgnore;
};

struct PullRequestTrigger {
  TextList Types, Branches, BranchesIgnore, Paths, PathsIgnore;
};

struct MergeGroupTrigger {
  TextList Types, Branches, BranchesIgnore;
};

struct Input {
  std::string Name;
  std::string Description;
  std::string Type = "string";
  bool Required = false;
  std::string Default;
  TextList Options;
};

struct WorkflowDispatchTrigger {
  std::vector<Input> Inputs;  // document order
};

struct Schedule {
  std::string Cron;  // the cron line as written
};

struct QATrigger {
  bool Defects = false;
};

// An event's record is present as soon as the event is named.
struct Triggers {
  std::optional<PushTrigger> Push;
  std::optional<PullRequestTrigger> PullRequest;
  std::optional<WorkflowDispatchTrigger> WorkflowDispatch;
  std::vector<actions::Schedule> Schedule;
  std::optional<MergeGroupTrigger> MergeGroup;
  bool Regression = false;
  std::optional<QATrigger> QACampaign;
  std::optional<QATrigger> QABrowser;
};

struct Defaults {
  std::string Shell;
  std::string WorkingDirectory;
};

struct Permissions {
  std::string All;                // the one-word form, as written
  std::optional<TextMap> Scopes;  // scope name to level; absent for the one-word form
};

struct Concurrency {
  std::string Group;
  std::string CancelInProgress;  // "true", "false", an expression, or empty
};

struct Environment {
  std::string Name;
  std::string URL;
};

struct MatrixDim {
  std::string Key;
  std::vector<platform::YamlValue> Values;
  std::string Expr;
};

struct Matrix {
  std::string Expr;  // the whole matrix as one expression
  std::vector<MatrixDim> Dims;
  std::vector<std::map<std::string, platform::YamlValue>> Include;
  std::vector<std::map<std::string, platform::YamlValue>> Exclude;
  std::string IncludeExpr;
  std::string ExcludeExpr;
};

struct Strategy {
  std::optional<actions::Matrix> Matrix;
  std::string FailFast;
  std::string MaxParallel;
};

struct Credentials {
  std::string Username;
  std::string Password;
};

struct Container {
  std::string Image;
  std::optional<actions::Credentials> Credentials;
  TextMap Env;
  TextList Ports;
  TextList Volumes;
  std::string Options;
};

struct Step {
  std::string ID;
  std::string Name;
  std::string If;
  std::string Uses;
  std::string Run;
  std::string Shell;
  TextMap With;
  TextMap Env;
  std::string WorkingDirectory;
  std::string ContinueOnError;
  std::string TimeoutMinutes;
  int Line = 0;  // the line of the step
};

struct Job {
  std::string ID;
  std::string Name;
  TextList Needs;
  std::string If;
  TextList RunsOn;
  std::optional<actions::Environment> Environment;
  std::optional<actions::Concurrency> Concurrency;
  TextMap Outputs;
  TextMap Env;
  actions::Defaults Defaults;
  std::string TimeoutMinutes;
  std::string ContinueOnError;
  std::optional<actions::Strategy> Strategy;
  std::optional<actions::Container> Container;
  std::map<std::string, actions::Container> Services;
  std::vector<Step> Steps;
  std::optional<actions::Permissions> Permissions;
  int Line = 0;  // the line of the job's key
};

struct Workflow {
  std::string Name;
  std::string RunName;
  Triggers On;
  std::optional<TextMap> Env;
  actions::Defaults Defaults;
  std::optional<actions::Permissions> Permissions;
  std::optional<actions::Concurrency> Concurrency;
  std::vector<actions::Job> Jobs;  // document order

  // The first job whose ID equals id exactly, or nullptr.
  const actions::Job* Job(std::string_view id) const;
};

// One problem of a file: where it lies (Line and Column 1-based, 0 and 0 without a node),
// the dotted key path (empty at the top level) and the message.
struct Error {
  std::string File;
  int Line = 0;
  int Column = 0;
  std::string Path;
  std::string Msg;

  // "file:line:col: path: msg", each part left out when it is empty or zero.
  std::string text() const;
};

// The problems of one file. It travels as the payload of a base::Error (as<ErrorList>()).
struct ErrorList : std::vector<Error> {
  // The texts of the errors, one per line, with no final newline.
  std::string text() const;
};

// Reads one workflow file. Without a problem, the workflow; otherwise no workflow and an
// error whose ErrorList holds every problem, sorted by position (stable, so problems at
// one position keep the order found; those without a position first). The file name is
// used only in the errors. A file over 1 MiB, one that is not YAML and one without a
// document give that one problem alone.
base::Result<Workflow> Parse(std::string_view file, std::string_view bytes);

}  // namespace vorn::actions
