// The end-of-session summary: how long the session ran, what it published and where the
// work stands, from the work state when the server gives one, else pieced together from
// the candidate, compare and pull-request endpoints. Also two small reads other parts
// share: the candidate's change counts and the number of the work's open pull request.
// Every read here is best-effort: a failure leaves out what it would have fed.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/client.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/io.h"
#include "sdk/attach_grant.h"
#include "sdk/records.h"
#include "workstate/decide.h"
#include "workstate/state.h"

namespace vorn::session {

// "N files · +A −D" of the work's compare; "" on any failure.
std::string compareText(const base::Context& ctx, const api::client& c, const sdk::attachGrant& grant);
// The open pull request whose head is the work's branch; the work state's own.
using workstate::workPull;

// " · 1h0m5s": the session's run time from its creation to its end (now while it has not
// ended); "" without a session or without a creation time.
std::string durationPart(const sdk::Session* session, base::Clock& clock);

// Prints the summary of the session that ended in finalState (words joined by "_") on out.
// grant and session may be null; published holds "@P" for each revision published while
// attached. Gives the fresh work state when the summary was made from it, else none.
// The clock gives the end of a session still open.
std::optional<workstate::State> completion(const base::Context& ctx, const api::client& c,
                                           const sdk::attachGrant* grant, const sdk::Session* session,
                                           std::string_view finalState, base::Writer& out,
                                           const std::vector<std::string>& published, base::Clock& clock);

}  // namespace vorn::session
