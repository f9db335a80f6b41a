/*
 * Runs `vorn access`, through which an org's access profiles are listed, proposed, revised and
 * decided on, and connections and bindings are handled. extAccessCommand parses one set of flags
 * for the whole family, and its builder makes an extAccessCall that the row's function then sends.
 * The profile subcommands are defined here and joined with the binding rows into one table. A row
 * may carry a test of its flags, which the builder applies through fits before the call is
 * returned.
 */
#include "cli/ext_access.h"

#include <string>
#include <variant>

#include "base/flags.h"
#include "base/format.h"
#include "base/url.h"
#include "cli/subcommand.h"
#include "platform/files.h"

namespace vorn::cli {

namespace {

constexpr std::string_view kUsage =
    "usage:\n"
    "  vorn access profiles ORG                                                  the org's access profiles: "
    "what each gives, candidates waiting\n"
    "  vorn access profile ORG PROFILE                                           one, with its "
    "ACCESSPROFILE.yaml\n"
    "  vorn access propose ORG --title TEXT --file FILE|- --message TEXT         propose a new profile, as "
    "yourself\n"
    "  vorn access revise ORG PROFILE --revision N --file FILE|- --message TEXT  propose a revision over N, "
    "as yourself\n"
    "  vorn access approve ORG PROFILE CANDIDATE [--reason TEXT]                 approve a profile's "
    "candidate (an owner)\n"
    "  vorn access request-changes ORG PROFILE CANDIDATE --reason TEXT           reject it, saying what "
    "should change\n"
    "  vorn access integrate ORG PROFILE CANDIDATE                               integrate an approved "
    "candidate: runs may be bound to it (an owner)\n"
    "  vorn access connect ORG --name NAME --worker WORKER                       link your own connection "
    "kept on your local agent worker (personal_local)\n"
    "  vorn access bind ORG --session N --profile P --mode M --operation OP --purpose TEXT [--connection C]\n"
    "      bind a session's run (its newest at work) to an integrated profile, as yourself\n"
    "  vorn access binding ORG BINDING                                           a binding: its state, "
    "delivery and what it discloses\n"
    "  vorn access revoke ORG BINDING [--reason TEXT]                            end a binding\n";

// What propose sends for a new profile. file holds the document's text, not the name given with
// --file.
struct proposeBody {
  std::string title, file, message;
};
VORN_JSON(proposeBody, (title, "title"), (file, "file"), (message, "message"))

struct profileRevision {
  // The revision the new text was written over, from --revision.
  std::int64_t base_revision = 0;
  std::string file, message;
};
VORN_JSON(profileRevision, (base_revision, "base_revision"), (file, "file"), (message, "message"))

// The profile's document, sent whole: the server reads and checks it.
base::Result<std::string> readProfileFile(const std::string& file, Reader& in) {
  // "-" reads standard input to its end; any other name is read as a file.
  if (file == "-") return base::readAll(in);
  return platform::readFile(file);
}

// The profile path of PROFILE (the second operand, escaped) and what follows it.
base::Result<std::string> profilePath(const extAccessCall& a, std::string_view tail = "") {
  // Needs a second operand, so only rows with two or more may call this. tail is appended as it
  // is, so a caller must escape any operand it puts there. PROFILE 7 with "/revisions" gives
  // "/orgs/ORG/access/profiles/7/revisions".
  std::string profile = VORN_TRY_VALUE(base::pathSegment(a.ops[1]));
  return a.accessPath + "/profiles/" + profile + std::string(tail);
}

// The status is shown when there is one, else the state. indent lets the list and the single
// profile use the same line at different depths.
std::string candidateLine(std::string_view indent, const profileCandidateJSON& c) {
  return base::format("%scandidate #%d (revision %d, by %s): %s\n", indent, c.number, c.head, c.created_by,
                      c.status.empty() ? c.state : c.status);
}

int listProfiles(extAccessCall& a) {
  base::JsonList<extAccessProfile> profiles;
  if (int rc = a.send("GET", a.accessPath + "/profiles", nullptr, &profiles)) return rc;
  // Comes before the test for an empty list, so --json prints JSON even when there are no
  // profiles, not the sentence.
  if (a.flags.json) return a.printJSON(profiles);
  if (profiles.empty()) {
    (void)a.out.write("No access profiles.\n");
    return 0;
  }
  for (const auto& p : profiles) {
    // An Integrated of 0 means that no revision has been integrated so far.
    std::string state = p.Integrated == 0 ? std::string("not integrated yet")
                                          : base::format("integrated revision %d", p.Integrated);
    std::string text = base::format("%d  %s (%s)\n", p.ID, p.Title, state);
    // Tested first, because profileSummaryText would print "(unreadable)" for an absent summary. A
    // profile that has none simply gets no line.
    if (p.Profile) text += base::format("    %s\n", profileSummaryText(p.Profile));
    if (p.Proposed)
      text += base::format("    proposed (revision %d): %s\n", p.Latest, profileSummaryText(p.Proposed));
    for (const auto& c : p.Open) text += candidateLine("    ", c);
    (void)a.out.write(text);
  }
  return 0;
}

// The path comes as a Result that may hold an error. It is handed to send unopened, so the caller
// needs no check of its own.
int showProfile(extAccessCall& a, const base::Result<std::string>& profilePath) {
  extAccessProfile p;
  if (int rc = a.send("GET", profilePath, nullptr, &p)) return rc;
  if (a.flags.json) return a.printJSON(p);
  std::string text = base::format("%s (profile %d): integrated revision %d, newest %d\n", p.Title, p.ID,
                                  p.Integrated, p.Latest);
  for (const auto& c : p.Open) text += candidateLine("  ", c);
  // The document is of the newest revision, which may be later than the integrated one named in
  // the first line. It is printed last and whole, without an added line end.
  text += base::format("ACCESSPROFILE.yaml at revision %d:\n%s", p.Latest, p.File);
  (void)a.out.write(text);
  return 0;
}

// A proposal or a revision: the document read, then one POST.
template <class B>
int propose(extAccessCall& a, const base::Result<std::string>& path, B body) {
  // B can be any body with a file member; callers leave that blank and it is filled here. The
  // document is read before the POST, so an unreadable file sends nothing.
  auto doc = readProfileFile(a.flags.file, a.in);
  if (!doc.ok()) return a.fail(doc.error());
  body.file = std::move(doc).value();
  return a.fetch<profileProposalJSON>("POST", path, body, [](const profileProposalJSON& r) {
    return base::format("Profile %d: revision %d, candidate #%d, for the org's owners to approve\n", r.id,
                        r.revision, r.candidate);
  });
}

// approve, request-changes and integrate: verb is what is sent, done what is printed.
int decide(extAccessCall& a, std::string_view verb, std::string_view done) {
  // "reject" is what request-changes sends. Its reason is required and checked before any request
  // is made; approve may go without one.
  if (verb == "reject" && a.flags.reason.empty()) {
    return a.fail(base::Error("--reason says what the profile should change"));
  }
  // The lambda gives VORN_TRY_VALUE a function that returns a Result. decide itself returns an
  // int, so the macro's early return of an error wouldn't fit there.
  auto path = [&]() -> base::Result<std::string> {
    std::string candidate = VORN_TRY_VALUE(base::pathSegment(a.ops[2]));
    return profilePath(a, "/candidates/" + candidate + "/" + std::string(verb));
  }();
  return a.line("POST", path, extAccessReasonBody{a.flags.reason},
                base::format("Profile %s, candidate #%s: %s\n", a.ops[1], a.ops[2], done));
}

// The lambda keeps views, not copies, and the static table keeps the lambda. Both texts must
// therefore last as long as the program, as the string literals passed below do.
auto decision(std::string_view verb, std::string_view done) {
  return [verb, done](extAccessCall& a) { return decide(a, verb, done); };
}

const Rows<extAccessCall>& profileSubcommands() {
  static const Rows<extAccessCall> table = {
      {"profiles", 1, listProfiles},
      {"profile", 2, [](extAccessCall& a) { return showProfile(a, profilePath(a)); }},
      {"propose", 1,
       [](extAccessCall& a) {
         return propose(a, a.accessPath + "/profiles", proposeBody{a.flags.title, "", a.flags.message});
       },
       [](const extAccessCall& a) {
         // Without all three flags the line is a usage error, so propose isn't reached with an
         // empty file name.
         return !a.flags.title.empty() && !a.flags.file.empty() && !a.flags.message.empty();
       }},
      {"revise", 2,
       [](extAccessCall& a) {
         return propose(a, profilePath(a, "/revisions"),
                        profileRevision{a.flags.revision, "", a.flags.message});
       },
       [](const extAccessCall& a) {
         // The flag's default is 0, so this refuses a missing --revision as well as a zero or
         // negative one.
         return a.flags.revision > 0 && !a.flags.file.empty() && !a.flags.message.empty();
       }},
      {"approve", 3, decision("approve", "approved")},
      {"request-changes", 3, decision("reject", "changes requested")},
      {"integrate", 3, decision("integrate", "integrated")},
  };
  return table;
}

// Every subcommand of the family: the profiles', then the connections' and bindings'.
const Rows<extAccessCall>& extAccessRows() {
  // Joined once, on the first call, and kept, so the reference returned stays valid for later
  // callers.
  static const Rows<extAccessCall> rows = joinRows({&profileSubcommands(), &extAccessBindingSubcommands()});
  return rows;
}

}  // namespace

std::string profileSummaryText(const std::optional<extAccessProfileSummary>& s) {
  if (!s) return "(unreadable)";
  std::string ops, targets, delivery;
  for (const auto& o : s->Operations) ops += (ops.empty() ? "" : ", ") + o;
  // Stands in for a target's missing "kind" or "ref", so that a partial target is still printed.
  // It is static because the references below bind to it.
  static const base::JsonAny none;
  for (const auto& t : s->Targets) {
    auto kind = t.find("kind");
    auto ref = t.find("ref");
    if (!targets.empty()) targets += ", ";
    targets += base::formatAny(kind == t.end() ? none : kind->second) + " " +
               base::formatAny(ref == t.end() ? none : ref->second);
  }
  // Delivery words are joined with "/" and operations with ", ": operations read and write
  // delivered by a and b give "read, write on ..., delivered a/b".
  for (size_t i = 0; i < s->Delivery.size(); i++) delivery += (i ? "/" : "") + s->Delivery[i];
  return base::format("%s, %s: %s on %s, delivered %s, %s, for %ds, disclosure %s", s->Name, s->Adapter, ops,
                      targets, delivery, s->Ownership, s->Lifetime, s->Disclosure);
}

int extAccessCommand(const Context& ctx, const Args& args, Reader& in, Writer& out, Writer& err,
                     const Env& env) {
  const auto& a = argList(args);
  if (a.empty()) return usageError(err, kUsage);
  const std::string& word = a[0];
  // Every flag is declared whatever the word is, so parsing alone doesn't refuse a flag that
  // belongs to another subcommand.
  base::FlagSet fs("vorn access " + word, err);
  auto& title = fs.string("title", "", "propose: what it gives access to");
  auto& file = fs.string("file", "", "the profile's whole ACCESSPROFILE.yaml (- for stdin)");
  auto& message = fs.string("message", "", "what it's for, or what the revision changes");
  auto& revision = fs.integer("revision", 0, "revise: the revision it's written over");
  auto& reason = fs.string("reason", "", "why");
  auto& name = fs.string("name", "", "connect: the connection's name");
  auto& worker = fs.string("worker", "", "connect: your local agent worker, by name");
  auto& session = fs.integer("session", 0, "bind: the session whose run is bound");
  auto& profile = fs.integer("profile", 0, "bind: the integrated profile");
  auto& mode = fs.string("mode", "", "bind: mediated, isolated or personal_local");
  auto& operation = fs.string("operation", "", "bind: the operations it's for, comma-separated");
  auto& purpose = fs.string("purpose", "", "bind: what the access is for");
  auto& connection = fs.integer("connection", 0, "bind: the connection (personal_local's)");
  auto& json = fs.boolean("json", false, "print JSON");
  if (base::parseFlags(fs, {a.begin() + 1, a.end()})) return 2;
  const auto& ops = fs.args();
  if (ops.empty()) return usageError(err, kUsage);

  // Filled by position, so the order must follow the fields of extAccessFlags. Several neighbours
  // share a type, and the compiler wouldn't notice two of them swapped.
  extAccessFlags flags{title,   file,    message, revision,  reason,  name,       worker,
                       session, profile, mode,    operation, purpose, connection, json};
  // Declared outside the builder, so the text still exists when the row's function runs after the
  // builder has returned.
  std::string accessPath;
  // A line without ORG is refused before the login; ORG's shape, the word and the flags the
  // word needs are looked at after it.
  return runSubcommand(
      Family<extAccessCall>{extAccessRows(), kUsage, UsageCheck::afterLogin}, word, ops.size(), env, err,
      [&](const client& c, const Row<extAccessCall>* row) -> std::variant<extAccessCall, int> {
        // The first operand exists, since an empty list was refused above. An org that can't be a
        // path segment is reported as an error, without the usage text.
        auto org = base::pathSegment(ops[0]);
        if (!org.ok()) return reportError(err, org.error());
        accessPath = "/orgs/" + *org + "/access";
        extAccessCall call{{{ctx, c, out, err, kUsage}, ops}, accessPath, flags, in};
        // fits looks at the flags as well as the operand count, so the call has to be made first.
        // row is null for an unknown word and is tested before use.
        if (row && !row->fits(call, ops.size())) return usageError(err, kUsage);
        return call;
      });
}

}  // namespace vorn::cli
