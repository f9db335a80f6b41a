// The work item's own views inside a session of it: the item with its acceptance criteria
// and sessions, its technical design, the files the candidate changed and their patches,
// what an agent's runs started from with the token budget, and the candidate with its
// revisions. Each view makes one to three requests and builds one text for the pager;
// nothing here prints.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "api/client.h"
#include "base/context.h"
#include "base/error.h"
#include "devcli/sanitize.h"
#include "sdk/attach_grant.h"

namespace vorn::session {

// One of the views "work", "design", "changes", "diff", "context" and "candidate" of the
// grant's work item; arg is the path of "diff". rich: the session runs on the live console
// (it shapes the state block). Any other name is "no /NAME".
base::Result<std::string> workViewText(const base::Context& ctx, const api::client& c,
                                       const sdk::attachGrant& grant, std::string_view name,
                                       std::string_view arg, bool rich);

// A token count: the number below 1000, else thousands rounded half to even with "k".
std::string tokens(std::int64_t n);

// A diff with its added, removed, hunk and file-header lines painted; unchanged without a
// paint function.
std::string diffStyle(std::string_view text, devcli::Paint paint);

}  // namespace vorn::session
