// `vorn run`: a repository's workflow runs (list, view with jobs and steps, logs, cancel,
// rerun), its artifacts (download) and the runs Vorn Core started itself (--core-run).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/time.h"
#include "cli/frame.h"

namespace vorn::cli {

// The JSON keys stand only in VORN_JSON, so a member can be renamed here and in the macro without
// touching the wire format, while a changed quoted key no longer matches the reply.
struct stepResponse {
  int Number = 0;
  std::string Name, Status, Conclusion;
};
VORN_JSON(stepResponse, (Number, "number"), (Name, "name"), (Status, "status"), (Conclusion, "conclusion"))

struct jobResponse {
  // ID is 64 bits wide, unlike a step's Number, which is a plain int.
  std::int64_t ID = 0;
  std::string Name, Status, Conclusion, Error, Runner;
  std::vector<stepResponse> Steps;
  std::string Environment, WaitingFor, QueuedReason, FailureKind;
};
VORN_JSON(jobResponse, (ID, "id"), (Name, "name"), (Status, "status"), (Conclusion, "conclusion"),
          (Error, "error"), (Runner, "runner"), (Steps, "steps"), (Environment, "environment"),
          (WaitingFor, "waiting_for"), (QueuedReason, "queued_reason"), (FailureKind, "failure_kind"))

struct previousAttempt {
  // A shorter record than jobResponse: it has no id, status or steps, and carries its own attempt
  // number beside the name and conclusion.
  int Attempt = 0;
  std::string Name, Conclusion, FailureKind;
  std::vector<std::string> FailedTests;
};
VORN_JSON(previousAttempt, (Attempt, "attempt"), (Name, "name"), (Conclusion, "conclusion"),
          (FailureKind, "failure_kind"), (FailedTests, "failed_tests"))

struct runResponse {
  // The run is known by Number; no separate id is mapped. Jobs and PreviousAttempts are separate
  // lists, so code that walks Jobs does not meet the entries of PreviousAttempts.
  std::int64_t Number = 0;
  int Attempt = 0;
  std::string WorkflowName, Event, Ref, SHA, Status, Conclusion, Error;
  base::Time CreatedAt;
  std::vector<jobResponse> Jobs;
  std::vector<previousAttempt> PreviousAttempts;
};
VORN_JSON(runResponse, (Number, "number"), (Attempt, "attempt"), (WorkflowName, "workflow_name"),
          (Event, "event"), (Ref, "ref"), (SHA, "sha"), (Status, "status"), (Conclusion, "conclusion"),
          (Error, "error"), (CreatedAt, "created_at"), (Jobs, "jobs"),
          (PreviousAttempts, "previous_attempts"))

// The usage text of `vorn run`.
extern const char* const kRunUsage;

int runCommand(const Context& ctx, const Args& args, Reader& in, Writer& out, Writer& err, const Env& env);

}  // namespace vorn::cli
