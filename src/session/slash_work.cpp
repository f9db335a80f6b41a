#include "session/slash_work.h"

#include <optional>
#include <utility>

#include "base/format.h"
#include "base/io.h"
#include "base/report.h"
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

void refuse(attachLoop& loop, std::string_view why) {
  loop.printer.Flush();
  (void)base::reportError(*loop.err, base::Error(std::string(why)));
}

// The grant of a work item's session; none (after saying so) for any other session.
std::optional<sdk::attachGrant> workGrant(attachLoop& loop) {
  auto g = loop.grant();
  if (!g || g->Work == 0) {
    refuse(loop, kNotWorkItem);
    return std::nullopt;
  }
  return g;
}

bool mayAct(attachLoop& loop) {
  if (!loop.mayAct) refuse(loop, kNoAccess);
  return loop.mayAct;
}

// A text printed as it comes, after what the transcript holds back.
void print(attachLoop& loop, std::string_view text) {
  loop.printer.Flush();
  (void)loop.out->write(text);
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

// The work state afresh; a state replaces the loop's. None when the server gives none.
base::Result<std::optional<workstate::State>> freshState(attachLoop& loop, const sdk::attachGrant& g) {
  auto st = loop.io_.bounded(loop.ctx, [&](const base::Context& ctx) {
    return workstate::fetchWorkState(ctx, loop.c, g.Org, g.Repository, base::format("%d", g.Work));
  });
  if (st.ok() && *st) loop.state = **st;
  return st;
}

void showReview(attachLoop& loop, const slashTools& tools, const sdk::attachGrant& g, std::string_view name,
                std::string_view argument) {
  auto text = loop.io_.bounded(
      loop.ctx, [&](const base::Context& ctx) { return reviewViewText(ctx, loop.c, g, name, argument); });
  if (!text.ok()) return loop.requestError(text.error());
  tools.page(*text);
}

void workView(attachLoop& loop, const slashTools& tools, const sdk::attachGrant& g, std::string_view name,
              std::string_view argument) {
  auto text = loop.io_.bounded(loop.ctx, [&](const base::Context& ctx) {
    return workViewText(ctx, loop.c, g, name, argument, loop.rich());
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
    base::Error e = loop.io_.bounded(loop.ctx, [&](const base::Context& ctx) {
      return loop.c.do_(ctx, "POST", *path + base::format("/%d/review/synthesis", g.Work), nullptr, &reply);
    });
    if (e) return loop.requestError(e);
    print(loop, base::format(
                    "The synthesizer started (session %d). Its synthesis is evidence; it passes nothing.\n",
                    reply.Session));
    return;
  }
  auto st = freshState(loop, g);
  if (!st.ok()) return loop.requestError(st.error());
  if (*st && (*st)->Cohort) return tools.page(workstate::synthesisText(*(*st)->Cohort));
  print(loop, "No review cohort on its candidate's head.\n");
}

void decide(attachLoop& loop, const slashTools& tools, std::string_view name, std::string_view argument) {
  auto g = workGrant(loop);
  if (!g || !mayAct(loop)) return;
  // The person may take their time over the question: only an interrupt ends the wait,
  // and each request keeps the API client's own limit.
  // Once the person said yes before any interrupt, the decision's request may be out.
  bool mayBeOut = false;
  const base::Context* asking = nullptr;
  const workstate::confirmFn confirm = [&](std::string_view question) {
    const bool yes = tools.confirm(question);
    mayBeOut = yes && asking && !asking->done();
    return yes;
  };
  auto text = loop.io_.interruptible(loop.ctx, [&](const base::Context& ctx) {
    asking = &ctx;
    return sessionAction(ctx, loop.c, *g, name, argument, confirm);
  });
  if (!text.ok() && text.error().is<base::Cancelled>() && !loop.ctx.done()) {
    // Cut short by an interrupt: the server may have recorded it all the same.
    loop.printer.Flush();
    std::string work = g->Key.empty() ? base::format("%d", g->Work) : g->Key;
    (void)base::reportError(
        *loop.err,
        base::Error(mayBeOut ? base::format("interrupted: Vorn may have recorded it already; /status "
                                            "(or vorn work show %s) shows whether it did",
                                            work)
                             : std::string("interrupted: nothing was sent")));
    return;
  }
  if (!text.ok()) return loop.requestError(text.error());
  print(loop, *text);
}

}  // namespace

bool workSlash(attachLoop& loop, const slashTools& tools, std::string_view name, std::string_view argument) {
  const size_t argWords = wordCount(argument);
  if (name == "pr" || name == "approve" || name == "reject" || name == "integrate" || name == "merge" ||
      name == "criteria" || (name == "design" && !argument.empty()) || (name == "finding" && argWords >= 2)) {
    decide(loop, tools, name, argument);
    return true;
  }

  const bool view = name == "work" || name == "changes" || name == "candidate" || name == "context" ||
                    name == "diff" || name == "design" || name == "gates" || name == "finding" ||
                    name == "checks" || name == "evidence" || name == "check" || name == "reviews" ||
                    name == "findings" || name == "synthesis";
  if (!view) return false;
  auto g = workGrant(loop);
  if (!g) return true;

  if (name == "work" || name == "changes" || name == "candidate" || name == "context" || name == "diff" ||
      name == "design") {
    workView(loop, tools, *g, name, argument);
  } else if (name == "gates") {
    auto st = freshState(loop, *g);
    if (st.ok() && *st)
      tools.page(workstate::gateBlock(**st));
    else
      showReview(loop, tools, *g, "gates", argument);
  } else if (name == "finding") {
    auto text = loop.io_.bounded(loop.ctx, [&](const base::Context& ctx) {
      return workstate::findingView(ctx, loop.c, *g, argument);
    });
    if (!text.ok())
      loop.requestError(text.error());
    else if (!text->empty())
      tools.page(*text);
    else
      showReview(loop, tools, *g, "finding", argument);
  } else if (name == "checks" && argument.empty()) {
    auto st = freshState(loop, *g);
    if (st.ok() && *st)
      tools.page(viewText(checksPanel(**st), workstate::styleFn(loop.paint())));
    else
      showReview(loop, tools, *g, "checks", argument);
  } else if (name == "evidence") {
    showReview(loop, tools, *g, "checks", argument);
  } else if (name == "synthesis") {
    synthesis(loop, tools, *g, argument);
  } else {
    showReview(loop, tools, *g, name, argument);
  }
  return true;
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

namespace {

struct helpRow {
  std::string_view command;
  std::vector<std::string_view> text;  // the first line, then its continuations
};

std::string makeHelp() {
  constexpr size_t kColumn = 19;
  const helpRow rows[] = {
      {"/ask QUESTION", {"answered in the agent's next message, then it goes on;", "a chat when it's held"}},
      {"/guide TEXT", {"guidance it gets when it goes on"}},
      {"/status", {"the work's state, the session and its runs"}},
      {"/agents",
       {"its runs and the work's sessions by role; /agent N follows",
        "another, with its role's view, menu and controls"}},
      {"/use RUN", {"sends what you type and the controls to one run"}},
      {"/work", {"the work item, its acceptance criteria and sessions"}},
      {"/design", {"the technical design, when the work's risk needs one"}},
      {"/context", {"what its agent started from, and its token budget"}},
      {"/changes", {"the files the candidate changes (paged)"}},
      {"/diff [PATH]", {"their patches, or one file's (paged)"}},
      {"/candidate", {"the candidate and its revisions"}},
      {"/reviews", {"the candidate's reviews, with /findings and /finding ID"}},
      {"/checks",
       {"the checks panel with its marks ✓ ○ ✗ !, with /evidence", "and /check NAME (a check's log, paged)"}},
      {"/gates", {"each condition ✓ met, ✗ unmet, ○ pending, and what's next"}},
      {"/finding ID", {"one finding or proposal in full"}},
      {"/finding P-ID accept|reject REASON|needs-evidence [note]", {"triage a proposal, asked first"}},
      {"/finding F-ID resolve|withdraw [note]", {"close an open finding, asked first"}},
      {"/criteria confirm|reopen N", {"your word on the Nth acceptance criterion"}},
      {"/design approve [reason]", {"approve the design as yourself"}},
      {"/design N accept|reject REASON", {"triage the design's proposal N"}},
      {"/design N resolve|withdraw [note]", {"close the design's finding N"}},
      {"/pr", {"open the candidate's pull request"}},
      {"/approve [comment]", {"approve the candidate, or /reject REASON it (asked first)"}},
      {"/integrate", {"merges when the gate allows; /merge too; asked first"}},
      {"/history [N]", {"the N events before the earliest shown, 30 by default"}},
      {"/verbose", {"every tool call shown, or grouped again"}},
      {"/pause", {"pause the agent (Ctrl+C too)"}},
      {"/resume [keep|discard] [guidance]",
       {"go on, saying what happens to the working copy", "after an emergency stop or an outside change"}},
      {"/takeover", {"pause it and make you its working copy's only writer"}},
      {"/return", {"hand it back; your changes are committed as yours"}},
      {"/cancel", {"end its run"}},
      {"/stop", {"emergency stop: its process is killed at once"}},
      {"/detach", {"leave it running (Ctrl+D too)"}},
  };
  std::string out =
      "What you type guides the agent, or answers its question when it waits for one.\n"
      "When it's held, or over on a person's machine, what you type is a chat: it answers\n"
      "read-only from its working copy, and remembers it when it goes on.\n";
  for (const auto& r : rows) {
    std::string cmd(r.command);
    cmd = base::runeCount(cmd) < kColumn ? base::padRight(cmd, kColumn) : cmd + "   ";
    out += "  " + cmd + std::string(r.text.front()) + "\n";
    for (size_t i = 1; i < r.text.size(); ++i)
      out += std::string(kColumn + 2, ' ') + std::string(r.text[i]) + "\n";
  }
  return out;
}

}  // namespace

const std::string& slashHelp() {
  static const std::string help = makeHelp();
  return help;
}

}  // namespace vorn::session
