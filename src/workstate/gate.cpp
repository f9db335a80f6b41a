/*
 * Turns a fetched work state into the plain texts a person reads about its candidate: the gate, a
 * finding, a criterion, an open question. The composing functions work from their arguments and
 * keep nothing between calls. findingView runs the longest path: it parses the number, fetches the
 * state, looks the number up, asks for the finer detail and composes the object text. The detail
 * request may fail without failing the view, because the state alone is enough to compose from.
 * Server texts are cleaned either one by one before joining or line by line on the finished text.
 */
#include "workstate/gate.h"

#include <cmath>

#include "base/decimal.h"
#include "base/format.h"
#include "base/sanitize.h"
#include "base/text.h"
#include "base/url.h"
#include "workstate/state_text.h"
#include "workstate/state_text_next.h"
#include "workstate/workstate.h"

namespace vorn::workstate {

namespace {

// Joining with + needs a std::string on one side and no bare view on the other, so the uses below
// wrap this in std::string first.
constexpr std::string_view kSep = " · ";

// A server text joins a composed one only cleaned on its own: a sequence it leaves open
// ends with it, rather than swallowing what the text goes on with.
using base::Clean;

// Lets callers join an optional part with a blank and drop what is left over: "risk graded " with
// an empty name becomes "risk graded".
std::string trimmed(std::string_view s) { return std::string(base::trimSpace(s)); }

// Works on a whole code point rather than a byte, so a first letter outside ASCII isn't split. The
// decoder leaves in n how many bytes it took, and the rest is copied from there unchanged:
// "security" gives "Security".
std::string upperFirst(std::string_view s) {
  if (s.empty()) return "";
  size_t n = 0;
  char32_t c = base::decodeRune(s, n);
  std::string out;
  base::appendRune(out, base::toUpperRune(c));
  out.append(s.substr(n));
  return out;
}

// "%-12s %s\n", left out when the text is empty.
void row(std::string& out, std::string_view label, std::string_view text) {
  // findingObject relies on this to offer a row for each fact without testing it first; a missing
  // confidence simply leaves no line.
  if (text.empty()) return;
  out += base::format("%-12s %s\n", label, text);
}

// The repository's work path "/repos/ORG/REPO/work/N", or an error for a segment that
// the server would read as a step.
base::Result<std::string> workBase(const sdk::attachGrant& g) {
  // A bad segment ends the function here with joinPath's error. The work is a number and can't
  // hold a step, so it is appended afterwards without that check.
  std::string path = VORN_TRY_VALUE(base::joinPath({"repos", g.Org, g.Repository, "work"}));
  return path + base::format("/%d", g.Work);
}

}  // namespace

std::string reviewFinding::where() const {
  // Location is free-form JSON, so the type of each value is tested before it is read.
  const base::JsonAny& path = Location["path"];
  if (!path.isString() || path.text().empty()) return "";
  const std::string name = Clean(path.text());
  const base::JsonAny& line = Location["start_line"];
  if (!line.isNumber()) return name;
  // A whole number is taken as an integer first, since going through a double would lose digits
  // beyond 2^53.
  if (auto whole = line.asInt()) return base::format("%s:%d", name, *whole);
  // A fraction is dropped; a value beyond the integers has no line to show.
  auto d = line.asDouble();
  // As a double this literal rounds up to 2^63, one past the largest int64, hence >= at the top
  // but < at the bottom, where -2^63 itself still fits. The test has to precede the cast, because
  // casting a double out of range is undefined. A start_line of 12.7 passes and shows as 12.
  constexpr double kLimit = 9223372036854775807.0;
  if (!d || !std::isfinite(*d) || std::trunc(*d) >= kLimit || std::trunc(*d) < -kLimit) return name;
  return base::format("%s:%d", name, static_cast<std::int64_t>(std::trunc(*d)));
}

questionText questionContext(const workstate::State* s, std::string_view role) {
  questionText q;
  // Leaving before the title is set keeps who empty too, although the role alone would be enough
  // to fill it.
  if (!s) return q;
  q.who = roleTitle(role);
  q.work = workName(*s) + std::string(kSep);
  // The separator is already in place, so both branches have to add something or the line would
  // end in a dangling " · ".
  if (s->Candidate) {
    q.work += base::format("Candidate #%d @%d · %s", s->Candidate->Number, s->Candidate->Position,
                           base::spaced(Clean(s->Candidate->Status)));
  } else {
    q.work += "Candidate not yet published";
  }
  if (!s->Design.State.empty()) {
    q.lines.push_back(base::format("Design #%d @%d · %s", s->Design.Candidate, s->Design.Revision,
                                   base::spaced(Clean(s->Design.State))));
  }
  if (s->Criteria.Total > 0) q.lines.push_back("Criteria " + criteriaCounts(s->Criteria));
  return q;
}

// Zero counts are skipped before the join, so no stray comma can appear, and three zeros give an
// empty text. Total isn't read here; questionContext tests it before calling.
std::string criteriaCounts(const workstate::Criteria& c) {
  std::vector<std::string> parts;
  if (c.Open > 0) parts.push_back(base::format("%d open", c.Open));
  if (c.Proposed > 0) parts.push_back(base::format("%d proposed", c.Proposed));
  if (c.Confirmed > 0) parts.push_back(base::format("%d confirmed", c.Confirmed));
  return base::join(parts, ", ");
}

// The pointer leads into the state's own vector, so it holds only while that state lives and its
// conditions stay unchanged.
const sdk::GateCondition* condition(const workstate::State& s, std::string_view kind) {
  for (const auto& c : s.Gate.Conditions) {
    if (c.Kind == kind) return &c;
  }
  return nullptr;
}

// The order of the tests matters: approvals that are met get "✓" before the second line can turn
// them into "○". With the state "blocked", approvals give "○" while a check gives "✗".
std::string conditionMark(const sdk::GateCondition& c) {
  if (c.State == "met") return "✓";
  if (c.State == "pending" || c.Kind == "approvals") return "○";
  return "✗";
}

// Name, reason and approvers go in as the server sent them. gateBlock cleans the finished lines,
// and another caller that prints this text has to do the same.
std::string conditionText(const workstate::State& s, const sdk::GateCondition& c) {
  const std::string& kind = c.Kind;
  const std::string& name = c.Name;
  if (c.State == "met") {
    if (kind == "risk") return trimmed("risk graded " + name);
    if (kind == "check") return "check " + name;
    // Trimmed before " complete" is added, so a missing name gives "review complete" without a
    // leading blank, and "security" gives "security review complete".
    if (kind == "review") return trimmed(name + " review") + " complete";
    if (kind == "triage") return "proposals triaged";
    if (kind == "design") return "design approved";
    if (kind == "policy") return trimmed("branch policy " + name);
    if (kind == "criteria") return "acceptance criteria confirmed";
    if (kind == "findings") return "no blocking findings";
    if (kind == "approvals") {
      if (s.Approval.ApprovedBy.empty()) return "approvals";
      return "approved by " + base::join(s.Approval.ApprovedBy, ", ");
    }
    if (kind == "rejections") return "no rejections";
    if (kind == "escalations") return "no open escalations";
    // A met condition of a kind without its own phrase still shows, by its kind and name.
    return trimmed(kind + " " + name);
  }
  std::string text = c.Reason;
  // Without a reason, a check named "lint" in the state "failed" reads "check lint failed". The
  // trim comes before the state is added, so an empty name leaves no double blank.
  if (text.empty()) text = trimmed(kind + " " + name) + " " + base::spaced(c.State);
  if (!c.Findings.empty() || !c.Proposals.empty()) {
    std::vector<std::string> tags;
    // Two loops, because the flag picks both the prefix and the list to search. The result reads
    // like ": F-3 MAJOR security, P-7 MINOR style", findings first.
    for (std::int64_t id : c.Findings) tags.push_back(findingTag(s, id, false));
    for (std::int64_t id : c.Proposals) tags.push_back(findingTag(s, id, true));
    text += ": " + base::join(tags, ", ");
  }
  return text;
}

std::string findingTag(const workstate::State& s, std::int64_t id, bool proposal) {
  std::string tag = base::format(proposal ? "P-%d" : "F-%d", id);
  // Both lists are the same type, so the choice refers to one of them in place and copies nothing.
  for (const auto& f : proposal ? s.Proposals : s.Findings) {
    if (f.ID == id) return trimmed(tag + " " + base::toUpper(Clean(f.Severity)) + " " + Clean(f.Category));
  }
  return tag;
}

std::string gateBlock(const workstate::State& s) {
  std::string out = base::format("INTEGRATION GATE · %s\n", gateWord(s));
  if (s.Candidate) {
    out += base::format("  Candidate #%d @%d", s.Candidate->Number, s.Candidate->Position);
    if (!s.Candidate->Target.empty()) out += " into " + Clean(s.Candidate->Target);
    if (!s.Gate.Risk.empty()) out += std::string(kSep) + base::toUpper(Clean(s.Gate.Risk)) + " risk";
  } else {
    out += "  It applies to the work's candidate: there's none yet.";
  }
  out += "\n";
  // Conditions take precedence, and the plain reasons are used when there are none. A reason
  // carries no state of its own, so it gets a fixed "✗".
  if (!s.Gate.Conditions.empty()) {
    out += "\n";
    for (const auto& c : s.Gate.Conditions)
      out += base::format("%s %s\n", conditionMark(c), conditionText(s, c));
  } else if (!s.Gate.Reasons.empty()) {
    out += "\n";
    for (const auto& r : s.Gate.Reasons) out += base::format("✗ %s\n", Clean(r));
  }
  // Dropped once the work is merged, when there is nothing left to integrate.
  if (s.Gate.Automatic && !s.Integration.Merged) {
    out += "\nVorn Core integrates it on its own once the gate is satisfied.\n";
  }
  out += "\nNext\n";
  std::vector<std::string> next = nextActionLines(s);
  // The fallback makes sure the "Next" heading is followed by at least one line.
  if (next.empty()) next.push_back(nextText(s));
  for (const auto& line : next) out += base::format("  %s\n", line);
  // Each line on its own as well, for the server texts the parts above pass on unread.
  return base::CleanLines(out);
}

// The candidate answers for its head and the reviews for older revisions. With head 90 at position
// 3 and a review of revision 71 at position 2, 90 gives "@3", 71 gives "@2" and 55 gives "revision
// 55". A review with position 0 is passed over, as 0 is the value of a missing key.
std::string revisionAt(const workstate::State& s, std::int64_t revision) {
  if (s.Candidate && s.Candidate->Head == revision) return base::format("@%d", s.Candidate->Position);
  for (const auto& r : s.Reviews.List) {
    if (r.Revision == revision && r.Position > 0) return base::format("@%d", r.Position);
  }
  return base::format("revision %d", revision);
}

std::string lineageText(const workstate::State& s, const workstate::Finding& f) {
  const std::string& l = f.Lineage;
  if (l == "open") return "open on the latest revision";
  if (l == "carried") {
    return "carried from " + revisionAt(s, f.Revision) +
           (f.Carry == "changed" ? "; its lines changed since" : ", still open");
  }
  // The state's ResolvedIn is printed as a position directly, so 4 gives "resolved in @4". The
  // detail's field of the same name goes through revisionAt in findingObject instead; don't swap
  // the two.
  if (l == "resolved") return f.ResolvedIn > 0 ? base::format("resolved in @%d", f.ResolvedIn) : "resolved";
  if (l == "invalidated") return "invalidated: its file is gone in the latest revision";
  if (l == "pending_verification")
    return "pending verification: the latest revision's review says it's resolved";
  return "";
}

std::string findingObject(const workstate::State& s, bool proposal,
                          const std::optional<findingDetail>& detail, const workstate::Finding& f) {
  std::string tag = base::format(proposal ? "P-%d" : "F-%d", f.ID);
  std::string head = tag + std::string(kSep) + base::toUpper(f.Severity);
  if (!f.Category.empty()) head += std::string(kSep) + upperFirst(f.Category);
  if (proposal) head += " · a reviewer's proposal";
  std::string out = base::format("%s\n%s\n\n", head, f.Title);

  if (s.Candidate) {
    row(out, "Candidate", base::format("#%d %s", s.Candidate->Number, revisionAt(s, f.Revision)));
  } else {
    row(out, "Revision", revisionAt(s, f.Revision));
  }
  // The state's finding has the same free-form location but no where(), so an otherwise empty
  // reviewFinding lends it that method.
  reviewFinding located;
  located.Location = f.Location;
  row(out, "Location", located.where());
  if (f.Resolves) row(out, "Proposes", base::format("finding %d resolved: accepting closes it", *f.Resolves));

  // Kept in a variable because the gate impact below repeats it, with whatever the detail adds: a
  // closed finding may read "none: it's resolved in @4".
  std::string state = base::spaced(f.State);
  if (detail) {
    if (detail->ResolvedIn > 0) state += " in " + revisionAt(s, detail->ResolvedIn);
    if (!detail->ResolvedBy.empty()) state += " by " + detail->ResolvedBy;
    if (!detail->Carry.empty()) {
      std::string_view verb = detail->Carry == "changed" ? "changed"
                              : detail->Carry == "gone"  ? "removed"
                                                         : "";
      state += base::format(" (a later revision %s its lines)", verb);
    }
  }
  row(out, "State", state);
  row(out, "Standing", lineageText(s, f));

  std::string origin;
  if (f.Review) {
    // The state's review names a role and a reviewer, so it is tried before the detail's coarser
    // origin. If the review isn't listed, origin stays empty and the next step decides.
    for (const auto& r : s.Reviews.List) {
      if (r.ID == *f.Review) origin = trimmed(r.Role + " review") + " (" + r.By + ")";
    }
  }
  if (origin.empty() && detail) {
    if (detail->Origin == "ai") origin = "an agent's review";
    if (detail->Origin == "human") origin = "a person's review";
  }
  row(out, "Origin", origin);
  row(out, "Confidence", f.Confidence);

  std::string impact;
  // The server's BlocksGate decides first, whatever the state says. After it, a proposal or an
  // open finding is merely shown, and what remains is closed.
  if (f.BlocksGate) {
    impact = proposal ? "holds the gate until it's triaged" : "blocks integration";
  } else if (proposal || f.State == "open") {
    impact = "shown, not blocking";
  } else {
    impact = "none: it's " + state;
  }
  row(out, "Gate impact", impact);

  if (detail) {
    // A body that is just the title already stands under the heading, so it isn't printed twice.
    std::string body = trimmed(detail->Body);
    if (!body.empty() && body != f.Title) out += base::format("\n%s\n", body);
    if (!detail->ResolutionNote.empty()) out += base::format("\nResolution: %s\n", detail->ResolutionNote);
    if (!detail->Responses.empty()) {
      out += "\nResponses\n";
      for (const auto& r : detail->Responses)
        out += base::format("  %s · %s\n", r.By, base::firstLine(r.Body));
    }
  }
  out += "\n";

  // The tag is printed inside the commands because parseFindingID reads it back: "P-7" gives 7. A
  // finding that isn't open gets no commands.
  if (proposal) {
    out +=
        base::format("Decide\n  /finding %s accept [note]          a finding the implementer answers\n", tag);
    out += base::format("  /finding %s reject REASON          it won't hold the gate\n", tag);
    out += base::format("  /finding %s needs-evidence [note]  back to the reviewer\n", tag);
  } else if (f.State == "open") {
    out += "A later candidate revision resolves it: guide the implementer (/guide), or ask for a revision.\n";
    out += base::format("Close\n  /finding %s resolve [note]   the latest revision answers it\n", tag);
    out += base::format("  /finding %s withdraw [note]  it was never right\n", tag);
  }
  return out;
}

base::Result<std::int64_t> parseFindingID(std::string_view text) {
  std::string up = base::toUpper(text);
  size_t i = 0;
  while (i < up.size() && (up[i] == 'F' || up[i] == 'P' || up[i] == '-' || up[i] == '#')) ++i;
  // This view points into up, which therefore has to stay a named local until the number is
  // parsed. For "f-12" the loop stops at index 2 and leaves "12".
  std::string_view rest = std::string_view(up).substr(i);
  auto bad = [&] { return base::Error(base::format("not a finding number: %q", text)); };
  // Every "-" is dropped with the prefix, so only a "+" can sign what is left.
  auto v = base::parseDecimal(rest);
  if (!v) return bad();
  return *v;
}

findingLookup lookupFinding(const workstate::State& s, std::int64_t id) {
  for (const auto& f : s.Findings) {
    // The record is copied into the result, so the lookup stays usable after the state is gone.
    if (f.ID == id) return {true, false, f};
  }
  for (const auto& f : s.Proposals) {
    if (f.ID == id) return {true, true, f};
  }
  return {};
}

std::optional<findingDetail> findingRecord(const base::Context& ctx, const api::client& c,
                                           const sdk::attachGrant& grant, std::int64_t id, bool proposal) {
  auto work = workBase(grant);
  if (!work.ok()) return std::nullopt;
  if (!proposal) {
    findingDetail d;
    // do_ returns something that tests true on failure, so a failed request ends here without a
    // detail.
    if (c.do_(ctx, "GET", *work + base::format("/review/findings/%d", id), nullptr, &d)) return std::nullopt;
    return d;
  }
  reviewView review;
  if (c.do_(ctx, "GET", *work + "/review", nullptr, &review)) return std::nullopt;
  // A proposal is picked by its number out of the whole review. Carry, resolution and responses
  // have no counterpart in that record and keep their defaults, so findingObject leaves those
  // parts out.
  for (const auto& p : review.Proposals) {
    if (p.ID != id) continue;
    findingDetail d;
    d.ID = p.ID;
    d.Revision = p.Revision;
    d.State = p.State;
    d.Severity = p.Severity;
    d.Category = p.Category;
    d.Location = p.Location;
    d.Body = p.Body;
    return d;
  }
  return std::nullopt;
}

base::Result<std::string> findingView(const base::Context& ctx, const api::client& c,
                                      const sdk::attachGrant& grant, std::string_view argument) {
  auto id = parseFindingID(argument);
  // The parser's own error is replaced with the accepted forms, since the argument was typed by a
  // person.
  if (!id.ok()) return base::Error("/finding ID: F-12, P-7 or 12 (/findings lists them)");
  auto state = VORN_TRY_VALUE(fetchWorkState(ctx, c, grant));
  if (!state) return std::string();
  findingLookup found = lookupFinding(*state, *id);
  if (!found.found) {
    return base::Error(
        base::format("no finding or proposal %d on the work's candidate (/findings lists them)", *id));
  }
  // Comes after the lookup, which tells whether to ask for a finding or a proposal and spares this
  // request for an unknown number.
  auto detail = findingRecord(ctx, c, grant, *id, found.proposal);
  // Each line on its own: the object is made of many server texts.
  return base::CleanLines(findingObject(*state, found.proposal, detail, found.finding));
}

std::string criterionDecision(std::int64_t number, std::string_view body, std::string_view state,
                              std::string_view evidence) {
  std::string out = base::format("ACCEPTANCE CRITERION %d · %s\n  %s\n", number, Clean(state),
                                 base::trimSpace(Clean(body)));
  // Cleaned before trimming, so blanks at the ends that cleaning exposes go as well. Evidence of
  // nothing but blanks counts as none.
  std::string ev = trimmed(Clean(evidence));
  if (ev.empty()) return out + "Evidence: none recorded\n";
  std::string indented;
  // Indents each further line like the first. The text was trimmed, so no newline at its end can
  // leave a dangling indent.
  for (char ch : ev) {
    indented += ch;
    if (ch == '\n') indented += "  ";
  }
  return out + base::format("Evidence (the implementer's)\n  %s\n", indented);
}

}  // namespace vorn::workstate
