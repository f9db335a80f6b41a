#include "cli/assistant.h"

#include <gtest/gtest.h>

#include "base/io.h"
#include "cli/assistant_frame.h"
#include "simple_command_cases.h"

namespace vorn::cli {
namespace {

const std::string kAssistantConv = "/orgs/acme/assistant/conversations/7";

TEST(Assistant, UsageText) {
  const std::string& u = assistantUsage();
  EXPECT_EQ(u.rfind("usage:\n  vorn assistant guides ORG ", 0), 0u) << u;
  EXPECT_NE(u.find("\n        [--to NAME,NAME]"), std::string::npos);
  EXPECT_NE(u.find("\n  vorn assistant handoff accept|decline|return ORG ID HANDOFF\n"
                   "  vorn assistant handoff answer ORG ID HANDOFF TEXT\n" +
                   std::string(48, ' ') +
                   "take up an offered session, decline it, come back from it, or answer its agent\n"),
            std::string::npos)
      << u;
  EXPECT_NE(u.find("\n  vorn assistant end ORG ID" + std::string(21, ' ') + "end a conversation of yours\n"),
            std::string::npos);
  EXPECT_NE(u.find("\n  vorn assistant card ORG ID --from ID MESSAGE\n" + std::string(48, ' ') + "publish"),
            std::string::npos);
}

TEST(Assistant, UsageErrors) {
  const std::string& u = assistantUsage();
  cases::runCases({
      {{"assistant"}, "", "", "", "", "", u, 2},
      {{"assistant", "show"}, "", "", "", "", "", u, 2},
      {{"assistant", "show", "acme"}, "", "", "", "", "", u, 2},
      {{"assistant", "show", "acme", "0"}, "", "", "", "", "", u, 2},
      {{"assistant", "show", "acme", "--", "-4"}, "", "", "", "", "", u, 2},
      {{"assistant", "show", "acme", "seven"}, "", "", "", "", "", u, 2},
      {{"assistant", "say", "acme"}, "", "", "", "", "", u, 2},
      {{"assistant", "say", "acme", "7"}, "", "", "", "", "", u, 2},
      {{"assistant", "say", "acme", "7", " ", ""}, "", "", "", "", "", u, 2},
      {{"assistant", "answer", "acme", "7", "x", "yes"}, "", "", "", "", "", u, 2},
      {{"assistant", "answer", "acme", "7", "3"}, "", "", "", "", "", u, 2},
      {{"assistant", "card", "acme", "7", "12"}, "", "", "", "", "", u, 2},
      {{"assistant", "card", "acme", "7", "--from", "3"}, "", "", "", "", "", u, 2},
      {{"assistant", "workshop", "acme", "7", "A", "title"}, "", "", "", "", "", u, 2},
      {{"assistant", "workshop", "acme", "7", "--project", "2"}, "", "", "", "", "", u, 2},
      {{"assistant", "frobnicate", "acme", "7"}, "", "", "", "", "", u, 2},
      {{"assistant", "frobnicate", "acme"}, "", "", "", "", "", u, 2},
  });
}

TEST(Assistant, UsageComesBeforeTheLoginOnlyWithoutOperands) {
  const std::string& u = assistantUsage();
  auto r = testing::runCli({"assistant", "show", "--full"}, "", {});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, u);
  r = testing::runCli({"assistant", "show", "acme", "0"}, "", {{"XDG_CONFIG_HOME", "/nonexistent"}});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, testing::kNotLoggedIn);
}

TEST(Assistant, BadFlag) {
  testing::FakeServer srv;
  auto r = testing::runCli({"assistant", "show", "acme", "7", "--project", "x"}, "", srv.env());
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(
      r.err.rfind("invalid value \"x\" for flag -project: parse error\nUsage of vorn assistant show:\n", 0),
      0u)
      << r.err;
  EXPECT_EQ(srv.count(), 0u);
}

