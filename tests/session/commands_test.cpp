/*
 * Checks the slash commands a session offers and the texts built around them: menus by role,
 * refusals, help, background and focus lines, token counts and the implementer's extra lines.
 * Expected menus are mostly computed from the live table through tableNames, tableWithout and
 * concat, so they follow a new row, while the texts are spelled out to the last space. The
 * background and focus tests share one decoded state, workOfFour, whose sessions each take a
 * different naming path. The role extras run against a fake HTTP server whose routes each step
 * sets before the call.
 */
#include "session/commands.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "session/slash.h"
#include "support/fake_server.h"

namespace vorn::session {
namespace {

using testing::FakeServer;
using workstate::State;

std::vector<std::string> names(const std::vector<devcli::Command>& cmds) {
  std::vector<std::string> out;
  for (const auto& c : cmds) out.push_back(c.Name);
  return out;
}

// Reads the live table at each call, so expectations built on it keep holding when a command is
// added or moved.
std::vector<std::string> tableNames() { return names(slashCommands()); }

// The table without the given names, in table order.
std::vector<std::string> tableWithout(const std::vector<std::string>& gone) {
  std::vector<std::string> out;
  for (const auto& n : tableNames()) {
    // A name the table lacks is skipped in silence, so a misspelt one shows up only as a mismatch
    // in the caller's comparison.
    if (std::find(gone.begin(), gone.end(), n) == gone.end()) out.push_back(n);
  }
  return out;
}

// Takes a by value and appends to that copy. Callers pass a role's leading words first and the
// rest of the table second.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Four sessions, one per naming case: 3 is named by its role, 4 by the role of its linked review 9
// (security), 5 has no role and falls back to its number, and 6 is named by its design_review
// action. Their states also give four different marks.
State workOfFour() {
  State s;
  // jsonDecode's result is true on an error. EXPECT is used since gtest's ASSERT macros return
  // without a value and can't stand in a function that returns a State.
  EXPECT_FALSE(base::jsonDecode(R"({
    "work": {"id": 7, "key": "CORE-7"},
    "attention": {"level": "ACTION_REQUIRED", "reason": "approve the candidate"},
    "sessions": [
      {"id": 3, "role": "implementer", "action": "code.implement", "state": "held"},
      {"id": 4, "role": "reviewer", "action": "code.review", "state": "completed", "review": 9},
      {"id": 5, "role": "", "action": "code.triage", "state": "waiting_for_human"},
      {"id": 6, "role": "reviewer", "action": "code.design_review", "state": "pending"}],
    "reviews": {"list": [{"id": 9, "role": "security"}]},
    "next_actions": [{"label": "Approve it", "command": "/approve"}]
  })",
                                s));
  return s;
}

// What the live console's menu offers a session without a role: each entry's hint and
// line, looked up by its word, and the words it leaves out still run.
TEST(SlashCommands, TheMenuAndTheWordsItLeavesOut) {
  const auto menu = menuFor("");
  // Returns a pointer into menu, or null when the word isn't offered; menu has to outlive every
  // pointer taken from it.
  auto entry = [&menu](std::string_view word) -> const devcli::Command* {
    for (const auto& c : menu)
      if (c.Name == word) return &c;
    return nullptr;
  };
  struct Case {
    const char* word;
    const char* args;
    const char* help;
  };
  for (const Case& c :
       {Case{"finding", "ID [DECISION]", "one finding; or accept|reject|needs-evidence a proposal"},
        Case{"criteria", "confirm|reopen N", "your word on an acceptance criterion, after its evidence"},
        Case{"resume", "[keep|discard] [guidance]", "go on (^r)"},
        Case{"changes", "", "the files it changed"}, Case{"detach", "", "leave it running (^d)"}}) {
    const devcli::Command* e = entry(c.word);
    // Has to stop the test here, as the next lines read through the pointer.
    ASSERT_NE(e, nullptr) << c.word;
    EXPECT_EQ(e->Args, c.args) << c.word;
    EXPECT_EQ(e->Help, c.help) << c.word;
    EXPECT_NE(slashRowOf(c.word), nullptr) << c.word;
  }
  // The ends are pinned by name, so a row added before work or after detach in this menu fails
  // here.
  EXPECT_EQ(menu.front().Name, "work");
  EXPECT_EQ(menu.back().Name, "detach");
  // Hidden from the menu but still typed by hand: each needs a row with a run function, or the
  // word would be offered nowhere and do nothing.
  for (const char* word : {"use", "merge", "exit", "quit"}) {
    EXPECT_EQ(entry(word), nullptr) << word;
    ASSERT_NE(slashRowOf(word), nullptr) << word;
    EXPECT_NE(slashRowOf(word)->run, nullptr) << word;
  }
  // An unknown word gives null, not some default row, so callers have to check before using it.
  EXPECT_EQ(slashRowOf("frob"), nullptr);
}

