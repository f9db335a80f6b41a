/*
 * Carries out one agent subcommand on one work item of one repository. agentWorkCommand parses the
 * flag set that the subcommands share, settles ORG/REPO and the item reference, builds the item's
 * API path, and gives the frame a factory for the agentCall that a handler from agentSubcommands
 * receives. The handlers send their requests below that path and print the reply. Starting,
 * revising and resuming can also hand the terminal to attachSession, whose exit code then becomes
 * the command's. Checks of the command line come before the login, so a bad line is refused
 * without a request about the item.
 */
#include "cli/work_agent.h"

#include <cmath>
#include <limits>
#include <optional>
#include <variant>

#include "api/config.h"
#include "base/flags.h"
#include "base/format.h"
#include "base/sanitize.h"
#include "base/url.h"
#include "cli/auth.h"
#include "cli/call.h"
#include "cli/pr.h"
#include "cli/subcommand.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/process.h"
#include "sdk/records.h"
#include "workstate/records.h"
#include "workstate/state_text.h"
#include "workstate/state_text_cohort.h"

namespace vorn::cli {

using base::JsonAny;

namespace {

// Added after the person's own note by --ask-before-publish. It therefore has an effect only in
// the subcommands that send c.note: start, revise and resume.
constexpr std::string_view kAskBeforePublish =
    "Before you publish (candidate_publish), ask the person with session_ask_human: say in a few lines what "
    "changed (files, what each change does, what you tested) and offer two options: \"Publish\" and \"Not "
    "yet: "
    "wait for my guidance\". Publish only on \"Publish\". On \"Not yet\", wait for their guidance and follow "
    "it.";

// One flag set serves every agent subcommand, so a flag parses after any word and a handler that
// does not read it ignores it. The members are references to the values fs hands out; a copy of
// this struct would still refer to the original's values, which is why agentCall holds it by
// reference.
struct agentFlags {
  explicit agentFlags(const std::string& name, Writer& err)
      : fs(name, err),
        title(fs.string("title", "", "the title")),
        bug(fs.boolean("bug", false, "a bug rather than a task")),
        description(fs.string("description", "", "what to do, in full")),
        descriptionFile(fs.string("description-file", "", "read the description from a file (- for stdin)")),
        target(fs.string("target", "", "the branch the work is for (default: the default branch)")),
        state(fs.string("state", "open", "which work items to list: open, done or all")),
        note(fs.string("note", "", "what you want this time")),
        reason(fs.string("reason", "", "why")),
        answer(fs.string("answer", "", "your answer")),
        from(fs.integer("from", 0, "from @N (0: the base)")),
        to(fs.integer("to", 0, "to @N (0: the latest)")),
        noAttach(fs.boolean("no-attach", false, "don't follow the session it starts")),
        request(fs.boolean("request", false, "synthesis: ask Core to synthesize the cohort's reviews")),
        source(
            fs.string("source", "", "import-report: what made the report (e.g. an OpenCode skill's name)")),
        file(fs.string("file", "", "import-report: the report (Markdown)")),
        models(fs.string("models", "", "import-report: the models it says ran, comma-separated (its claim)")),
        summary(fs.string("summary", "", "import-report: a summary")),
        askBeforePublish(fs.boolean("ask-before-publish", false,
                                    "the agent checks with you, with what changed, before it publishes")),
        keep(fs.boolean("keep", false, "resume: a held run goes on with its working copy as it is")),
        discard(fs.boolean("discard", false,
                           "resume: a held run goes on with its working copy's changes discarded")) {}
  // Has to stay the first member: members are initialised in declaration order, and each reference
  // below is bound to what a call on fs returns.
  base::FlagSet fs;
  std::string& title;
  bool& bug;
  std::string &description, &descriptionFile, &target, &state, &note, &reason, &answer;
  std::int64_t &from, &to;
  bool &noAttach, &request;
  std::string &source, &file, &models, &summary;
  bool &askBeforePublish, &keep, &discard;
};

// One agent subcommand after the common steps.
struct agentCall : Call {
  // Lives in agentWorkCommand's frame, like the config and the operands, so an agentCall must not
  // outlive that call.
  agentFlags& flags;
  // Kept whole beside org and repo because resume prints it back inside the command lines it
  // suggests.
  std::string repoArg;  // ORG/REPO as typed or as found in the clone
  std::string org, repo;
  std::string ref;   // the normalised reference
  std::string path;  // /repos/{org}/{repo}/work/{ref}
  // The --note text, followed by kAskBeforePublish when that was asked for. Handlers read this one
  // and not flags.note, which lacks the addition.
  std::string note;
  std::string choice;  // resume: "keep", "discard" or ""
  Reader& in;
  const Env& env;
};

// The session that follows an action, or the error line when none is going on.
int handOver(agentCall& c, const workItem& w) {
  // Points into w.sessions, so the item has to stay alive and unchanged until attachSession has
  // been given the id.
  const sdk::workSessionRef* s = newestGoingOn(w.sessions);
  if (!s) return c.fail(base::Error("it has no session going on"));
  (void)base::fprintf(c.out,
                      "Following session %d (vorn session attach %s/%d); Ctrl+D leaves it running.\n\n",
                      s->ID, c.org, s->ID);
  return attachSession(c.ctx, c.org, s->ID, c.in, c.out, c.err, c.env);
}

// The note is sent even when it is empty, as an empty string and not as a missing key.
JsonAny noteBody(const agentCall& c) {
  JsonAny body = JsonAny::object();
  body.set("note", JsonAny::string(c.note));
  return body;
}

// Posts to the item's actions/NAME and prints the item that comes back. Only start_work and revise
// go on to follow a session, found in that same reply, and --no-attach ends them after the
// printout. The body is a JSON object, or nullptr for an action that takes none.
template <class B>
int action(agentCall& c, std::string_view name, const B& body) {
  workItem w;
  if (int rc = c.send("POST", c.path + "/actions/" + std::string(name), body, &w)) return rc;
  printAgentItem(c.out, w);
  if ((name == "start_work" || name == "revise") && !c.flags.noAttach) {
    (void)c.out.write("\n");
    return handOver(c, w);
  }
  return 0;
}

int startCmd(agentCall& c) { return action(c, "start_work", noteBody(c)); }
int reviseCmd(agentCall& c) { return action(c, "revise", noteBody(c)); }
int stopCmd(agentCall& c) { return action(c, "stop", nullptr); }
// The reason is optional here: without --reason an empty string is sent.
int discardCmd(agentCall& c) {
  JsonAny body = JsonAny::object();
  body.set("reason", JsonAny::string(c.flags.reason));
  return action(c, "discard", body);
}

// Chooses by the item's newest session that is not over. Without one, a note turns the command
// into a revise, and no note shows the last session as it ended. With one, a held run is settled
// first and the session is then followed.
int resumeCmd(agentCall& c) {
  workItem w;
  if (int rc = c.send("GET", c.path, nullptr, &w)) return rc;
  const sdk::workSessionRef* s = newestGoingOn(w.sessions);
  if (!s) {
    // --keep and --discard speak about a held run's working copy, and only a session that is going
    // on can be held, so the choice is an error here rather than being dropped silently.
    if (!c.choice.empty())
      return c.fail(base::Error("it has no session going on: nothing is held to resume"));
    // A note is new guidance and needs a new run. An item that never had a session has nothing to
    // show, so it takes the same way; this also guarantees that back() below has an element.
    if (!c.note.empty() || w.sessions.empty()) return action(c, "revise", noteBody(c));
    const sdk::workSessionRef& last = w.sessions.back();
    if (c.flags.noAttach) {
      // The state block is an extra: when it cannot be fetched, or there is none, the lines about
      // the last session are still printed and the exit code stays 0.
      auto st = workstate::fetchWorkState(c.ctx, c.api, c.org, c.repo, c.ref);
      if (st.ok() && *st) {
        outputKind k = outputStyle(c.out, c.env);
        (void)c.out.write(workstate::stateBlock(**st, k.rich, k.style));
      }
    }
    (void)base::fprintf(
        c.out, "Its last session, %d, is over (%s). To have the agent go on: vorn work revise %s %s\n",
        last.ID, spaced(last.State), c.repoArg, c.ref);
    if (c.flags.noAttach) return 0;
    (void)base::fprintf(c.out, "Showing session %d (vorn session attach %s/%d); ^d leaves.\n\n", last.ID,
                        c.org, last.ID);
    // Attaches to a session that is already over, so handOver, which looks only for one going on,
    // cannot be used.
    return attachSession(c.ctx, c.org, last.ID, c.in, c.out, c.err, c.env);
  }
  if (c.flags.noAttach) printAgentItem(c.out, w);
  // settleHeldRun closes its own attachment before it returns, so the hand-over below does not
  // open a second one beside it. The command text is the line a person can type to resume this
  // item.
  auto [held, e] = settleHeldRun(c.ctx, c.api, c.org, s->ID, c.choice, c.note,
                                 "vorn work resume " + c.repoArg + " " + c.ref, c.out);
  if (e) {
    // Without a choice nothing was asked of the run, so a failed look at it is no failure;
    // under --no-attach the person would otherwise never learn whether it is held.
    if (!c.choice.empty() || c.flags.noAttach) return c.fail(e);
  }
  // Without a hand-over the exit code tells the outcome: 1 while the run is still held, 0
  // otherwise. With one, the held flag is not looked at and the session's exit code counts.
  if (c.flags.noAttach) return held ? 1 : 0;
  if (!c.choice.empty()) (void)c.out.write("\n");
  return handOver(c, w);
}

// Prefers the work state's block and its sessions. When that state cannot be fetched or is absent,
// it falls back to the plain item, the candidate's history and the item's own session list, still
// with exit code 0.
int showCmd(agentCall& c) {
  workItem w;
  if (int rc = c.send("GET", c.path, nullptr, &w)) return rc;
  auto st = workstate::fetchWorkState(c.ctx, c.api, c.org, c.repo, c.ref);
  if (!st.ok() || !*st) {
    printAgentItem(c.out, w);
    sdk::Candidate cand;
    // The candidate is asked for with request and not send, because a failure here, such as an
    // item without a candidate, only leaves the history out.
    if (!c.request("GET", c.path + "/candidate", nullptr, &cand)) {
      std::string s;
      for (const auto& r : cand.History) {
        // The precision cuts the commit to its first 12 characters, and only the first line of the
        // summary is kept, so each revision takes one line.
        s += base::format("  @%d %.12s %s\n", r.Position, r.Commit, base::firstLine(r.Summary));
      }
      (void)c.out.write(s);
    }
    std::string s;
    for (const auto& ss : w.sessions) s += base::format("session %d: %s, %s\n", ss.ID, ss.Action, ss.State);
    (void)c.out.write(s);
    return 0;
  }
  const workstate::State& state = **st;
  outputKind k = outputStyle(c.out, c.env);
  std::string s = workstate::stateBlock(state, k.rich, k.style);
  // Only the first row carries the label; the others print an empty string in the same 10-column
  // field, which keeps the session ids aligned.
  bool first = true;
  for (const auto& ss : state.Sessions) {
    s += base::format("%-10s %d · %s · %s\n", first ? "Sessions" : "", ss.ID,
                      base::toLower(workstate::roleTitle(ss.Role)), spaced(ss.State));
    first = false;
  }
  (void)c.out.write(s);
  return 0;
}

struct sessionRequest {
  std::int64_t id = 0;
  std::string question;
  std::string state;
};
VORN_JSON(sessionRequest, (id, "id"), (question, "question"), (state, "state"))

struct sessionRequests {
  std::vector<sessionRequest> requests;
};
VORN_JSON(sessionRequests, (requests, "requests"))

int answerCmd(agentCall& c) {
  // An empty answer cannot be told from a missing flag, so both end here, before any request.
  if (c.flags.answer.empty()) return c.fail(base::Error("--answer is required"));
  workItem w;
  if (int rc = c.send("GET", c.path, nullptr, &w)) return rc;
  // Goes from the newest session to the oldest, finished ones included, and answers just the first
  // open request it meets. With sessions 4, 7 and 9 it asks 9 first, and looks at 7 only if 9 has
  // no open request.
  for (auto it = w.sessions.rbegin(); it != w.sessions.rend(); ++it) {
    std::string sessionPath = base::format("%s/sessions/%d", c.path, it->ID);
    sessionRequests got;
    // A session whose requests cannot be read ends the command. Passing over it could send the
    // answer to an older question than the one the person means.
    if (int rc = c.send("GET", sessionPath, nullptr, &got)) return rc;
    for (const auto& r : got.requests) {
      if (r.state != "open") continue;
      JsonAny body = JsonAny::object();
      body.set("answer", JsonAny::string(c.flags.answer));
      if (base::Error e = c.request("POST", base::format("%s/requests/%d/answer", sessionPath, r.id), body)) {
        return c.fail(e);
      }
      (void)base::fprintf(c.out, "Answered: %s\n", r.question);
      return 0;
    }
  }
  return c.fail(base::Error("the agent has no open question"));
}

// A comparison as `vorn work diff` reads it: a file is named by its "path", where the
// session's views read "filename" (session/compare.h's comparison).
struct comparedFile {
  std::string path;
  std::string status;
  std::string patch;
};
VORN_JSON(comparedFile, (path, "path"), (status, "status"), (patch, "patch"))

struct comparison {
  std::int64_t from = 0;
  std::int64_t to = 0;
  std::vector<comparedFile> files;
};
VORN_JSON(comparison, (from, "from"), (to, "to"), (files, "files"))

int diffCmd(agentCall& c) {
  comparison cmp;
  // Both positions are sent even when the flags were left out: from=0 stands for the base and to=0
  // for the latest, as the flags' help says.
  std::string p = base::format("%s/compare?from=%d&to=%d", c.path, c.flags.from, c.flags.to);
  if (int rc = c.send("GET", p, nullptr, &cmp)) return rc;
  std::string s;
  // Each line cleaned on its own: a sequence one file's patch leaves open hides no later line.
  for (const auto& f : cmp.files) s += base::CleanLines(f.patch);
  (void)c.out.write(s);
  return 0;
}

// Has two separate modes: --request starts a synthesizer and prints its session, while the plain
// form only reads the work state and prints what it holds.
int synthesisCmd(agentCall& c) {
  if (c.flags.request) {
    workstate::synthesisStarted got;
    if (int rc = c.send("POST", c.path + "/review/synthesis", nullptr, &got)) return rc;
    (void)base::fprintf(
        c.out, "The synthesizer started (session %d). Its synthesis is evidence; it passes nothing.\n",
        got.Session);
    return 0;
  }
  auto st = workstate::fetchWorkState(c.ctx, c.api, c.org, c.repo, c.ref);
  if (!st.ok()) return c.fail(st.error());
  // Null when the fetch succeeded but gave no state. That case prints the same line as a state
  // without a cohort; only a failed fetch is an error. The pointer looks into st, which must stay
  // in scope.
  const workstate::State* state = st->has_value() ? &**st : nullptr;
  std::string s;
  if (state && state->Cohort) {
    s = workstate::synthesisText(*state->Cohort);
  } else {
    s = "No review cohort on its candidate's head.\n";
  }
  // External reports do not depend on a cohort, so they are added after either text.
  if (state) s += workstate::externalDetail(state->External);
  (void)c.out.write(s);
  return 0;
}

struct importedReport {
  std::int64_t id = 0;
  std::int64_t revision = 0;
};
VORN_JSON(importedReport, (id, "id"), (revision, "revision"))

int importReportCmd(agentCall& c) {
  // Checked before the file is opened and before any request; --models and --summary stay
  // optional.
  if (c.flags.source.empty() || c.flags.file.empty()) {
    return c.refuse(base::Error("import-report needs --source and --file"));
  }
  // "-" is a file of that name here: the report is never read from standard input.
  auto content = platform::readFile(c.flags.file);
  if (!content.ok()) return c.fail(content.error());
  JsonAny body = JsonAny::object();
  body.set("source", JsonAny::string(c.flags.source));
  body.set("summary", JsonAny::string(c.flags.summary));
  body.set("body", JsonAny::string(*content));
  // Without --models the key is left out altogether, so no empty claim is sent.
  if (!c.flags.models.empty()) {
    JsonAny models = JsonAny::list();
    std::string_view rest = c.flags.models;
    // Splits at each comma and keeps the pieces as typed: "a,b" gives "a" and "b", "a, b" keeps
    // the space before b, and "a,,b" has an empty piece in the middle. The last piece has no
    // comma, where substr takes the rest and the loop ends.
    for (;;) {
      auto comma = rest.find(',');
      models.push(JsonAny::string(std::string(rest.substr(0, comma))));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    body.set("claimed_models", models);
  }
  importedReport got;
  if (int rc = c.send("POST", c.path + "/review/external-reports", body, &got)) return rc;
  (void)base::fprintf(c.out,
                      "Imported report %d about the candidate's latest revision: evidence, not a review; it "
                      "passes nothing.\n",
                      got.id);
  return 0;
}

int prCmd(agentCall& c) {
  pullResponse pr;
  if (int rc = c.send("POST", c.path + "/pull", nullptr, &pr)) return rc;
  (void)base::fprintf(c.out, "Opened #%d %s (%s into %s)\n", pr.Number, pr.Title, pr.Head.Ref, pr.Base.Ref);
  return 0;
}

// Every row accepts any number of operands because agentWorkCommand has already insisted on
// exactly two, counting a repository it found in the clone. A new subcommand needs only a handler
// and a row here.
const Rows<agentCall>& agentSubcommands() {
  static const Rows<agentCall> table = {
      {"show", anyOperands, showCmd},
      {"start", anyOperands, startCmd},
      {"resume", anyOperands, resumeCmd},
      {"revise", anyOperands, reviseCmd},
      {"stop", anyOperands, stopCmd},
      {"discard", anyOperands, discardCmd},
      {"answer", anyOperands, answerCmd},
      {"diff", anyOperands, diffCmd},
      {"synthesis", anyOperands, synthesisCmd},
      {"import-report", anyOperands, importReportCmd},
      {"pr", anyOperands, prCmd},
  };
  return table;
}

}  // namespace

outputKind outputStyle(Writer& out, const Env& env) {
  // The default value is plain output: not rich, and with an empty style.
  if (!platform::isRichConsole(out.fd(), env)) return {};
  outputKind k;
  k.rich = true;
  // Rich without colour is a valid result: the style then stays empty while rich is true.
  if (platform::colorWanted(env)) k.style = workstate::styleFn(base::ANSI);
  return k;
}

// The item's data is free-form, so last_error, branch and candidate are each checked for their
// type first, and one that is missing or of another type just drops its part of the text. target
// and revision go through valueText, which prints "<nil>" for none.
void printAgentItem(Writer& out, const workItem& w) {
  std::string s = base::format("%s %s: %s\n", workRef(w), w.type, w.title);
  s += "state: " + w.state;
  const JsonAny& lastError = w.data["last_error"];
  if (lastError.isString() && !lastError.text().empty()) s += base::format(" (%s)", lastError.text());
  s += "\n";
  const JsonAny& branch = w.data["branch"];
  if (branch.isString() && !branch.text().empty()) {
    s += base::format("branch: %s, for %s\n", branch.text(), valueText(w.data["target"]));
  }
  const JsonAny& cand = w.data["candidate"];
  if (auto d = cand.isNumber() ? cand.asDouble() : std::nullopt; d && *d > 0) {
    // The fraction is dropped; a value past the integers' range stays at their end.
    double whole = std::trunc(*d);
    // Converting a double beyond the integer's range is undefined behaviour, so the test has to
    // come before the cast. 9.2e18 lies just under the 64-bit limit of about 9.22e18: 42.9 prints
    // as 42, and 1e19 as 9223372036854775807.
    std::int64_t n =
        whole >= 9.2e18 ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(whole);
    s += base::format("candidate: %d, @%s\n", n, valueText(w.data["revision"]));
  }
  if (!w.actions.empty()) {
    std::vector<std::string> names;
    for (const auto& a : w.actions) names.push_back(a.name);
    s += "actions: " + join(names, ", ") + "\n";
  }
  (void)out.write(s);
}

// Works in a fixed order: flags, the repository, the operands' shape, the reference, the path, and
// only then the frame with its login and the choice of a handler.
int agentWorkCommand(const Context& ctx, const std::vector<std::string>& args, Reader& in, Writer& out,
                     Writer& err, const Env& env) {
  // args must hold at least the subcommand; at() throws on an empty list, and the iterator
  // arithmetic below relies on it too.
  const std::string& sub = args.at(0);
  agentFlags flags("vorn work " + sub, err);
  if (base::parseFlags(flags.fs, {args.begin() + 1, args.end()})) return 2;
  if (flags.keep && flags.discard) {
    return refuse(err, base::Error("--keep or --discard, not both"));
  }
  std::string choice = flags.keep ? "keep" : flags.discard ? "discard" : "";
  // A config that failed to load is not reported yet. The frame's login step returns that error,
  // after the command line has been checked.
  auto cfg = api::loadCLIConfig(env);
  std::vector<std::string> operands = flags.fs.args();
  // A lone operand is the item, and the repository comes from the clone in the current folder. If
  // the config did not load, the lookup is skipped and the lone operand ends in the usage text
  // below.
  if (operands.size() == 1 && cfg.ok()) {
    // Without a login there is no server whose repository the clone could be.
    if (auto c = newClient(cfg->Server, cfg->Token); !c.ok()) return reportError(err, c.error());
    auto repo = currentRepo(ctx, cfg->Server);
    // An interrupt ends it as it ends any command, and git's refused answer is git's
    // fault: neither is the command line's.
    if (!repo.ok()) {
      bool lineAtFault = !ctx.err() && !repo.error().is<platform::childRefused>();
      return lineAtFault ? refuse(err, repo.error()) : reportError(err, repo.error());
    }
    // Put in front so that both spellings have one shape from here on: "76" typed in a clone of
    // acme/app becomes "acme/app" and "76".
    operands.insert(operands.begin(), *repo);
  }
  if (operands.size() != 2 || operands[0].find('/') == std::string::npos) {
    (void)err.write(workUsage());
    return 2;
  }
  // Splits at the first slash, so anything after it, further slashes included, belongs to repo.
  auto slash = operands[0].find('/');
  std::string org = operands[0].substr(0, slash);
  std::string repo = operands[0].substr(slash + 1);
  // Takes the reference in the forms people type: "#vorn-76" becomes VORN-76, and "#76" becomes
  // 76. The path and the messages use this normalised text.
  workRefParse ref = parseWorkRef(operands[1]);
  if (!ref.valid()) {
    return refuse(err, base::errorf("%q isn't a work item: a key (VORN-76) or a number (76)", operands[1]));
  }
  auto path = base::joinPath({"repos", org, repo, "work", ref.text});
  if (!path.ok()) return refuse(err, path.error());
  std::string note = flags.note;
  if (flags.askBeforePublish) {
    // Trimming removes the blank lines that would lead the text when --note is empty. Without
    // --ask-before-publish the note goes out exactly as typed.
    note = std::string(base::trimSpace(note + "\n\n" + std::string(kAskBeforePublish)));
  }
  // Every line was checked above, whatever its word; the word is looked at after the login.
  return base::runFrame(
      Family<agentCall>{agentSubcommands(), workUsage(), UsageCheck::afterLogin}, sub, operands.size(), err,
      [&]() -> base::Result<client> {
        if (!cfg.ok()) return cfg.error();
        return newClient(cfg->Server, cfg->Token);
      },
      [&](const client& c, const Row<agentCall>*) -> std::variant<agentCall, int> {
        // Aggregate initialisation: the inner braces fill the Call base, and the rest follows
        // agentCall's declaration order. Several neighbours are plain strings, so reordering those
        // fields would compile and silently swap values.
        return agentCall{{ctx, c, out, err, workUsage()},
                         flags,
                         operands[0],
                         org,
                         repo,
                         ref.text,
                         *path,
                         note,
                         choice,
                         in,
                         env};
      });
}

}  // namespace vorn::cli
