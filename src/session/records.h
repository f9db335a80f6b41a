// The server's records that several of the session's files read: a work item's acceptance
// criteria (/work and /criteria), and a session's context (/context and the implementer's
// panel, which reads its starting pack only). A missing key leaves its field at the zero
// value.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"
#include "sdk/records.h"

namespace vorn::session {

// An acceptance criterion of a work item.
struct criterion {
  std::int64_t ID = 0;
  std::string Body;
  std::string State;
  std::string Evidence;
};
VORN_JSON(criterion, (ID, "id"), (Body, "body"), (State, "state"), (Evidence, "evidence"))

// What a run's context compilation reserved and used.
struct compilation {
  sdk::CompilationReservation Reservation;
  base::JsonMap<std::int64_t> Parts;  // kept in byte order of the names
  std::int64_t Total = 0;
  std::string Unreserved;
};
VORN_JSON(compilation, (Reservation, "reservation"), (Parts, "parts"), (Total, "total"),
          (Unreserved, "unreserved"))

// An item of a context pack.
struct packItem {
  std::string Path;
  std::string Title;
  std::string Type;
  std::int64_t Tokens = 0;
  bool Mandatory = false;
};
VORN_JSON(packItem, (Path, "path"), (Title, "title"), (Type, "type"), (Tokens, "tokens"),
          (Mandatory, "mandatory"))

// A context pack of a run.
struct pack {
  bool Starting = false;
  std::string Query;
  std::int64_t BudgetTokens = 0;
  std::int64_t EstimatedTokens = 0;
  std::vector<packItem> Items;
  std::vector<base::JsonAny> Exclusions;  // only counted
};
VORN_JSON(pack, (Starting, "starting"), (Query, "query"), (BudgetTokens, "budget_tokens"),
          (EstimatedTokens, "estimated_tokens"), (Items, "items"), (Exclusions, "exclusions"))

// A run of a session's context.
struct contextRun {
  std::int64_t Run = 0;
  std::string Purpose;
  std::vector<compilation> Compilations;
  std::vector<pack> Packs;
};
VORN_JSON(contextRun, (Run, "run"), (Purpose, "purpose"), (Compilations, "compilations"), (Packs, "packs"))

// A session's context: its runs'.
struct sessionContext {
  std::vector<contextRun> Runs;
};
VORN_JSON(sessionContext, (Runs, "runs"))

}  // namespace vorn::session