TEST(MenuFor, EachRolesOrder) {
  // A role's own words move to the front and the rest follow in table order: nothing is dropped or
  // listed twice.
  EXPECT_EQ(
      names(menuFor("implementer")),
      concat({"diff", "changes", "candidate", "evidence", "context", "pause", "takeover"},
             tableWithout({"diff", "changes", "candidate", "evidence", "context", "pause", "takeover"})));
  auto reviewer = names(menuFor("reviewer"));
  // This count is a literal: unlike the computed lists, it has to be changed by hand when a menu
  // command open to reviewers is added or removed.
  EXPECT_EQ(reviewer.size(), 30u);
  // The last four names are removed without being put in front, because a reviewer's session
  // refuses them. merge is refused too, but the menu never lists it, so it needs no mention.
  EXPECT_EQ(reviewer, concat({"diff", "candidate", "reviews", "findings", "evidence", "gates"},
                             tableWithout({"diff", "candidate", "reviews", "findings", "evidence", "gates",
                                           "takeover", "return", "pr", "integrate"})));
  EXPECT_EQ(names(menuFor("designer")), concat({"work", "criteria", "design", "context"},
                                               tableWithout({"work", "criteria", "design", "context"})));
  EXPECT_EQ(names(menuFor("validator")),
            concat({"checks", "check", "gates"}, tableWithout({"checks", "check", "gates"})));
  // A role without an order of its own gets the plain table. Matching is case-sensitive, so
  // "Reviewer" counts as such a role and loses no commands.
  EXPECT_EQ(names(menuFor("writer")), tableNames());
  EXPECT_EQ(names(menuFor("")), tableNames());
  EXPECT_EQ(names(menuFor("Reviewer")), tableNames());
}