TEST(Assistant, Requests) {
  testing::ScopedZone zone("Europe/Berlin");
  cases::runCases({
      {{"assistant", "guides", "acme"},
       "GET",
       "/orgs/acme/assistant",
       "",
       R"({"guide":{"ref":"pm"},"guides":[
            {"ref":"pm","display_name":"Product","description":"plans","available":true},
            {"ref":"sec","display_name":"Security","description":"audits","available":false,"why":"no licence"}]})",
       "* pm\tProduct\tavailable\tplans\n  sec\tSecurity\tunavailable: no licence\taudits\n"},
      {{"assistant", "guides", "acme"},
       "GET",
       "/orgs/acme/assistant",
       "",
       R"({"guide":null,"guides":[{"ref":"pm","display_name":"P","description":"d","available":true}]})",
       "  pm\tP\tavailable\td\n"},
      {{"assistant", "show", "a b", "+7"},
       "GET",
       "/orgs/a%20b/assistant/conversations/7",
       "",
       R"({"session":{"id":3,"state":"active","requests":[
             {"id":5,"question":"Ship it?","options":["Confirm","Decline"],"state":"open"},
             {"id":6,"question":"Old?","options":[],"state":"answered"}]},
           "messages":[
             {"id":1,"author":4,"text":"hi @assistant","created_at":"2026-03-05T08:09:00Z"},
             {"id":2,"author":4,"run":9,"text":"hello","created_at":"2026-03-05T08:10:00Z"},
             {"id":3,"author":8,"text":"me","data":{"kind":"card"},"created_at":"2026-03-05T18:10:00Z"},
             {"id":4,"author":5,"text":"x","data":{"kind":1},"created_at":"2026-03-05T18:11:00Z"}],
           "people":{"4":"ann","5":""}})",
       "[09:09] ann: hi @assistant\n"
       "[09:10] assistant: hello\n"
       "[19:10] #8 (card): me\n"
       "[19:11] #5: x\n"
       "question 5: Ship it? [Confirm, Decline] (vorn assistant answer a b 7 5 ANSWER)\n"},
      {{"assistant", "say", "acme", "7", " hello ", "@bob "},
       "POST",
       kAssistantConv + "/messages",
       R"({"text":"hello  @bob"})"},
      {{"assistant", "say", "acme", "7", "hi", "--to", "ann, bob,,"},
       "POST",
       kAssistantConv + "/messages",
       R"({"text":"hi","to":["ann"," bob","",""]})"},
      {{"assistant", "say", "acme", "7", "hi", "--guide", "pm"},
       "POST",
       kAssistantConv + "/messages",
       R"({"text":"hi"})"},
      {{"assistant", "answer", "acme", "7", "--", "-1", "Confirm", "it"},
       "POST",
       kAssistantConv + "/requests/-1/answer",
       R"({"answer":"Confirm it"})"},
      {{"assistant", "answer", "acme", "7", "+05", "yes"},
       "POST",
       kAssistantConv + "/requests/5/answer",
       R"({"answer":"yes"})"},
      {{"assistant", "mode", "acme", "7"},
       "GET",
       kAssistantConv + "/participation",
       "",
       R"({"mode":"on_request"})",
       "on_request\n"},
      {{"assistant", "mode", "acme", "7", "facilitator", "and", "more"},
       "PUT",
       kAssistantConv + "/participation",
       R"({"mode":"facilitator"})",
       R"({"mode":"facilitator"})",
       "facilitator\n"},
      {{"assistant", "workshop", "acme", "7", "--project", "3", " New ", "flow "},
       "POST",
       kAssistantConv + "/workshop",
       R"({"project":3,"title":"New  flow"})",
       R"({"id":41,"key":"ACME-41"})",
       "design item ACME-41 (#41)\n"},
      {{"assistant", "card", "acme", "7", "12", "--from", "-2"},
       "POST",
       kAssistantConv + "/cards",
       R"({"from":-2,"message":12})"},
      {{"assistant", "end", "acme", "7", "extra"}, "POST", kAssistantConv + "/end", "{}"},
      {{"assistant", "end", "acme", "7"},
       "POST",
       kAssistantConv + "/end",
       "{}",
       R"({"error":{"code":"gone","message":"ended"}})",
       "",
       "vorn: ended (HTTP 410)\n",
       1,
       410},
      {{"assistant", "show", "acme", "7"},
       "GET",
       kAssistantConv,
       "",
       R"({"error":{"code":"x","message":"no such"}})",
       "",
       "vorn: no such (HTTP 404)\n",
       1,
       404},
  });
}

