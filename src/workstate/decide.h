// The person's decisions on a work's candidate from inside an attached session: approve or
// reject it (a review of its pull request) and integrate it (a merge of that pull request
// with the repository's merge method). Each reads the state, shows what the decision
// means, asks, sends one request, reads the state again and says what the server now
// records. Nothing is kept between calls.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/client.h"
#include "base/context.h"
#include "base/error.h"
#include "sdk/attach_grant.h"
#include "workstate/state.h"

namespace vorn::workstate {

// The attach loop's question: takes the whole question text (the loop adds " [y/N] ") and
// gives whether the person said yes.
using confirmFn = std::function<bool(std::string_view question)>;

// The work's state for the grant's org, repository and work item; an error when the
// server gives none.
base::Result<workstate::State> workStateOf(const base::Context& ctx, const api::client& c,
                                           const sdk::attachGrant& grant);

// The number of the open pull request whose head is the work's branch ("vorn/work/N");
// 0 when there is none or on any failure.
std::int64_t workPull(const base::Context& ctx, const api::client& c, const sdk::attachGrant& grant);

// The state's pull request while it is open or merged, else workPull.
std::int64_t pullOf(const base::Context& ctx, const api::client& c, const sdk::attachGrant& grant,
                    const workstate::State& s);

// The text shown instead of err when the server refused a request (409 or 422) because
// the gate holds the candidate, judged on a fresh state; none when err is something else.
std::optional<std::string> gateRefused(const base::Context& ctx, const api::client& c,
                                       const sdk::attachGrant& grant, const base::Error& err,
                                       std::string_view verb);

// The texts of the unmet gate conditions of any kind but kind, in order.
std::vector<std::string> othersUnmet(const workstate::State& s, std::string_view kind);

std::string reviewsSummary(const workstate::State& s);
std::string validationSummary(const workstate::State& s);
std::string findingsSummary(const workstate::State& s);
// What the person confirms before approving or rejecting; the state has a candidate.
std::string approvalSummary(const workstate::State& s, std::int64_t pull, bool reject);

// The repository's merge method; "" on any failure.
std::string repoMergeMethod(const base::Context& ctx, const api::client& c, const sdk::attachGrant& grant);

struct mergeChoice {
  std::string method;  // what the merge request sends
  std::string text;    // how the person is told
};
// The repository's method as it is sent: "merge", "rebase" or "squash" compared exactly,
// anything else "merge".
mergeChoice mergeStrategy(std::string_view method);

// What the person confirms before a merge; the state has a candidate.
std::string readyToIntegrate(const workstate::State& s, std::int64_t pull, std::string_view strategy);
// What the server records after a merge (commit may be empty or short).
std::string integratedText(const workstate::State& s, std::int64_t pull, std::string_view commit);

// /approve [comment] and /reject REASON.
base::Result<std::string> approveAction(const base::Context& ctx, const api::client& c,
                                        const sdk::attachGrant& grant, bool reject, std::string_view text,
                                        const confirmFn& confirm);
// /integrate and /merge.
base::Result<std::string> integrateAction(const base::Context& ctx, const api::client& c,
                                          const sdk::attachGrant& grant, const confirmFn& confirm);

}  // namespace vorn::workstate