TEST(Refusal, OnlyAReviewersSessionRefuses) {
  // Only the fixed start of the refusal; what follows depends on the implementer's session number
  // and on the command.
  const std::string pr =
      "a reviewer's session doesn't open the change's pull request: reviews stay independent of what they "
      "review";
  const std::string merge =
      "a reviewer's session doesn't merge the change it reviews: reviews stay independent of what they "
      "review";
  struct Case {
    std::string role, command;
    std::int64_t implementer;
    std::string want;
  };
  // A nonzero implementer adds a pointer to that session, and 0 means there is none to name. With
  // 12, pr ends in ": /agent 12 follows the implementation, or vorn work pr from the shell"; with
  // 0 only the shell part remains. takeover and return ignore the number. An empty result means
  // the command is allowed, and the word comes without its slash, so "/pr" matches no refusal.
  std::vector<Case> cases = {
      {"reviewer", "pr", 12, pr + ": /agent 12 follows the implementation, or vorn work pr from the shell"},
      {"reviewer", "pr", 0, pr + ", or vorn work pr from the shell"},
      {"reviewer", "merge", 12, merge + ": /agent 12 follows the implementation"},
      {"reviewer", "merge", 0, merge},
      {"reviewer", "integrate", 3,
       "a reviewer's session doesn't integrate the change it reviews: reviews stay independent of what they "
       "review: /agent 3 follows the implementation"},
      {"reviewer", "takeover", 12, "a reviewer's session can't be taken over: reviews stay independent"},
      {"reviewer", "return", 12,
       "a reviewer's session can't be taken over: reviews stay independent, so there's nothing to hand back"},
      {"reviewer", "approve", 0, ""},
      {"reviewer", "/pr", 0, ""},
      {"implementer", "takeover", 0, ""},
      {"writer", "pr", 12, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(refusal(c.role, c.command, c.implementer), c.want) << c.role << " " << c.command;
}

// The menus, each role's menu, the refusals and /help are made from the rows' fields: a
// row added among them (the /ping of the recipe for a new command) shows in each in its
// place.
TEST(SlashRows, ARowAddedShowsInItsPlaces) {
  // A copy, so the added row never reaches the live table that the other tests read.
  std::vector<slashRow> rows = slashRows();
  auto status = std::find_if(rows.begin(), rows.end(), [](const slashRow& r) { return r.word == "status"; });
  // Inserting at status + 1 needs a real position; past the end it would be undefined.
  ASSERT_NE(status, rows.end());
  // Each field feeds one output: menu the general list, help the /help text, first the validator's
  // fourth place, and refused both the reviewer's refusal and, through inHelp, that role's
  // paragraph.
  rows.insert(
      status + 1,
      slashRow{.word = "ping",
               .menu = "ask for the session's state",
               .help = {{helpGroup::session, "/ping", {"ask the server for the session's state"}}},
               .first = {{"validator", 4}},
               .refused = {{.role = "reviewer", .why = "a reviewer's session pings nothing", .inHelp = true}},
               .run = [](loopControl&, const slashCall&) -> std::optional<loopEnd> { return std::nullopt; }});

  std::vector<std::string> table = tableNames();
  table.insert(std::find(table.begin(), table.end(), "status") + 1, "ping");
  EXPECT_EQ(names(slashCommands(rows)), table);
  EXPECT_EQ(names(menuFor("", rows)), table);
  // Role menus carry the slash and the arguments ("/check NAME"), where menuFor's names are bare
  // words.
  EXPECT_EQ(roleMenus(rows).at("validator"),
            (std::vector<std::string>{"/checks", "/check NAME", "/gates", "/ping"}));
  auto validator = names(menuFor("validator", rows));
  ASSERT_GE(validator.size(), 4u);
  // The 4 in the row's first field counts from one, so ping lands at index 3, right after checks,
  // check and gates.
  EXPECT_EQ(validator[3], "ping");

  EXPECT_EQ(refusal("reviewer", "ping", 12, rows), "a reviewer's session pings nothing");
  EXPECT_EQ(refusal("implementer", "ping", 12, rows), "");
  auto reviewer = names(menuFor("reviewer", rows));
  // A refused command is also left out of that role's menu, though the row has menu text.
  EXPECT_EQ(std::find(reviewer.begin(), reviewer.end(), "ping"), reviewer.end());
  std::string reviewerHelp = roleHelp("reviewer");
  // The expected line goes after the last refusal and before the closing sentence about guidance.
  reviewerHelp.insert(reviewerHelp.find("  Guidance"), "  /ping      a reviewer's session pings nothing\n");
  EXPECT_EQ(roleHelp("reviewer", rows), reviewerHelp);

  const std::string statusLine = "  /status            the work's state, the session and its runs\n";
  std::string help = slashHelp();
  // Without this stop, a changed status line would make find return npos and the insert below
  // would land at a meaningless offset.
  ASSERT_NE(help.find(statusLine), std::string::npos);
  help.insert(help.find(statusLine) + statusLine.size(),
              "  /ping              ask the server for the session's state\n");
  EXPECT_EQ(slashHelp(rows), help);
  // The session's own rows make the texts the session shows.
  EXPECT_EQ(slashHelp(slashRows()), slashHelp());
  EXPECT_EQ(roleMenus(slashRows()), roleMenus());
}

TEST(Offered, DropsRefusedAndBlankLines) {
  // For a reviewer the first word decides, with or without a slash and after leading spaces: "pr
  // now" and " /return x" are both dropped. For an implementer the same lines come back unchanged,
  // leading space included, and only the blank ones go.
  std::vector<std::string> lines = {"/integrate", "/status",      "   ",       "",
                                    "pr now",     "/check build", " /return x"};
  EXPECT_EQ(offered("reviewer", lines), (std::vector<std::string>{"/status", "/check build"}));
  EXPECT_EQ(offered("implementer", lines),
            (std::vector<std::string>{"/integrate", "/status", "pr now", "/check build", " /return x"}));
}

TEST(RoleHelp, TheRolesParagraph) {
  // The paragraph has its own order, apart from the menu's: /design comes before /criteria here
  // and after it in menuFor("designer").
  EXPECT_EQ(roleHelp("designer"),
            "\nFollowing the designer's session: /work /design /criteria /context first.\n");
  EXPECT_EQ(
      roleHelp("implementer"),
      "\nFollowing the implementer's session: /diff /changes /context /candidate /evidence /pause /takeover "
      "first.\n");
  // integrate is refused as well but has no line here, so being refused doesn't by itself put a
  // command in the help.
  EXPECT_EQ(
      roleHelp("reviewer"),
      "\nFollowing the reviewer's session: /candidate /diff /evidence /findings /reviews /gates first.\n"
      "  /takeover  a reviewer's session can't be taken over: reviews stay independent\n"
      "  /return    a reviewer's session can't be taken over: reviews stay independent, so there's nothing "
      "to hand back\n"
      "  /pr        a reviewer's session doesn't open the change's pull request: reviews stay independent of "
      "what they review\n"
      "  /merge     a reviewer's session doesn't merge the change it reviews: reviews stay independent of "
      "what they review\n"
      "  Guidance and /ask still reach the reviewer: they don't change the code.\n");
  // A validator has a menu order but no paragraph, so the one can't be inferred from the other.
  EXPECT_EQ(roleHelp("validator"), "");
  EXPECT_EQ(roleHelp("writer"), "");
  EXPECT_EQ(roleHelp(""), "");
}

TEST(SessionMark, ByState) {
  // queued and pending share one mark, while paused and an empty state both read as working.
  std::vector<std::pair<std::string, std::string>> cases = {
      {"held", "‖ held"},
      {"failed", "✗ failed"},
      {"queued", "○ queued"},
      {"pending", "○ queued"},
      {"cancelled", "○ cancelled"},
      {"completed", "✓ complete"},
      {"waiting_for_human", "! waiting for you"},
      {"paused", "● working"},
      {"", "● working"},
  };
  for (const auto& [state, want] : cases) {
    workstate::Session x;
    x.State = state;
    EXPECT_EQ(sessionMark(x), want) << state;
  }
}

TEST(Background, RowsFromTheStateOrTheFollower) {
  State s = workOfFour();
  // Session 4 is the one being followed, so it is left out and three of the four remain.
  auto rows = backgroundRows(&s, {}, 4);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].ID, 3);
  EXPECT_EQ(rows[0].Text, "Implementer        ‖ held             session 3   (tab, ↑↓, enter: follow it)");
  EXPECT_EQ(rows[1].Text, "Session 5          ! waiting for you  session 5   (tab, ↑↓, enter: follow it)");
  EXPECT_EQ(rows[2].Text, "Design Reviewer    ○ queued           session 6   (tab, ↑↓, enter: follow it)");

  // Without a state the rows come from these references: "code." is stripped once, so code.code.x
  // becomes code.x, and underscores turn into spaces. Session 4 is skipped here too.
  std::vector<sdk::workSessionRef> follower = {
      {3, "code.implement", "waiting_for_human"}, {4, "review", "running"}, {8, "code.code.x", "done"}};
  auto plain = backgroundRows(nullptr, follower, 4);
  ASSERT_EQ(plain.size(), 2u);
  EXPECT_EQ(plain[0].ID, 3);
  EXPECT_EQ(plain[0].Text, "session 3 · implement · waiting for human   (tab, ↑↓, enter: follow it)");
  EXPECT_EQ(plain[1].Text, "session 8 · code.x · done   (tab, ↑↓, enter: follow it)");

  // A state that holds just the followed session gives no rows: the follower's list, which has 3
  // and 8, is used when the state is null, not when it yields nothing.
  State alone;
  alone.Sessions.resize(1);
  alone.Sessions[0].ID = 4;
  EXPECT_TRUE(backgroundRows(&alone, follower, 4).empty());
}