TEST(Assistant, SayWithoutIDMakesTheConversationFirst) {
  struct Case {
    std::vector<std::string> args;
    std::string createBody;
    std::string messageBody;
  };
  const std::vector<Case> cs = {
      {{"assistant", "say", "acme", "0", "apples"}, "{}", R"({"text":"0 apples"})"},
      {{"assistant", "say", "acme", "--guide", "pm", "--", "-3"}, R"({"guide":"pm"})", R"({"text":"-3"})"},
      {{"assistant", "say", "acme", "what", "now", "--to", "ann"},
       "{}",
       R"({"text":"what now","to":["ann"]})"},
  };
  for (const auto& c : cs) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    testing::FakeServer srv;
    srv.on("POST", "/api/v1/orgs/acme/assistant/conversations").json(201, R"({"id":12})");
    srv.on("POST", "/api/v1/orgs/acme/assistant/conversations/12/messages").json(201, "{}");
    auto r = testing::runCli(c.args, "", srv.env());
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "conversation #12\n");
    auto reqs = srv.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].body, c.createBody);
    EXPECT_EQ(reqs[1].method, "POST");
    EXPECT_EQ(reqs[1].target(), "/api/v1/orgs/acme/assistant/conversations/12/messages");
    EXPECT_EQ(reqs[1].body, c.messageBody);
  }
}

TEST(Assistant, SayFailures) {
  {
    testing::FakeServer srv;
    srv.on("POST", "/api/v1/orgs/acme/assistant/conversations").json(403, R"({"error":{"message":"no"}})");
    auto r = testing::runCli({"assistant", "say", "acme", "hi"}, "", srv.env());
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "vorn: no (HTTP 403)\n");
    EXPECT_EQ(srv.count(), 1u);
  }
  {
    testing::FakeServer srv;
    srv.on("POST", "/api/v1/orgs/acme/assistant/conversations").json(201, R"({"id":12})");
    srv.on("POST", "/api/v1/orgs/acme/assistant/conversations/12/messages").text(500, " broken \n");
    auto r = testing::runCli({"assistant", "say", "acme", "hi"}, "", srv.env());
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "conversation #12\n");
    EXPECT_EQ(r.err, "vorn: broken (HTTP 500)\n");
  }
}

TEST(Assistant, ListShowsConversationsThenInvites) {
  testing::ScopedZone zone("America/New_York");
  testing::FakeServer srv;
  srv.on("GET", "/api/v1/orgs/acme/assistant/conversations")
      .json(200, R"([{"id":7,"state":"active","created_at":"2026-03-05T03:04:00Z"},
                     {"id":9,"state":"ended","created_at":"2026-07-01T12:00:00Z"}])");
  srv.on("GET", "/api/v1/orgs/acme/assistant/invites")
      .json(200, R"([{"conversation":11,"invited_by":"ann"}])");
  auto r = testing::runCli({"assistant", "list", "acme"}, "", srv.env());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "#7\tactive\t2026-03-04 22:04\n"
            "#9\tended\t2026-07-01 08:00\n"
            "invite\t#11\tfrom ann (vorn assistant accept acme 11)\n");
  EXPECT_EQ(r.err, "");
}

TEST(Assistant, ListIgnoresARefusedInviteList) {
  testing::ScopedZone zone("UTC");  // the times it prints are local
  testing::FakeServer srv;
  srv.on("GET", "/api/v1/orgs/acme/assistant/conversations").json(200, R"([{"id":7,"state":"active"}])");
  srv.on("GET", "/api/v1/orgs/acme/assistant/invites").json(500, R"({"error":{"message":"down"}})");
  auto r = testing::runCli({"assistant", "list", "acme"}, "", srv.env());
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "#7\tactive\t0001-01-01 00:00\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(srv.count(), 2u);
}

TEST(Assistant, PrintMessageAuthors) {
  testing::ScopedZone zone("UTC");  // the times it prints are local
  struct Case {
    std::string json;
    std::string line;
  };
  const assistantPeople people = {{"4", "ann"}, {"6", ""}};
  const std::vector<Case> cs = {
      {R"({"author":4,"text":"a"})", "[00:00] ann: a\n"},
      {R"({"author":4,"run":0,"text":"b"})", "[00:00] assistant: b\n"},
      {R"({"author":4,"run":null,"text":"c"})", "[00:00] ann: c\n"},
      {R"({"author":6,"text":"d"})", "[00:00] #6: d\n"},
      {R"({"author":-3,"text":"e","data":{"kind":"card"}})", "[00:00] #-3 (card): e\n"},
      {R"({"author":4,"text":"f","data":{"kind":"Card"},"created_at":"2026-01-01T23:59:59Z"})",
       "[23:59] ann: f\n"},
  };
  for (const auto& c : cs) {
    assistantMessage m;
    ASSERT_FALSE(base::jsonDecode(c.json, m)) << c.json;
    base::StringWriter w;
    printAssistantMessage(w, people, m);
    EXPECT_EQ(w.str(), c.line) << c.json;
  }
}

}  // namespace
}  // namespace vorn::cli
