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

// name is the word after "/", argument the rest of the line trimmed. The text is printed
// as it is; an error is a command error and the session goes on.
base::Result<std::string> sessionAction(const base::Context& ctx, const api::client& c,
                                        const sdk::attachGrant& grant, std::string_view name,
                                        std::string_view argument, const workstate::confirmFn& confirm);

// action is "resolve" or "withdraw"; base is the work base path.
base::Result<std::string> closeFinding(const base::Context& ctx, const api::client& c,
                                       const sdk::attachGrant& grant, std::string_view base, std::int64_t id,
                                       std::string_view action, std::string_view note,
                                       const workstate::confirmFn& confirm);

}  // namespace vorn::session
