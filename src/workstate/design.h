// The design's decisions from inside an attached session: approve the design as the
// person, triage its reviewers' proposals, close its findings. There is no way to reject
// a design as a whole. Every change asks first; request errors are returned as they are.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "api/client.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "sdk/attach_grant.h"
#include "workstate/decide.h"
#include "workstate/state.h"

namespace vorn::workstate {

// One proposal or finding on the design.
struct designItem {
  std::int64_t ID = 0;
  std::int64_t Revision = 0;  // the design revision it was raised on
  std::string State;
  std::string Severity;
  std::string Category;
  std::string Confidence;
  std::string Body;
};
VORN_JSON(designItem, (ID, "id"), (Revision, "revision"), (State, "state"), (Severity, "severity"),
          (Category, "category"), (Confidence, "confidence"), (Body, "body"))

// The server names these by the fields themselves.
struct designReview {
  std::string Kind;
  std::string State;
  std::string Summary;
};
VORN_JSON(designReview, (Kind), (State), (Summary))

struct designEscalation {
  std::int64_t ID = 0;
  std::string Reason;
  std::string State;  // "open" is tested
};
VORN_JSON(designEscalation, (ID, "id"), (Reason, "reason"), (State, "state"))

// The org-level work item's design: GET /orgs/{org}/work/{work}/design.
struct workDesign {
  std::string Title;
  std::string State;  // "approved" is tested
  std::int64_t Candidate = 0;
  std::int64_t Revision = 0;         // the design's latest revision
  std::vector<std::string> Reasons;  // what holds the design's gate
  std::vector<designItem> Proposals;
  std::vector<designItem> Findings;
  std::vector<designReview> Reviews;
  std::vector<designEscalation> Escalations;
};
VORN_JSON(workDesign, (Title, "title"), (State, "state"), (Candidate, "candidate"), (Revision, "revision"),
          (Reasons, "reasons"), (Proposals, "proposals"), (Findings, "findings"), (Reviews, "reviews"),
          (Escalations, "escalations"))

// /design with an argument: "approve [reason]", "N accept|reject REASON" or
// "N resolve|withdraw [note]".
base::Result<std::string> designAction(const base::Context& ctx, const api::client& c,
                                       const sdk::attachGrant& grant, std::string_view argument,
                                       const confirmFn& confirm);
// What the person confirms before approving the design; s may be null.
std::string designDecision(const workstate::State* s, const workDesign& d);
// /design N with the rest of the argument: triage proposal N or close finding N.
base::Result<std::string> designItemAction(const base::Context& ctx, const api::client& c,
                                           const sdk::attachGrant& grant, std::int64_t id,
                                           std::string_view rest, const confirmFn& confirm);

}  // namespace vorn::workstate
