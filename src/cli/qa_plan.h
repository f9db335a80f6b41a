// The subcommands of `qa` that work on the org's QA set-up rather than on single bugs:
// campaigns, the qa policy, the QA approvers and the preset that turns QA on, QA plans
// with their revisions and candidates, and stopping one of QA's agents. qaCommand has
// checked the operand count and made the login before any of them runs.
#pragma once

#include <string>
#include <string_view>

#include "base/json.h"
#include "cli/qa.h"

namespace vorn::cli {

int qaCampaigns(qaCall& q);
int qaCampaign(qaCall& q);
int qaPolicy(qaCall& q);
int qaApprovers(qaCall& q);
int qaTurnOn(qaCall& q);
int qaPlans(qaCall& q);
int qaPlanView(qaCall& q);
int qaApprove(qaCall& q);
int qaRequestChanges(qaCall& q);
int qaIntegrate(qaCall& q);
int qaRevise(qaCall& q);
int qaStop(qaCall& q);

// The names in a comma-separated text, trimmed, empty ones dropped, in order; nil (sent
// as null) when none is left.
base::JsonList<std::string> splitList(std::string_view text);

// A campaign's report in one line: its verdict, or its counts.
std::string qaReport(const base::JsonMap<base::JsonAny>& report);

}  // namespace vorn::cli
