// The review of a work's candidate as a person reads it inside a session: the integration
// gate and what it requires, the checks with their evidence and one check's CI log, the
// reviews, and the findings and proposals the reviewers raised. Each view makes one request
// for the candidate's review record and turns it into a text for the pager; nothing here
// prints.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/client.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "sdk/attach_grant.h"
#include "workstate/gate.h"

namespace vorn::session {

// The review record and its parts are the work state's own.
using workstate::reviewCheck;
using workstate::reviewFinding;
using workstate::reviewView;

// A JSON number with its fraction dropped; nothing when it is not a number or lies
// outside the 64-bit range.
std::optional<std::int64_t> wholeNumber(const base::JsonAny& v);

// The sort rank of a severity: critical 0, major 1, minor 2, info 3; any other (the empty
// one too) ranks with critical.
int severityRank(std::string_view severity);

// The most of a check's log held in memory; the rest is cut off with a note.
inline constexpr size_t kMaxCheckLog = 10 * 1024 * 1024;

// The views of the grant's work item's review, one each; each asks for the candidate's
// review record first: the integration gate, the checks with their evidence, one check's
// CI log (name: the check's), the reviews, one finding or proposal (id: "F-12", "P-7" or
// "12"), and the open findings and proposals.
base::Result<std::string> gatesPage(const base::Context& ctx, const api::client& c,
                                    const sdk::attachGrant& grant);
base::Result<std::string> checksPage(const base::Context& ctx, const api::client& c,
                                     const sdk::attachGrant& grant);
base::Result<std::string> checkPage(const base::Context& ctx, const api::client& c,
                                    const sdk::attachGrant& grant, std::string_view name);
base::Result<std::string> reviewsPage(const base::Context& ctx, const api::client& c,
                                      const sdk::attachGrant& grant);
base::Result<std::string> findingPage(const base::Context& ctx, const api::client& c,
                                      const sdk::attachGrant& grant, std::string_view id);
base::Result<std::string> findingsPage(const base::Context& ctx, const api::client& c,
                                       const sdk::attachGrant& grant);

// A check's evidence in one line: its test counts, else its lint counts, else the first
// line of its summary.
std::string evidenceLine(const base::JsonAny& evidence, std::string_view summary);

// The CI log of the job behind a check whose URL names a run of the grant's repository.
// A log longer than kMaxCheckLog, or one whose copy stopped because the context ended,
// ends in a line that says it was cut.
base::Result<std::string> checkLog(const base::Context& ctx, const api::client& c,
                                   const sdk::attachGrant& grant, std::string_view checkName,
                                   std::string_view url);

}  // namespace vorn::session
