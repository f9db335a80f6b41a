/*
 * Starts the work commands and holds the helpers for reading and showing references to work items.
 * workCommand looks only at the first word and passes the whole argument list on to one of two
 * families, the organisation's tracker or the agent's sessions. A typed reference goes through
 * normaliseWorkRef before parseWorkRef tells a number from a key, so "#76", "76" and "vorn-76" are
 * all understood. workRef goes the other way and writes a reference for display.
 */
#include "cli/work.h"

#include <re2/re2.h>

#include "base/format.h"
#include "base/text.h"
#include "cli/pr.h"
#include "cli/work_agent.h"
#include "sdk/records.h"

namespace vorn::cli {

std::string valueText(const base::JsonAny& v) { return base::formatAny(v); }

// A number that asInt can give as a whole one is written as plain digits, the form a reference
// takes; other values, fractions among them, fall through to the general formatting.
std::string refValueText(const base::JsonAny& v) {
  if (v.isNumber()) {
    if (auto i = v.asInt()) return std::to_string(*i);
  }
  return base::formatAny(v);
}

// The prefix is a capital followed by up to 29 capitals, digits or underscores; the number has one
// to nine digits and no leading zero. "VORN-76" matches, while "VORN-076" and "vorn-76" don't, so
// text has to be put in upper case first.
const re2::RE2& workKeyPattern() {
  static const re2::RE2 pattern("^[A-Z][A-Z0-9_]{0,29}-[1-9][0-9]{0,8}$");
  return pattern;
}

// Drops a single "#", so "##76" becomes "#76", which is then neither a number nor a key. Upper
// case lets a key be typed as "vorn-76".
std::string normaliseWorkRef(std::string_view typed) {
  if (!typed.empty() && typed.front() == '#') typed.remove_prefix(1);
  return base::toUpper(typed);
}

// Tries the number first: "#76" gives the text "76" and the number 76, and the key pattern isn't
// consulted. "vorn-76" gives no number and matches as the key "VORN-76". Input that is neither
// still comes back in text, so the caller has to test both results.
workRefParse parseWorkRef(std::string_view typed) {
  workRefParse r;
  r.text = normaliseWorkRef(typed);
  r.number = parseDecimal(r.text);
  if (!r.number) r.isKey = re2::RE2::FullMatch(r.text, workKeyPattern());
  return r;
}

// Searches from the back, so it relies on the sessions being ordered oldest first. The pointer is
// into the caller's vector and lasts only while that is unchanged; it is null when the list is
// empty or every session is over.
const sdk::workSessionRef* newestGoingOn(const std::vector<sdk::workSessionRef>& sessions) {
  for (auto it = sessions.rbegin(); it != sessions.rend(); ++it) {
    if (!sdk::over(it->State)) return &*it;
  }
  return nullptr;
}

// Gives "VORN-76 (#12)" for an item with a key and "#12" for one without.
std::string workRef(std::string_view key, std::int64_t id) {
  if (!key.empty()) return base::format("%s (#%d)", key, id);
  return base::format("#%d", id);
}

// The text is built on the first call and lives until the program ends, so callers may keep the
// reference. It is written by hand, apart from the code that reads the flags, so a changed flag or
// default has to be changed here as well.
const std::string& workUsage() {
  static const std::string text =
      "Usage:\n"
      "  vorn work list ORG[/REPO] [--state open|done|all] [--status S,S] [--type T,T] [--priority P,P] "
      "[--label L,L]\n"
      "      [--owner USER|me|none] [--parent ID|none] [--ancestor ID] [--cycle ID|none] [--search TEXT]\n"
      "      [--sort created|updated|priority|target_date|title, - first for descending] [--limit N]\n"
      "      open (default): not done or discarded; done: done and discarded\n"
      "  vorn work create ORG[/REPO] --title TEXT "
      "[--type task|bug|story|spike|subtask|initiative|project|epic] [--bug]\n"
      "      [--description TEXT | --description-file FILE] [--target BRANCH] [--parent ID] [--priority P]\n"
      "  vorn work view ORG[/REPO] ID                 its fields, children, relationships and comments\n"
      "  vorn work edit ORG ID... [--title T] [--description T] [--priority P] [--owner USER|me|none] "
      "[--parent ID|none]\n"
      "      [--cycle ID|none] [--target-date YYYY-MM-DD|none]\n"
      "      several ids edit them alike\n"
      "  vorn work move ORG ID... STATUS              triage, backlog, todo, in_progress, in_review, done, "
      "cancelled\n"
      "  vorn work label ORG ID... [--add L,L] [--remove L,L]\n"
      "  vorn work comment ORG ID --body TEXT [--reply COMMENT]\n"
      "  vorn work resolve ORG ID COMMENT [--reopen]\n"
      "  vorn work link ORG ID blocks|relates_to|duplicates TARGET\n"
      "  vorn work unlink ORG ID RELATIONSHIP\n"
      "  vorn work accept ORG ID [--status STATUS]    accepts a proposal (default: backlog)\n"
      "  vorn work decline ORG ID --reason TEXT       declines a proposal\n"
      "  vorn work set-repo ORG ID REPO [--target BRANCH]\n"
      "  vorn work autonomy ORG ID                    why it waits for a person, whether it would start "
      "on its own,\n"
      "      what Vorn Core did on its own, and the overrides\n"
      "  vorn work trace ORG ID [--limit N]           the last N decisions, 50 by default, oldest first\n"
      "  vorn work override ORG ID (--pass-finding N | --raise-budget USD | --dispatch "
      "dependencies|allowlist|last_start)\n"
      "      --reason TEXT                            for its repository's admins\n"
      "  vorn work resume-autonomy ORG ID             lets work Vorn Core holds for a person go on on its "
      "own\n"
      "  vorn work specify ORG ID [--note TEXT]       asks the specifier for a clearer description and "
      "criteria\n"
      "  vorn work decompose ORG ID [--note TEXT]     asks the decomposer to break it into child items\n"
      "  vorn work accept-spec ORG ID\n"
      "  vorn work reject-spec ORG ID --reason TEXT\n"
      "  vorn work flow ORG                           the Flow board\n"
      "  vorn work needs-human ORG                    the work a person is needed for\n"
      "\n"
      "  vorn work show [ORG/REPO] ITEM               its state\n"
      "  vorn work start [ORG/REPO] ITEM [--note TEXT] [--no-attach] [--ask-before-publish]\n"
      "      an agent starts on it, and you follow its session\n"
      "  vorn work resume [ORG/REPO] ITEM [--keep|--discard] [--note TEXT] [--no-attach] "
      "[--ask-before-publish]\n"
      "      follows its session, settles a held run, or lets the agent go on\n"
      "  vorn work revise [ORG/REPO] ITEM [--note TEXT] [--no-attach]\n"
      "  vorn work stop ORG/REPO ID\n"
      "  vorn work discard ORG/REPO ID [--reason TEXT]\n"
      "  vorn work answer ORG/REPO ID --answer TEXT   answers the agent's question\n"
      "  vorn work diff ORG/REPO ID [--from N] [--to N]\n"
      "  vorn work synthesis ORG/REPO ID [--request]  the review cohort's synthesis\n"
      "  vorn work import-report ORG/REPO ID --source TEXT --file REPORT.md [--models M,M] [--summary TEXT]\n"
      "  vorn work pr ORG/REPO ID\n"
      "\n"
      "--ask-before-publish: the agent checks with you, with what changed, before it publishes.\n"
      "ITEM is a key (VORN-76) or a number (76, #76).\n"
      "Inside a clone of a repository on this server ORG/REPO is the clone's: vorn work start VORN-76\n";
  return text;
}

int workCommand(const Context& ctx, const Args& args, Reader& in, Writer& out, Writer& err, const Env& env) {
  const auto& list = argList(args);
  // Has to come before list[0] is read below; a bare "vorn work" prints the usage on the error
  // stream and returns 2.
  if (list.empty()) {
    (void)err.write(workUsage());
    return 2;
  }
  // A word that trackerWord doesn't claim goes to agentWorkCommand, mistyped ones included, so
  // answering an unknown word falls to that function. Both get the list with the word still at its
  // front.
  if (trackerWord(list[0])) return orgWorkCommand(ctx, list, in, out, err, env);
  return agentWorkCommand(ctx, list, in, out, err, env);
}

}  // namespace vorn::cli