TEST(Background, News) {
  State s = workOfFour();
  EXPECT_EQ(backgroundNews(&s, s.Sessions[0]), "Implementer (session 3): held · /agent 3 follows it");
  // A finished review gets its own sentence, named after review 9's role, and ends with the
  // state's next action, its label starting in lower case.
  EXPECT_EQ(backgroundNews(&s, s.Sessions[1]),
            "Security review complete: 0 findings. A review doesn't approve the change. Next: approve it: "
            "/approve.");
  EXPECT_EQ(backgroundNews(&s, s.Sessions[2]), "Session 5 (triage): waiting for you · /agent 5 follows it");
  // With no state there is no linked review or next action to draw on, so the same session falls
  // back to the plain line, named by number and action.
  EXPECT_EQ(backgroundNews(nullptr, s.Sessions[1]), "Session 4 (review): completed · /agent 4 follows it");
  // News keeps the word pending, where the background row for this session says queued.
  EXPECT_EQ(backgroundNews(&s, s.Sessions[3]), "Design Reviewer (session 6): pending · /agent 6 follows it");
}

TEST(FocusText, FocusedBackgroundAndAttention) {
  State s = workOfFour();
  // Rows match the background ones without the key hint, and the level's underscore is printed as
  // a space.
  EXPECT_EQ(focusText(s, 4),
            "Focused\n"
            "  Security Reviewer  ✓ complete         session 4\n"
            "Background (/agent N follows one)\n"
            "  Implementer        ‖ held             session 3\n"
            "  Session 5          ! waiting for you  session 5\n"
            "  Design Reviewer    ○ queued           session 6\n"
            "Attention\n"
            "  ACTION REQUIRED · approve the candidate\n");

  // Session 9 isn't in this state, so only its number can be shown; the level NONE reads as none.
  State one;
  one.Attention.Level = "NONE";
  EXPECT_EQ(focusText(one, 9),
            "Focused\n"
            "  session 9\n"
            "Background (/agent N follows one)\n"
            "  none\n"
            "Attention\n"
            "  none\n");
}

