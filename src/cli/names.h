// The server client's names and the shared text helpers as the command files use them,
// unqualified: every command family speaks them.
#pragma once

#include "api/client.h"
#include "api/paths.h"
#include "base/decimal.h"
#include "base/report.h"
#include "base/text.h"

namespace vorn::cli {

using api::apiError;
using api::client;
using api::kMaxReply;
using api::kRequestTimeout;
using api::loggedIn;
using api::newClient;
using api::rawBody;
using api::repoPath;
using api::RepoRef;
using api::splitRepo;
using base::join;
using base::parseDecimal;
using base::parseNumberRef;
using base::reportError;
using base::shortSHA;
using base::spaced;

}  // namespace vorn::cli
