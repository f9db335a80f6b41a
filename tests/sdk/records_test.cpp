/*
 * Checks the session records in two ways: the helpers that judge a run or session by its state,
 * and the mapping between the records and their JSON. The helper tests run tables of cases through
 * over, heldForWorkingCopy, heldForTakeover and currentRun. The others decode literal messages and
 * compare fields, or encode commands and compare the exact text. The tests share no state.
 */
#include "sdk/records.h"

#include <gtest/gtest.h>

#include "sdk/attach_grant.h"

namespace vorn::sdk {
namespace {

// The match is exact: an empty state or "Completed" with a capital doesn't count as over.
TEST(Records, Over) {
  for (auto s : {"completed", "failed", "cancelled"}) EXPECT_TRUE(over(s)) << s;
  for (auto s : {"", "running", "held", "waiting_for_human", "Completed"}) EXPECT_FALSE(over(s)) << s;
}

// A held run waits for keep or discard when it was stopped at once, changed outside it, or
// holds changes of its own; one taken over is the person's.
TEST(Records, HeldFor) {
  struct Case {
    const char* state;
    const char* hold;
    bool changes;
    bool workingCopy, takeover;
  };
  // The two answers are independent: a takeover with changes gives true for both, one without
  // changes only for the takeover. A pause counts only with changes, while emergency_stop and
  // reconcile count without any. The last two rows show that the hold is ignored unless the state
  // is "held".
  const Case cases[] = {
      {"held", "emergency_stop", false, true, false},
      {"held", "reconcile", false, true, false},
      {"held", "pause", true, true, false},
      {"held", "takeover", true, true, true},
      {"held", "takeover", false, false, true},
      {"held", "pause", false, false, false},
      {"held", "", false, false, false},
      {"running", "emergency_stop", true, false, false},
      {"completed", "takeover", false, false, false},
  };
  for (const Case& c : cases) {
    sdk::Run r;
    r.State = c.state;
    r.Hold = c.hold;
    // One changed path is enough to make the run hold changes of its own.
    if (c.changes) r.WorkspaceChanges = {"a.txt"};
    EXPECT_EQ(heldForWorkingCopy(r), c.workingCopy) << c.state << " " << c.hold << " " << c.changes;
    EXPECT_EQ(heldForTakeover(r), c.takeover) << c.state << " " << c.hold << " " << c.changes;
  }
}

TEST(Records, CurrentRun) {
  struct Case {
    const char* name;
    const char* json;
    std::int64_t want;  // 0: none
  };
  // The primary run wins if it is in the list: 2 picks the second run. Without one, or with 9,
  // which matches no run, the first run is taken. An empty list gives null even though a primary
  // run is named.
  for (auto c : {Case{"primary run", R"({"primary_run":2,"runs":[{"id":1},{"id":2}]})", 2},
                 Case{"no primary run", R"({"runs":[{"id":1},{"id":2}]})", 1},
                 Case{"primary run not among the runs", R"({"primary_run":9,"runs":[{"id":1},{"id":2}]})", 1},
                 Case{"no runs", R"({"primary_run":9})", 0}}) {
    SCOPED_TRACE(c.name);
    Session s;
    ASSERT_FALSE(base::jsonDecode(c.json, s));
    const sdk::Run* r = currentRun(s);
    if (c.want == 0) {
      EXPECT_EQ(r, nullptr);
    } else {
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(r->ID, c.want);
    }
  }
}

TEST(Records, ReadyMessageWithASession) {
  AttachMessage m;
  // jsonDecode returns an error that tests true on failure, so ASSERT_FALSE means that decoding
  // worked. The nested "unknown" object has to be passed over without an error.
  ASSERT_FALSE(base::jsonDecode(R"({"type":"ready","person":7,"capabilities":["session.guide"],"last_seq":41,
    "unknown":{"x":[1,2]},
    "session":{"id":3,"state":"running","Role":"implementer","created_at":"2026-01-02T03:04:05Z",
      "runs":[{"id":5,"state":"held","execution":"local","usage":{"input_tokens":12000,"plan":[{"window":"5h"}]},
               "waiting":{"reason":"worker"},"runtime":{"os":"linux"},"envelope":{"subject":{"work_item":9}}}],
      "requests":[{"id":11,"question":"Which?","options":["a","b"],"allow_free_text":true,
                   "value":{"k":1},"completion":"done","may_answer":{"ok":true},"audience":{"principals":[4]}}]}})",
                                m));
  EXPECT_EQ(m.Type, "ready");
  EXPECT_EQ(m.Person, 7);
  EXPECT_EQ(m.LastSeq, 41);
  EXPECT_EQ(m.Capabilities, std::vector<std::string>{"session.guide"});
  ASSERT_TRUE(m.Session.has_value());
  EXPECT_EQ(m.Session->Role, "implementer") << "keys match regardless of case";
  EXPECT_EQ(m.Session->CreatedAt.format(), "2026-01-02T03:04:05Z");
  // Fatal, because indexing an empty list on the next line would be undefined.
  ASSERT_EQ(m.Session->Runs.size(), 1u);
  const sdk::Run& r = m.Session->Runs[0];
  EXPECT_EQ(r.Usage.InputTokens, 12000);
  EXPECT_EQ(r.Usage.Plan.at(0).Window, "5h");
  // An object in the JSON fills the optional, and a key that is absent, as "block" is here, leaves
  // it empty.
  ASSERT_TRUE(r.Waiting.has_value());
  EXPECT_FALSE(r.Block.has_value());
  EXPECT_EQ(r.Runtime.at("os"), "linux");
  EXPECT_EQ(r.Envelope.Subject.WorkItem, std::optional<std::int64_t>(9));
  const HumanRequest& q = m.Session->Requests.at(0);
  // The value can have any shape, so it is kept as JSON and compared by its text.
  EXPECT_EQ(q.Value.text(), R"({"k":1})");
  EXPECT_EQ(q.Completion, "done");
  EXPECT_TRUE(q.MayAnswer && q.MayAnswer->OK);
  EXPECT_EQ(q.Audience->Principals, std::vector<std::int64_t>{4});
  EXPECT_TRUE(q.Action.empty());
}