TEST(KTokens, PlainBelowAThousandThenTenths) {
  // Exact halves go to the even tenth: 1250 is 12.5 tenths and gives 1.2k, 1350 is 13.5 and gives
  // 1.4k, while 1251 is past the half and gives 1.3k. There is no larger unit, so 999950 rounds up
  // to 1000.0k.
  std::vector<std::pair<std::int64_t, std::string>> cases = {
      {0, "0"},         {999, "999"},        {1000, "1.0k"},     {1250, "1.2k"},
      {1350, "1.4k"},   {2150, "2.2k"},      {2050, "2.0k"},     {1251, "1.3k"},
      {12345, "12.3k"}, {999950, "1000.0k"}, {128000, "128.0k"},
  };
  for (const auto& [n, want] : cases) EXPECT_EQ(kTokens(n), want) << n;
}

class RoleExtras : public ::testing::Test {
 protected:
  FakeServer srv;
  // Built from srv's address, so srv has to stay declared before it.
  api::client c = api::newClient(srv.url(), "tok").value();
  sdk::attachGrant grant = [] {
    sdk::attachGrant g;
    g.Org = "acme";
    g.Repository = "app";
    g.Work = 12;
    return g;
  }();
  // Both paths spell out the grant's acme, app and 12, and the second also session 3, which the
  // tests pass; change them together or the routes won't match.
  const char* compare = "/api/v1/repos/acme/app/work/12/compare";
  const char* context = "/api/v1/repos/acme/app/work/12/sessions/3/context";
};

