#include "session/slash_work.h"

#include <optional>
#include <utility>

#include "base/format.h"
#include "base/io.h"
#include "base/text.h"
#include "base/url.h"
#include "session/panels.h"
#include "session/review_view.h"
#include "session/session_action.h"
#include "session/work_views.h"
#include "workstate/gate.h"
#include "workstate/state_text.h"
#include "workstate/state_text_cohort.h"
#include "workstate/workstate.h"

namespace vorn::session {
namespace {

constexpr std::string_view kNotWorkItem = "this session isn't a work item's";
constexpr std::string_view kNoAccess =
    "you can follow this session, not act on it: that needs write access to its repository";

struct synthesisReply {
  std::int64_t Session = 0;
};
VORN_JSON(synthesisReply, (Session, "session"))

// The grant of a work item's session; none (after saying so) for any other session.
std::optional<sdk::attachGrant> workGrant(attachLoop& loop) {
  auto g = loop.grant();
  if (!g || g->Work == 0) {
    loop.printError(kNotWorkItem);
    return std::nullopt;
  }
  return g;
}

bool mayAct(attachLoop& loop) {
  if (!loop.mayAct()) loop.printError(kNoAccess);
  return loop.mayAct();
}

size_t wordCount(std::string_view s) {
  size_t n = 0;
  bool in = false;
  for (size_t i = 0; i < s.size();) {
    size_t size = 1;
    bool space = base::isSpace(base::decodeRune(s.substr(i), size));
    if (!space && !in) ++n;
    in = !space;
    i += size;
  }
  return n;
}

void showReview(attachLoop& loop, const slashTools& tools, const sdk::attachGrant& g, std::string_view name,
                std::string_view argument) {
  auto text = loop.bounded(
      [&](const base::Context& ctx) { return reviewViewText(ctx, loop.client(), g, name, argument); });
  if (!text.ok()) return loop.requestError(text.error());
  tools.page(*text);
}

void workView(attachLoop& loop, const slashTools& tools, const sdk::attachGrant& g, std::string_view name,
              std::string_view argument) {
  auto text = loop.bounded([&](const base::Context& ctx) {
    return workViewText(ctx, loop.client(), g, name, argument, loop.rich());
  });
  if (!text.ok()) return loop.requestError(text.error());
  tools.page(name == "diff" ? diffStyle(*text, loop.paint()) : *text);
}

void synthesis(attachLoop& loop, const slashTools& tools, const sdk::attachGrant& g,
               std::string_view argument) {
  if (argument == "request") {
    if (!mayAct(loop)) return;
    auto path = base::joinPath({"repos", g.Org, g.Repository, "work"});
    if (!path.ok()) return loop.requestError(path.error());
    synthesisReply reply;
    base::Error e = loop.bounded([&](const base::Context& ctx) {
      return loop.client().do_(ctx, "POST", *path + base::format("/%d/review/synthesis", g.Work), nullptr,
                               &reply);
    });
    if (e) return loop.requestError(e);
    loop.print(
        base::format("The synthesizer started (session %d). Its synthesis is evidence; it passes nothing.\n",
                     reply.Session));
    return;
  }
  auto st = loop.refetchWorkState(g);
  if (!st.ok()) return loop.requestError(st.error());
  if (*st && (*st)->Cohort) return tools.page(workstate::synthesisText(*(*st)->Cohort));
  loop.print("No review cohort on its candidate's head.\n");
}

void decide(attachLoop& loop, const slashTools& tools, std::string_view name, std::string_view argument) {
  auto g = workGrant(loop);
  if (!g || !mayAct(loop)) return;
  // The person may take their time over the question: only an interrupt ends the wait,
  // and each request keeps the API client's own limit. That interrupt ends the decision
  // alone: it does not pause the agent as well.
  // Once the person said yes before any interrupt, the decision's request may be out.
  bool mayBeOut = false;
  const base::Context* asking = nullptr;
  const workstate::confirmFn confirm = [&](std::string_view question) {
    const bool yes = tools.confirm(question);
    mayBeOut = yes && asking && !asking->done();
    return yes;
  };
  auto text = loop.decided([&](const base::Context& ctx) {
    asking = &ctx;
    return sessionAction(ctx, loop.client(), *g, name, argument, confirm);
  });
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

}  // namespace

std::optional<loopEnd> workDecision(attachLoop& loop, const slashCall& call) {
  decide(loop, call.tools, call.name, call.argument);
  return std::nullopt;
}

std::optional<loopEnd> workPage(attachLoop& loop, const slashCall& call) {
  if (auto g = workGrant(loop)) workView(loop, call.tools, *g, call.name, call.argument);
  return std::nullopt;
}

std::optional<loopEnd> designCommand(attachLoop& loop, const slashCall& call) {
  if (!call.argument.empty()) return workDecision(loop, call);
  return workPage(loop, call);
}

std::optional<loopEnd> findingCommand(attachLoop& loop, const slashCall& call) {
  if (wordCount(call.argument) >= 2) return workDecision(loop, call);
  auto g = workGrant(loop);
  if (!g) return std::nullopt;
  auto text = loop.bounded([&](const base::Context& ctx) {
    return workstate::findingView(ctx, loop.client(), *g, call.argument);
  });
  if (!text.ok())
    loop.requestError(text.error());
  else if (!text->empty())
    call.tools.page(*text);
  else
    showReview(loop, call.tools, *g, "finding", call.argument);
  return std::nullopt;
}

std::optional<loopEnd> gatesCommand(attachLoop& loop, const slashCall& call) {
  auto g = workGrant(loop);
  if (!g) return std::nullopt;
  auto st = loop.refetchWorkState(*g);
  if (st.ok() && *st)
    call.tools.page(workstate::gateBlock(**st));
  else
    showReview(loop, call.tools, *g, "gates", call.argument);
  return std::nullopt;
}

std::optional<loopEnd> checksCommand(attachLoop& loop, const slashCall& call) {
  auto g = workGrant(loop);
  if (!g) return std::nullopt;
  if (!call.argument.empty()) {
    showReview(loop, call.tools, *g, "checks", call.argument);
    return std::nullopt;
  }
  auto st = loop.refetchWorkState(*g);
  if (st.ok() && *st)
    call.tools.page(viewText(checksPanel(**st), workstate::styleFn(loop.paint())));
  else
    showReview(loop, call.tools, *g, "checks", call.argument);
  return std::nullopt;
}

std::optional<loopEnd> evidenceCommand(attachLoop& loop, const slashCall& call) {
  if (auto g = workGrant(loop)) showReview(loop, call.tools, *g, "checks", call.argument);
  return std::nullopt;
}

std::optional<loopEnd> reviewCommand(attachLoop& loop, const slashCall& call) {
  if (auto g = workGrant(loop)) showReview(loop, call.tools, *g, call.name, call.argument);
  return std::nullopt;
}

std::optional<loopEnd> synthesisCommand(attachLoop& loop, const slashCall& call) {
  if (auto g = workGrant(loop)) synthesis(loop, call.tools, *g, call.argument);
  return std::nullopt;
}

std::vector<std::string> unavailable(bool mayAct, const sdk::Run* run, bool workItem,
                                     const workstate::State* state) {
  std::vector<std::string> out;
  if (!mayAct) {
    out.emplace_back(
        "/pause /resume /takeover /return /cancel /stop, guidance, answers, /finding … /criteria /design "
        "approve "
        "/pr /approve /reject /integrate:");
    out.emplace_back(base::format("    %s", kNoAccess));
  } else if (run) {
    const std::string& s = run->State;
    const bool over = sdk::over(s);
    if (over) {
      out.push_back("/pause /resume /takeover /return /cancel /stop: its run has " + s);
    } else if (s == "held" && run->Hold == "takeover") {
      out.emplace_back("/pause /resume: it's yours now: /return hands it back");
    } else if (s == "held") {
      out.emplace_back("/pause: it's held already");
      out.emplace_back("/return: you haven't taken it over");
    } else {
      out.push_back("/resume: it's " + base::spaced(s) + ", not held");
      out.emplace_back("/return: you haven't taken it over");
    }
    if (run->Execution != "local" && !over)
      out.emplace_back(
          "/takeover: its run is in Vorn Core's sandbox: only a run on a person's machine has a working copy "
          "to take "
          "over");
    if (s == "waiting_for_human")
      out.emplace_back("/pause /takeover: it waits for your answer: answer first");
  }
  if (!workItem) {
    out.emplace_back(
        "/work /design /changes /diff /candidate /reviews /findings /checks /gates /pr /approve /reject "
        "/integrate:");
    out.emplace_back(base::format("    %s", kNotWorkItem));
  }
  if (state && mayAct) {
    if (!state->Candidate) {
      out.emplace_back("/candidate /pr /approve /reject /integrate: there's no candidate yet");
    } else if (state->Integration.Merged) {
      out.emplace_back("/pr /approve /reject /integrate: it's integrated");
    } else {
      const auto& pull = state->Integration.PullRequest;
      if (pull && *pull > 0)
        out.push_back(base::format("/pr: it has pull request #%d", *pull));
      else
        out.emplace_back("/approve /reject /integrate: there's no pull request yet");
      if (state->Gate.Automatic)
        out.emplace_back("/integrate: Vorn Core integrates it on its own once its gate is satisfied");
      else if (state->Gate.State != "satisfied")
        out.push_back("/integrate: its gate is " + workstate::gateWord(*state) + " (/gates says why)");
    }
  }
  return out;
}

}  // namespace vorn::session
