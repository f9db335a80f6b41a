// The person's decisions and requests on a session's work item: its pull request, approve,
// reject, integrate, the design's decisions, triage of the reviewers' proposals, closing
// findings and the acceptance criteria. Every change asks first and says afterwards what
// the server now records.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "api/client.h"
#include "base/context.h"
#include "base/error.h"
#include "sdk/attach_grant.h"
#include "workstate/decide.h"

namespace vorn::session {

// Each takes the rest of its command line trimmed as argument; the text is printed as it
// is, and an error is a command error after which the session goes on. The candidate's
// approval, rejection and integration and the design's decisions are workstate's
// (decide.h). Opens the candidate's pull request:
base::Result<std::string> pullRequestAction(const base::Context& ctx, const api::client& c,
                                            const sdk::attachGrant& grant,
                                            const workstate::confirmFn& confirm);
// Triages a proposal ("P-ID accept|reject REASON|needs-evidence [note]") or closes an open
// finding ("F-ID resolve|withdraw [note]").
base::Result<std::string> findingDecision(const base::Context& ctx, const api::client& c,
                                          const sdk::attachGrant& grant, std::string_view argument,
                                          const workstate::confirmFn& confirm);
// The person's word on an acceptance criterion ("confirm|reopen N").
base::Result<std::string> criteriaDecision(const base::Context& ctx, const api::client& c,
                                           const sdk::attachGrant& grant, std::string_view argument,
                                           const workstate::confirmFn& confirm);

// action is "resolve" or "withdraw"; base is the work base path.
base::Result<std::string> closeFinding(const base::Context& ctx, const api::client& c,
                                       const sdk::attachGrant& grant, std::string_view base, std::int64_t id,
                                       std::string_view action, std::string_view note,
                                       const workstate::confirmFn& confirm);

}  // namespace vorn::session
