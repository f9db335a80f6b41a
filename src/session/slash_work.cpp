/*
 * Runs the slash commands that concern the work item behind the attached session, and lists which
 * commands can't be used now. A handler first takes the session's grant and stops, after a
 * message, if it names no work item. Views then fetch text under the loop's bounded context and
 * hand it to the pager; decisions also need write access and run a session action under the loop's
 * decided context, with a callback that asks the person. The handlers end with an empty result
 * whether or not the request worked, so none of them ends the attach loop. The list of unavailable
 * commands sends no request: it is worked out from the run, state and rows passed in.
 */
#include "session/slash_work.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <utility>

#include "base/format.h"
#include "base/io.h"
#include "base/sanitize.h"
#include "base/text.h"
#include "base/url.h"
#include "session/panels.h"
#include "session/review_view.h"
#include "session/session_action.h"
#include "session/work_views.h"
#include "workstate/decide.h"
#include "workstate/design.h"
#include "workstate/gate.h"
#include "workstate/records.h"
#include "workstate/state_text.h"
#include "workstate/state_text_cohort.h"
#include "workstate/workstate.h"

namespace vorn::session {
namespace {

constexpr std::string_view kNotWorkItem = "this session isn't a work item's";
constexpr std::string_view kNoAccess =
    "you can follow this session, not act on it: that needs write access to its repository";

// The grant of a work item's session; none (after saying so) for any other session.
std::optional<sdk::attachGrant> workGrant(loopControl& loop) {
  auto g = loop.view().grant();
  // A grant with Work 0 counts as no work item, so callers that get a grant can put g.Work in a
  // path without checking it again.
  if (!g || g->Work == 0) {
    loop.printError(kNotWorkItem);
    return std::nullopt;
  }
  return g;
}

// Prints the refusal itself, so a caller that gets false just returns without adding a message of
// its own.
bool mayAct(loopControl& loop) {
  if (!loop.view().mayAct()) loop.printError(kNoAccess);
  return loop.view().mayAct();
}

// Counts the steps from space to non-space, so leading, trailing and repeated spaces add nothing:
// "F3  accept" gives 2, and an empty or blank string gives 0. findingCommand relies on this to
// tell a view from a decision.
size_t wordCount(std::string_view s) {
  size_t n = 0;
  bool in = false;
  for (size_t i = 0; i < s.size();) {
    size_t size = 1;
    // Decoding whole characters lets a space of several bytes part words too; size then carries i
    // past the character, so its later bytes are not looked at on their own.
    bool space = base::isSpace(base::decodeRune(s.substr(i), size));
    if (!space && !in) ++n;
    in = !space;
    i += size;
  }
  return n;
}

// A view of the candidate's review, shown with the pager.
template <class View>
void showReview(loopControl& loop, const slashTools& tools, const sdk::attachGrant& g, View view) {
  // The view runs inside the bounded call and must use the ctx it is given, or the loop's limit
  // would not reach its request.
  auto text = loop.bounded([&](const base::Context& ctx) { return view(ctx, loop.view().client(), g); });
  if (!text.ok()) return loop.requestError(text.error());
  tools.page(*text);
}

// A view of the work item, or none after saying why.
template <class View>
std::optional<std::string> workText(loopControl& loop, View view) {
  // The grant comes before the request, so a session without a work item costs no call to the
  // server.
  auto g = workGrant(loop);
  if (!g) return std::nullopt;
  auto text = loop.bounded([&](const base::Context& ctx) { return view(ctx, loop.view().client(), *g); });
  if (!text.ok()) {
    loop.requestError(text.error());
    return std::nullopt;
  }
  return std::move(*text);
}

// For a view that needs nothing but the grant. A handler that must change the text before paging
// calls workText itself, as diffCommand does.
template <class View>
std::optional<loopEnd> pageWork(loopControl& loop, const slashCall& call, View view) {
  if (auto text = workText(loop, view)) call.tools.page(*text);
  return std::nullopt;
}

template <class View>
std::optional<loopEnd> pageReview(loopControl& loop, const slashCall& call, View view) {
  // Takes the grant here because showReview expects one; handlers that already hold a grant call
  // showReview directly, which avoids a second lookup and a second refusal message.
  if (auto g = workGrant(loop)) showReview(loop, call.tools, *g, view);
  return std::nullopt;
}

void synthesis(loopControl& loop, const slashTools& tools, const sdk::attachGrant& g,
               std::string_view argument) {
  // Only the exact word "request" starts a synthesizer. Any other argument, or none, falls through
  // to showing the synthesis there is.
  if (argument == "request") {
    // Write access is asked for in this branch alone, so someone who may only follow the session
    // can still read a synthesis.
    if (!mayAct(loop)) return;
    auto path = base::joinPath({"repos", g.Org, g.Repository, "work"});
    if (!path.ok()) return loop.requestError(path.error());
    workstate::synthesisStarted reply;
    // The request has no body. reply is filled through the pointer and is read only after e has
    // been found clear.
    base::Error e = loop.bounded([&](const base::Context& ctx) {
      return loop.view().client().do_(ctx, "POST", *path + base::format("/%d/review/synthesis", g.Work),
                                      nullptr, &reply);
    });
    if (e) return loop.requestError(e);
    loop.print(
        base::format("The synthesizer started (session %d). Its synthesis is evidence; it passes nothing.\n",
                     reply.Session));
    return;
  }
  // Three outcomes: a failed fetch is reported as an error, a cohort is paged, and a missing state
  // or a state without a cohort gets the plain message at the end.
  auto st = loop.refetchWorkState(g);
  if (!st.ok()) return loop.requestError(st.error());
  if (*st && (*st)->Cohort) return tools.page(workstate::synthesisText(*(*st)->Cohort));
  loop.print("No review cohort on its candidate's head.\n");
}

// A decision or request: one of the session actions on the work item's grant.
using sessionAct = std::function<base::Result<std::string>(
    const base::Context& ctx, const sdk::attachGrant& g, const workstate::confirmFn& confirm)>;

void decide(loopControl& loop, const slashTools& tools, const sessionAct& act) {
  auto g = workGrant(loop);
  if (!g || !mayAct(loop)) return;
  // The person may take their time over the question: only an interrupt ends the wait,
  // and each request keeps the API client's own limit. That interrupt ends the decision
  // alone: it does not pause the agent as well.
  // Once the person said yes before any interrupt, the decision's request may be out.
  bool mayBeOut = false;
  // The callback below is built before the decision's context exists, so it reaches that context
  // through this pointer, which stays null until the decided call starts.
  const base::Context* asking = nullptr;
  const workstate::confirmFn confirm = [&](std::string_view question) {
    const bool yes = tools.confirm(question);
    // Set anew at each question. A yes counts only if the context was still live when the answer
    // came: yes and then an interrupt leaves it true, while an interrupt before the answer, or a
    // no, leaves it false.
    mayBeOut = yes && asking && !asking->done();
    return yes;
  };
  auto text = loop.decided([&](const base::Context& ctx) {
    // Must come before act, since act may ask its question at once and the callback would
    // otherwise find no context and treat a yes as nothing sent.
    asking = &ctx;
    return act(ctx, *g, confirm);
  });
  // Only a cancel while the loop goes on gets this message; when the loop itself is ending, the
  // cancel takes the ordinary error path below. The command it suggests names the item by its Key,
  // or by its number when the Key is empty.
  if (!text.ok() && text.error().is<base::Cancelled>() && !loop.ending()) {
    // Cut short by an interrupt: the server may have recorded it all the same.
    std::string work = g->Key.empty() ? base::format("%d", g->Work) : g->Key;
    loop.printError(mayBeOut ? base::format("interrupted: Vorn may have recorded it already; /status "
                                            "(or vorn work show %s) shows whether it did",
                                            work)
                             : std::string("interrupted: nothing was sent"));
    return;
  }
  if (!text.ok()) return loop.requestError(text.error());
  loop.print(*text);
}

std::optional<loopEnd> decision(loopControl& loop, const slashCall& call, const sessionAct& act) {
  decide(loop, call.tools, act);
  return std::nullopt;
}

}  // namespace

std::optional<loopEnd> workCommand(loopControl& loop, const slashCall& call) {
  return pageWork(loop, call,
                  [&loop](const base::Context& ctx, const api::client& c, const sdk::attachGrant& g) {
                    return workItemPage(ctx, c, g, loop.rich());
                  });
}

std::optional<loopEnd> diffCommand(loopControl& loop, const slashCall& call) {
  auto text =
      workText(loop, [&call](const base::Context& ctx, const api::client& c, const sdk::attachGrant& g) {
        return diffPage(ctx, c, g, call.argument);
      });
  // Styling happens here, between fetch and pager, because it depends on the loop's paint setting,
  // which diffPage is not given.
  if (text) call.tools.page(diffStyle(*text, loop.paint()));
  return std::nullopt;
}

std::optional<loopEnd> changesCommand(loopControl& loop, const slashCall& call) {
  return pageWork(loop, call, changesPage);
}

std::optional<loopEnd> candidateCommand(loopControl& loop, const slashCall& call) {
  return pageWork(loop, call, candidatePage);
}

std::optional<loopEnd> contextCommand(loopControl& loop, const slashCall& call) {
  return pageWork(loop, call, contextPage);
}

std::optional<loopEnd> designCommand(loopControl& loop, const slashCall& call) {
  // Without an argument this is a view, open to those who can only follow; with one it becomes a
  // decision and needs write access.
  if (call.argument.empty()) return pageWork(loop, call, designPage);
  // Capturing by reference works because decide runs the action to its end before this handler
  // returns, so loop and call outlive the lambda.
  return decision(loop, call, [&](const base::Context& ctx, const sdk::attachGrant& g, const auto& yes) {
    return workstate::designAction(ctx, loop.view().client(), g, call.argument, yes);
  });
}

std::optional<loopEnd> reviewsCommand(loopControl& loop, const slashCall& call) {
  return pageReview(loop, call, reviewsPage);
}

std::optional<loopEnd> findingsCommand(loopControl& loop, const slashCall& call) {
  return pageReview(loop, call, findingsPage);
}

std::optional<loopEnd> findingCommand(loopControl& loop, const slashCall& call) {
  // One word names a finding to show, two or more decide on it: "F3" goes to the view below, "F3
  // accept" to findingDecision. No words at all also takes the view path.
  if (wordCount(call.argument) >= 2) {
    return decision(loop, call, [&](const base::Context& ctx, const sdk::attachGrant& g, const auto& yes) {
      return findingDecision(ctx, loop.view().client(), g, call.argument, yes);
    });
  }
  auto g = workGrant(loop);
  if (!g) return std::nullopt;
  // An empty text is not an error here: it means findingView had nothing to show, and findingPage
  // is tried with the same argument.
  auto text = loop.bounded([&](const base::Context& ctx) {
    return workstate::findingView(ctx, loop.view().client(), *g, call.argument);
  });
  if (!text.ok())
    loop.requestError(text.error());
  else if (!text->empty())
    call.tools.page(*text);
  else
    showReview(loop, call.tools, *g,
               [&call](const base::Context& ctx, const api::client& c, const sdk::attachGrant& grant) {
                 return findingPage(ctx, c, grant, call.argument);
               });
  return std::nullopt;
}

std::optional<loopEnd> gatesCommand(loopControl& loop, const slashCall& call) {
  auto g = workGrant(loop);
  if (!g) return std::nullopt;
  auto st = loop.refetchWorkState(*g);
  // A failed fetch and an absent state are treated alike: the error is not printed, and gatesPage
  // makes its own request, whose failure showReview does report.
  if (st.ok() && *st)
    call.tools.page(workstate::gateBlock(**st));
  else
    showReview(loop, call.tools, *g, gatesPage);
  return std::nullopt;
}

std::optional<loopEnd> checksCommand(loopControl& loop, const slashCall& call) {
  auto g = workGrant(loop);
  if (!g) return std::nullopt;
  // Any argument skips the panel and pages the text that evidenceCommand shows.
  if (!call.argument.empty()) {
    showReview(loop, call.tools, *g, checksPage);
    return std::nullopt;
  }
  auto st = loop.refetchWorkState(*g);
  // The panel is drawn from the state just fetched; without one, checksPage takes its place, as
  // gatesCommand does with its own page.
  if (st.ok() && *st)
    call.tools.page(base::CleanLines(viewText(checksPanel(**st), workstate::styleFn(loop.paint()))));
  else
    showReview(loop, call.tools, *g, checksPage);
  return std::nullopt;
}

std::optional<loopEnd> evidenceCommand(loopControl& loop, const slashCall& call) {
  return pageReview(loop, call, checksPage);
}

std::optional<loopEnd> checkCommand(loopControl& loop, const slashCall& call) {
  return pageReview(loop, call,
                    [&call](const base::Context& ctx, const api::client& c, const sdk::attachGrant& g) {
                      return checkPage(ctx, c, g, call.argument);
                    });
}

std::optional<loopEnd> synthesisCommand(loopControl& loop, const slashCall& call) {
  if (auto g = workGrant(loop)) synthesis(loop, call.tools, *g, call.argument);
  return std::nullopt;
}

std::optional<loopEnd> criteriaCommand(loopControl& loop, const slashCall& call) {
  return decision(loop, call, [&](const base::Context& ctx, const sdk::attachGrant& g, const auto& yes) {
    return criteriaDecision(ctx, loop.view().client(), g, call.argument, yes);
  });
}

std::optional<loopEnd> prCommand(loopControl& loop, const slashCall& call) {
  return decision(loop, call, [&](const base::Context& ctx, const sdk::attachGrant& g, const auto& yes) {
    return pullRequestAction(ctx, loop.view().client(), g, yes);
  });
}

std::optional<loopEnd> approveCommand(loopControl& loop, const slashCall& call) {
  return decision(loop, call, [&](const base::Context& ctx, const sdk::attachGrant& g, const auto& yes) {
    // Approving and rejecting share one action: false here approves, and true in rejectCommand
    // rejects. Swapping them would reverse the decision.
    return workstate::approveAction(ctx, loop.view().client(), g, false, call.argument, yes);
  });
}

std::optional<loopEnd> rejectCommand(loopControl& loop, const slashCall& call) {
  return decision(loop, call, [&](const base::Context& ctx, const sdk::attachGrant& g, const auto& yes) {
    return workstate::approveAction(ctx, loop.view().client(), g, true, call.argument, yes);
  });
}

std::optional<loopEnd> integrateCommand(loopControl& loop, const slashCall& call) {
  return decision(loop, call, [&](const base::Context& ctx, const sdk::attachGrant& g, const auto& yes) {
    return workstate::integrateAction(ctx, loop.view().client(), g, yes);
  });
}

// Collects reasons in groups that can add up: access or run, then work item, then candidate. The
// order of the pushes is the order of the lines, so moving a block changes what the person reads
// first.
std::vector<std::string> unavailable(bool mayAct, const sdk::Run* run, bool workItem,
                                     const workstate::State* state, const std::vector<slashRow>& rows) {
  // The commands that give a reason, in the order of their ranks.
  auto words = [&rows](notNow why) {
    std::vector<std::pair<int, std::string>> named;
    for (const auto& row : rows)
      for (const auto& in : row.unavailable)
        if (in.why == why)
          named.emplace_back(row.unavailableRank,
                             in.shown.empty() ? "/" + std::string(row.word) : std::string(in.shown));
    // Compares ranks alone and is stable, so rows of equal rank keep their table order: /b at 2,
    // /a at 1 and /c at 2 come out as "/a /b /c".
    std::stable_sort(named.begin(), named.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    std::string out;
    for (const auto& [rank, shown] : named) out += (out.empty() ? "" : " ") + shown;
    return out;
  };
  std::vector<std::string> out;
  // A reason no row gives has no line.
  auto line = [&](notNow why, std::string_view text) {
    if (std::string named = words(why); !named.empty()) out.push_back(named + ": " + std::string(text));
  };
  // mayAct is the parameter here and hides the helper of that name. Without write access the run's
  // reasons are left out, since the refusal already covers them.
  if (!mayAct) {
    std::string controls = words(notNow::readOnly), decisions = words(notNow::readOnlyDecision);
    if (!controls.empty() || !decisions.empty()) {
      out.push_back(controls + ", guidance, answers, " + decisions + ":");
      out.push_back(base::format("    %s", kNoAccess));
    }
  } else if (run) {
    const std::string& s = run->State;
    const bool over = sdk::over(s);
    // The first match wins. The takeover test must precede the held one, because a run taken over
    // is also in the held state and would otherwise be told "you haven't taken it over".
    if (over) {
      line(notNow::runOver, "its run has " + s);
    } else if (sdk::heldForTakeover(*run)) {
      line(notNow::yours, "it's yours now: /return hands it back");
    } else if (s == sdk::kHeldState) {
      line(notNow::held, "it's held already");
      line(notNow::notTakenOver, "you haven't taken it over");
    } else {
      line(notNow::notHeld, "it's " + base::spaced(s) + ", not held");
      line(notNow::notTakenOver, "you haven't taken it over");
    }
    // Stands outside the chain, so it adds to the line above: a held run that isn't local gets the
    // held, not-taken-over and sandbox reasons together.
    if (run->Execution != "local" && !over)
      line(notNow::sandboxed,
           "its run is in Vorn Core's sandbox: only a run on a person's machine has a working copy to take "
           "over");
    if (s == sdk::kWaitingForHumanState)
      line(notNow::waitsForAnswer, "it waits for your answer: answer first");
  }
  // Independent of access, so a follower of a session without a work item gets both refusals.
  if (!workItem) {
    if (std::string named = words(notNow::noWorkItem); !named.empty()) {
      out.push_back(named + ":");
      out.push_back(base::format("    %s", kNotWorkItem));
    }
  }
  // A null state adds nothing, rather than claiming there is no candidate.
  if (state && mayAct) {
    // Each step hides the later ones: without a candidate, or once it is merged, the pull request
    // and gate lines don't appear.
    if (!state->Candidate) {
      line(notNow::noCandidate, "there's no candidate yet");
    } else if (state->Integration.Merged) {
      line(notNow::integrated, "it's integrated");
    } else {
      const auto& pull = state->Integration.PullRequest;
      // A number of 0 or less counts as no pull request, like an empty value: 42 gives "it has
      // pull request #42", 0 gives the other line.
      if (pull && *pull > 0)
        line(notNow::hasPullRequest, base::format("it has pull request #%d", *pull));
      else
        line(notNow::noPullRequest, "there's no pull request yet");
      // An automatic gate takes precedence even while unmet, so the two gate reasons never appear
      // together. A satisfied gate that isn't automatic adds no line.
      if (state->Gate.Automatic)
        line(notNow::automaticGate, "Vorn Core integrates it on its own once its gate is satisfied");
      else if (state->Gate.State != "satisfied")
        line(notNow::gateUnmet, "its gate is " + workstate::gateWord(*state) + " (/gates says why)");
    }
  }
  return out;
}

}  // namespace vorn::session
