/*
 * Builds the text blocks an attached session shows and writes them to the renderer's output, and
 * tallies passed-over events into a one-line recap. A view collects its rows in a string and hands
 * it to renderer::print, the one place that writes. Views made of several prints depend on their
 * order: workHead has to write its head before plainBand writes by itself, and status writes the
 * run lines before questions adds the open question. questions also leaves a trace, in
 * printedQuestion and through the printed callback. recap stands apart: add takes the events one
 * by one, then String words the totals.
 */
#include "session/views.h"

#include <algorithm>

#include "base/format.h"
#include "base/json.h"
#include "base/sanitize.h"
#include "base/text.h"
#include "devcli/adapt.h"
#include "devcli/live_text.h"
#include "session/panels.h"
#include "workstate/gate.h"
#include "workstate/state_text.h"

namespace vorn::session {
namespace {

using base::Clean;

// The text under key of an object of any values; "" when it is missing or not a text.
std::string textAt(const base::JsonAny& obj, std::string_view key) {
  const base::JsonAny& v = obj[key];
  return v.isString() ? v.text() : "";
}

// A missing key gives a reference to one static null value, so callers can test or format the
// result without a check of their own. A found value is referenced inside obj, so obj must outlive
// its use.
const base::JsonAny& valueAt(const sdk::Object& obj, std::string_view key) {
  static const base::JsonAny kNull;
  auto it = obj.find(key);
  return it == obj.end() ? kNull : it->second;
}

// n counts columns, not bytes: the line character takes three bytes in UTF-8, so it is appended as
// a string rather than used as a fill character.
std::string rule(size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += "─";
  return out;
}

// Closes a header. With the capability it adds only the blank line; without it, a sentence and
// then the blank line.
std::string accessLine(const sdk::AttachMessage& ready) {
  const auto& caps = ready.Capabilities;
  if (std::find(caps.begin(), caps.end(), "session.guide") != caps.end()) return "\n";
  return "You can follow it; you can't act on it (that needs write access to its repository).\n\n";
}

// Pausing is tested before State, so a run on its way to a hold shows the pause rather than the
// state it is still in. A local run 7 in state "running" gives "  run 7: running, on its person's
// machine — " and the first line of its purpose.
std::string runLine(const sdk::Run& r) {
  std::string state;
  if (r.Pausing) {
    state = r.HoldRequested == sdk::kTakeoverHold ? "being taken over" : "pausing";
  } else if (r.State == sdk::kHeldState && !r.Hold.empty()) {
    state = "held: " + base::spaced(Clean(r.Hold));
  } else {
    state = base::spaced(Clean(r.State));
  }
  std::string place;
  if (r.Execution == "local") {
    place = ", on its person's machine";
  } else if (r.Execution == "sandbox") {
    place = ", in Vorn Core's sandbox";
  }
  // The waiting note follows the place in the same row. A reason other than these three adds
  // nothing, so the row still prints.
  if (r.Waiting) {
    const auto& w = *r.Waiting;
    if (w.Reason == "local_capacity") {
      place += ", waiting for its person's machine";
    } else if (w.Reason == "provider_capacity") {
      place += ", waiting for the plan's usage limit to reset";
    } else if (w.Reason == "pinned_worker") {
      place += ", waiting for " +
               (w.WorkerName.empty() ? std::string("its person's machine") : Clean(w.WorkerName)) +
               " to come online (its work is there)";
    }
  }
  return base::format("  run %d: %s%s — %s\n", r.ID, state, place, base::firstLine(r.Purpose));
}

// The pointer leads into state.Sessions and holds only as long as that list is unchanged. Null
// means the state does not list the session, which workHead turns into an empty role.
const workstate::Session* stateSession(const workstate::State& state, std::int64_t id) {
  for (const auto& s : state.Sessions) {
    if (s.ID == id) return &s;
  }
  return nullptr;
}

// Two-digit hours and minutes of the instant in the machine's own zone.
std::string localClock(const base::Time& t) {
  auto c = t.local().civil();
  return base::format("%02d:%02d", c.hour, c.minute);
}

}  // namespace

std::string writerWord(const sdk::Run* run) { return run && sdk::heldForTakeover(*run) ? "HUMAN" : "agent"; }

// Each line a unit of its own: the views are made of server texts, some of them by
// workstate, and a sequence one leaves open must not hide the rest of the output.
void renderer::print(std::string_view text) const {
  // A null out or an empty text writes nothing, so views can pass on what they built without
  // checking, as takeover does for a run that gives no notice.
  if (out && !text.empty()) (void)out->write(base::CleanLines(text));
}

void renderer::header(const sdk::attachGrant* grant, const sdk::AttachMessage& ready,
                      std::string_view workTitle) const {
  if (!ready.Session) return;
  const sdk::Session& s = *ready.Session;
  std::string title = base::format("Vorn · session %d", s.ID);
  // Without a grant for a work item the title names only the session. With one, the item goes by
  // its key when it has one, else by its number, as in "Vorn · org/repo #12 · session 5".
  if (grant && grant->Work > 0) {
    title = grant->Key.empty() ? base::format("Vorn · %s/%s #%d · session %d", Clean(grant->Org),
                                              Clean(grant->Repository), grant->Work, s.ID)
                               : base::format("Vorn · %s · %s/%s · session %d", Clean(grant->Key),
                                              Clean(grant->Org), Clean(grant->Repository), s.ID);
  }
  // Characters are counted, not bytes, since the title's dots take two bytes each. A title of 20
  // gives a rule of 36; from 48 on it stays at 64.
  std::string text = title + "\n" + rule(std::min<size_t>(base::runeCount(title) + 16, 64)) + "\n";
  if (!workTitle.empty()) text += base::format("%-9s %s\n", "Work", Clean(workTitle));
  const sdk::Run* run = sdk::currentRun(s);
  if (run) {
    const base::JsonAny& prov = valueAt(run->Provenance, "agent");
    std::string name = Clean(textAt(prov, "name"));
    const base::JsonAny& modelObj = valueAt(run->Provenance, "model");
    std::string model = Clean(textAt(modelObj, "model"));
    if (std::string effort = Clean(textAt(modelObj, "effort")); !effort.empty())
      model += " · effort " + effort;
    text += base::format("%-9s %s\n", "Agent",
                         base::format("%srun %d", name.empty() ? "" : name + " · ", run->ID));
    // The model recorded at run time replaces the whole provenance text, its effort part included.
    // An empty one replaces it too, and then the Model row is left out.
    if (auto it = run->Runtime.find("model"); it != run->Runtime.end()) model = Clean(it->second);
    if (!model.empty()) text += base::format("%-9s %s\n", "Model", model);
    std::string place = Clean(run->Execution);
    // The worker goes before the kind of execution: worker "box1" and execution "local" give "box1
    // · local".
    if (auto it = run->Runtime.find("worker"); it != run->Runtime.end())
      place = Clean(it->second) + " · " + place;
    if (!place.empty()) text += base::format("%-9s %s\n", "Execute", place);
  }
  if (std::string state = base::spaced(Clean(s.State)); !state.empty())
    text += base::format("%-9s %s\n", "Session", state);
  text += base::format("%-9s %s\n", "Writer", writerWord(run));
  text += accessLine(ready);
  print(text);
}

void renderer::workHead(const sdk::AttachMessage& ready, const workstate::State& state, bool live, bool rich,
                        const workstate::styleFn& style, std::string_view changes,
                        std::string_view context) const {
  if (!ready.Session) return;
  const sdk::Session& s = *ready.Session;
  std::vector<std::string> head = workstate::workHeader(state, rich, style);
  std::string text;
  for (const auto& line : head) text += line + "\n";
  // The rule goes under what shows of the first line, its colour sequences left out.
  size_t width = head.empty() ? 0 : base::runeCount(base::Plain(head[0]));
  // The clamp keeps a rule of 24 under a short or empty head and stops at 64 under a long one; a
  // width of 40 stays 40.
  text += rule(std::clamp<size_t>(width, 24, 64)) + "\n";

  // ws points into state and is handed to the role view along with it, so both must stay in place
  // until the view is built.
  const workstate::Session* ws = stateSession(state, s.ID);
  std::string role = ws ? ws->Role : "";
  rolePanel view = roleView(role, &state, ws, changes, context);
  const sdk::Run* run = sdk::currentRun(s);
  // The head goes out now because plainBand, further down, writes directly. print does not empty
  // text, so it is cleared here to keep the head from being printed a second time.
  print(text);
  text.clear();
  if (live) {
    // When the role view has nothing to show, a row about the session stands in for it, followed
    // by the candidate line if the state gives one.
    if (view.Nothing) {
      text += base::format("%-10s %d · %s · %s · writer %s\n", "Session", s.ID,
                           base::toLower(workstate::roleTitle(role)), base::spaced(Clean(s.State)),
                           writerWord(run));
      if (std::string now = workstate::candidateLine(state); !now.empty()) {
        text += base::format("%-10s %s\n", "Now", now);
      }
    } else {
      text += viewText(view, style);
    }
    print(text);
    plainBand(state, rich);
    text.clear();
  } else {
    for (const auto& row : workstate::stateRows(state)) text += row + "\n";
    text += "No agent is at work on it now: the state above is the work's.\n";
  }
  // The checks are added in the validate stage for a live and an ended session alike, but not when
  // the session's own role is validator.
  if (workstate::currentStage(state) == "validate" && role != sdk::kValidator) {
    text += "\n" + viewText(checksPanel(state), style);
  }
  text += accessLine(ready);
  print(text);
}

void renderer::plainBand(const workstate::State& state, bool rich) const {
  if (rich) return;
  auto band = workstate::attentionBand(&state);
  if (!band) return;
  std::string text = base::format("%-10s %s · %s\n", "Attention", band->Level, band->Reason);
  if (!band->Commands.empty()) text += base::format("%-10s %s\n", "Next", band->Commands);
  print(text);
}

void renderer::status(const sdk::Session* s, const workstate::State* state, std::string_view role) const {
  if (!s) return;
  std::string text = "State: " + base::toUpper(base::spaced(Clean(s->State)));
  if (!s->Branch.empty()) text += ", on " + Clean(s->Branch);
  text += "\n";
  for (const auto& r : s->Runs) text += runLine(r);
  // Written before questions runs, which prints by itself, so that the question ends up below the
  // run lines.
  print(text);
  questions(s, state, role);
}

void renderer::run(const sdk::Run& r) const { print(runLine(r)); }

void renderer::agents(const sdk::Session* s, std::int64_t chosen) const {
  if (!s) return;
  std::string text;
  for (const auto& r : s->Runs) {
    // The primary run counts only when chosen is 0, and its absence is tested before it is read;
    // without one no row is marked. The mark comes in addition to the two spaces runLine starts
    // with.
    bool mark = chosen != 0 ? r.ID == chosen : (s->PrimaryRun && r.ID == *s->PrimaryRun);
    text += (mark ? "* " : "  ") + runLine(r);
  }
  print(text);
}

void renderer::questions(const sdk::Session* s, const workstate::State* state, std::string_view role) const {
  if (!s) return;
  const sdk::HumanRequest* req = sdk::openRequest(s);
  if (!req) return;
  // Recorded and reported before the text is written, and whether or not the write succeeds. The
  // member is mutable because the views are const.
  printedQuestion = req->ID;
  if (printed) printed(req->ID);
  // Wrapping leaves two columns for the indent added below: a width of 80 wraps at 78.
  std::string question = devcli::Wrap(base::trimSpace(Clean(req->Question)), width - 2);
  // Only lines after a line end are indented here; the first gets its two spaces from the format
  // strings below.
  std::string indented;
  for (char ch : question) {
    indented += ch;
    if (ch == '\n') indented += "  ";
  }
  auto ctx = workstate::questionContext(state, role);
  std::string text;
  if (!ctx.who.empty()) {
    text = base::format("\nACTION REQUIRED · %s\n  %s\n\n  %s\n", ctx.who, ctx.work, indented);
  } else {
    text = base::format("\nThe agent asks:\n  %s\n", indented);
  }
  for (size_t i = 0; i < req->Options.size(); ++i) {
    text += base::format("    %c  %s\n", static_cast<char>('A' + i % 26), Clean(req->Options[i]));
  }
  if (!ctx.lines.empty()) text += "\n  " + base::join(ctx.lines, "\n  ") + "\n\n";
  // AllowFreeText matters only when there are options; without them the answer is typed in any
  // case.
  if (req->Options.empty()) {
    text += "  Type your answer.\n";
  } else if (req->AllowFreeText) {
    text += "  Type a letter, an option, or your own answer.\n";
  } else {
    text += "  Type a letter or an option.\n";
  }
  if (req->DeadlineAt) {
    text += base::format("  Without an answer by %s, it goes on with: %s\n", localClock(*req->DeadlineAt),
                         req->DefaultAnswer.empty() ? std::string("its default") : Clean(req->DefaultAnswer));
  }
  print(text);
}

void renderer::takeover(const sdk::Run& r) const {
  std::string text;
  // A granted hold wins over a pause in progress. The workspace path is added independently of
  // both, whenever the run has one.
  if (sdk::heldForTakeover(r)) {
    text = "Vorn> Human workspace control granted.\n";
  } else if (r.Pausing) {
    text = "Vorn> Pausing the agent: it stops after its current step, then the working copy is yours.\n";
  }
  if (!r.LocalWorkspace.empty()) {
    text += base::format(
        "Workspace, on the agent's machine:\n  %s\nEdit it with any tool; /return hands it back.\n",
        Clean(r.LocalWorkspace));
  }
  print(text);
}

void recap::add(const sdk::AttachMessage& event) {
  // Counted before the kind is looked up, so a kind without a table entry still adds to the total;
  // below it is treated as None.
  ++events;
  const devcli::EventKind* kind = devcli::eventKind(event.Kind);
  switch (kind ? kind->Recap : devcli::Recap::None) {
    case devcli::Recap::None:
      break;
    case devcli::Recap::ToolCall:
      ++toolCalls;
      break;
    case devcli::Recap::Guidance:
      // Of the guidance events only those whose data has the text "guide" under "kind" are
      // counted.
      if (const base::JsonAny& k = valueAt(event.Data, "kind"); k.isString() && k.text() == "guide")
        ++guidance;
      break;
    case devcli::Recap::Answered:
      ++answered;
      break;
    case devcli::Recap::Question:
      ++questions;
      break;
    case devcli::Recap::Held:
      ++held;
      break;
    case devcli::Recap::Published:
      published.push_back("@" + Clean(base::formatAny(valueAt(event.Data, "position"))));
      break;
    case devcli::Recap::RunEnd:
      // Keeps what follows the first dot: "run.failed" gives "failed". Without a dot, npos + 1
      // wraps to 0 and the whole kind is kept. A later end replaces an earlier one.
      runEnd = event.Kind.substr(event.Kind.find('.') + 1);
      break;
  }
}

// The event total is always given and the other parts only when there is something to tell;
// answers are shown only beside questions. Twelve events with three tool calls give "While you
// were away: 12 events · 3 tool calls · /history shows them".
std::string recap::String() const {
  std::vector<std::string> parts{base::format("%d events", events)};
  if (toolCalls > 0) parts.push_back(base::format("%d tool calls", toolCalls));
  if (!published.empty()) parts.push_back("published " + base::join(published, ", "));
  if (questions > 0) parts.push_back(base::format("%d questions, %d answered", questions, answered));
  if (guidance > 0) parts.push_back(base::format("%d guidance", guidance));
  if (held > 0) parts.push_back(base::format("held %d times", held));
  if (!runEnd.empty()) parts.push_back("a run " + runEnd);
  return "While you were away: " + base::join(parts, " · ") + " · /history shows them";
}

}  // namespace vorn::session