TEST_F(RoleExtras, TheImplementersChangesAndStartingContext) {
  // Totals are summed over the files: 10 + 1 added and 2 + 1 deleted give +11 −3.
  srv.on("GET", compare)
      .json(200, R"({"files":[{"additions":10,"deletions":2},{"additions":1,"deletions":1}]})");
  // The first pack marked starting is the one shown, even when it sits in a later run: the
  // unmarked packs and the empty run are passed over, as is the second marked pack.
  srv.on("GET", context).json(200, R"({"runs":[{"packs":[{"starting":false,"items":[{"path":"a"}]}]},{},
      {"packs":[{"budget_tokens":8000,"estimated_tokens":1250,"items":[]},
                {"starting":true,"budget_tokens":200000,"estimated_tokens":12345,"items":[{"path":"a.go"}]},
                {"starting":true,"items":[]}]}]})");
  auto extras = roleExtrasFor(base::Context::background(), c, &grant, "implementer", 3);
  EXPECT_EQ(extras.changes, "2 files · +11 −3");
  EXPECT_EQ(extras.context, "1 item · ~12.3k of 200.0k tokens · /context");
  EXPECT_EQ(srv.count(), 2u);
}

TEST_F(RoleExtras, EmptyPacksFailuresAndOtherRoles) {
  // A failed compare blanks only the changes; the context is still fetched and shown.
  srv.on("GET", compare).json(500, R"({"error":{"code":"x","message":"down"}})");
  // A starting pack without items or an estimate still counts, with zeros for what is absent.
  srv.on("GET", context).json(200, R"({"runs":[{"packs":[{"starting":true,"budget_tokens":999}]}]})");
  auto extras = roleExtrasFor(base::Context::background(), c, &grant, "implementer", 3);
  EXPECT_EQ(extras.changes, "");
  EXPECT_EQ(extras.context, "0 items · ~0 of 999 tokens · /context");

  srv.clear();
  // A missing deletions field counts as 0, and a single file takes the singular.
  srv.on("GET", compare).json(200, R"({"files":[{"additions":1}]})");
  // Runs of the wrong type leave the context empty without costing the changes line.
  srv.on("GET", context).json(200, R"({"runs":"not a list"})");
  extras = roleExtrasFor(base::Context::background(), c, &grant, "implementer", 3);
  EXPECT_EQ(extras.changes, "1 file · +1 −0");
  EXPECT_EQ(extras.context, "");

  srv.clear();
  // Packs exist but none is the starting one, so there is no context line, unlike the empty
  // starting pack above.
  srv.on("GET", context).json(200, R"({"runs":[{"packs":[{"starting":false}]}]})");
  extras = roleExtrasFor(base::Context::background(), c, &grant, "implementer", 3);
  EXPECT_EQ(extras.changes, "");
  EXPECT_EQ(extras.context, "");

  // Clearing also resets the request count, which the final check relies on.
  srv.clear();
  EXPECT_EQ(roleExtrasFor(base::Context::background(), c, &grant, "reviewer", 3).context, "");
  EXPECT_EQ(roleExtrasFor(base::Context::background(), c, nullptr, "implementer", 3).changes, "");
  grant.Work = 0;
  EXPECT_EQ(roleExtrasFor(base::Context::background(), c, &grant, "implementer", 3).changes, "");
  // Another role, no grant, or a grant without a work number each return before any request goes
  // out.
  EXPECT_EQ(srv.count(), 0u);
}

}  // namespace
}  // namespace vorn::session