// An event outside any run or session leaves both optionals empty. The time has a fraction and an
// offset, so this also needs the decoder to accept that form.
TEST(Records, EventMessage) {
  AttachMessage m;
  ASSERT_FALSE(base::jsonDecode(
      R"({"type":"event","seq":12,"event":900,"kind":"message","data":{"text":"hi","n":1.5},"created_at":"2026-01-02T03:04:05.5+02:00"})",
      m));
  EXPECT_EQ(m.Seq, 12);
  EXPECT_FALSE(m.Run.has_value());
  // text() gives a string without its quotes, and the number as it was written, 1.5.
  EXPECT_EQ(m.Data.at("text").text(), "hi");
  EXPECT_EQ(m.Data.at("n").text(), "1.5");
  EXPECT_FALSE(m.Session.has_value());
}

TEST(Records, CommandLeavesOutEmptyKeys) {
  Command pause;
  pause.Op = "pause";
  Command guide;
  guide.Op = "guide";
  guide.Run = 5;
  guide.Body = "look <here>";
  Command answer;
  answer.Op = "answer";
  answer.Request = 11;
  answer.Answer = "a";
  Command resume;
  resume.Op = "resume";
  resume.Workspace = "keep";
  struct Case {
    Command c;
    const char* want;
  };
  // Whole strings are compared, so the order of the keys counts too: "op" comes first, then "run"
  // before "body" and "request" before "answer".
  for (auto& tc : {Case{pause, R"({"op":"pause"})"},
                   Case{guide, R"({"op":"guide","run":5,"body":"look \u003chere\u003e"})"},
                   Case{answer, R"({"op":"answer","request":11,"answer":"a"})"},
                   Case{resume, R"({"op":"resume","workspace":"keep"})"}}) {
    auto got = base::jsonEncode(tc.c);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, tc.want);
  }
}

TEST(Records, GrantCandidateAndGateCondition) {
  SessionGrant g;
  ASSERT_FALSE(base::jsonDecode(
      R"({"grant":"g1","session":3,"expires_at":"2026-01-01T00:10:00Z","url":"wss://h/s","capabilities":["a"]})",
      g));
  EXPECT_EQ(g.URL, "wss://h/s");
  EXPECT_EQ(g.ExpiresAt.format(), "2026-01-01T00:10:00Z");
  Candidate c;
  ASSERT_FALSE(
      base::jsonDecode(R"({"number":2,"head":3,"history":[{"revision":3,"run":8,"commit":"abc"}]})", c));
  // A candidate without "base" still decodes and leaves the optional empty.
  EXPECT_FALSE(c.Base.has_value());
  EXPECT_EQ(c.History.at(0).Run, std::optional<std::int64_t>(8));
  GateCondition gc;
  ASSERT_FALSE(
      base::jsonDecode(R"({"kind":"review","reason":"open findings","findings":[3,4],"checks":["ci"]})", gc));
  EXPECT_EQ(gc.Reason, "open findings");
  EXPECT_EQ(gc.Findings, (std::vector<std::int64_t>{3, 4}));
}

TEST(Records, AttachGrant) {
  // The two literals join into one flat object. Its grant, session and url land in the nested
  // Grant, the rest beside it.
  auto g = decodeAttachGrant(
      R"({"grant":"g1","session":7,"url":"ws://127.0.0.1/x","org":"acme","repository":"app","work":12,)"
      R"("people":{"42":"Ada","x":"skipped","-1":"Neg"},"key":"APP-12"})");
  ASSERT_TRUE(g.ok()) << g.error().text();
  EXPECT_EQ(g->Grant.Grant, "g1");
  EXPECT_EQ(g->Grant.Session, 7);
  EXPECT_EQ(g->Grant.URL, "ws://127.0.0.1/x");
  EXPECT_EQ(g->Org, "acme");
  EXPECT_EQ(g->Repository, "app");
  EXPECT_EQ(g->Work, 12);
  EXPECT_EQ(g->Key, "APP-12");
  // Keys of "people" are parsed as numbers: "42" and "-1" are kept, while "x" is dropped without
  // failing the whole grant.
  EXPECT_EQ(g->People, (std::map<std::int64_t, std::string>{{-1, "Neg"}, {42, "Ada"}}));
  // Valid JSON that isn't an object is still an error.
  EXPECT_FALSE(decodeAttachGrant("[1]").ok());
}

}  // namespace
}  // namespace vorn::sdk
