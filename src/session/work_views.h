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
#include "base/sanitize.h"
#include "sdk/attach_grant.h"

namespace vorn::session {

// The views of the grant's work item, one each: the item with its acceptance criteria and
// sessions (rich: the session runs on the live console, which shapes the state block), its
// design, the files the candidate changed, their patches (path: only that file's), what its
// agents started from, and the candidate with its revisions.
base::Result<std::string> workItemPage(const base::Context& ctx, const api::client& c,
                                       const sdk::attachGrant& grant, bool rich);
base::Result<std::string> designPage(const base::Context& ctx, const api::client& c,
                                     const sdk::attachGrant& grant);
base::Result<std::string> changesPage(const base::Context& ctx, const api::client& c,
                                      const sdk::attachGrant& grant);
base::Result<std::string> diffPage(const base::Context& ctx, const api::client& c,
                                   const sdk::attachGrant& grant, std::string_view path);
base::Result<std::string> contextPage(const base::Context& ctx, const api::client& c,
                                      const sdk::attachGrant& grant);
base::Result<std::string> candidatePage(const base::Context& ctx, const api::client& c,
                                        const sdk::attachGrant& grant);

// A token count: the number below 1000, else thousands rounded half to even with "k".
std::string tokens(std::int64_t n);

// A diff with its added, removed, hunk and file-header lines painted; unchanged without a
// paint function.
std::string diffStyle(std::string_view text, base::Paint paint);

}  // namespace vorn::session
