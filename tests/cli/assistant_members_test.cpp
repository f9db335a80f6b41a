/*
 * Checks the assistant's commands for members, invitations and handoffs: the request each one
 * sends, what it prints and its exit code. Commands that need a single request, and those refused
 * for their arguments, are rows handed to cases::runCases. The handoff actions need two requests,
 * first the list of handoffs and then a post that repeats a generation number from it, so they
 * have a loop and a server of their own. Both kinds share the list in kHandoffs.
 */
#include "cli/assistant_members.h"

#include <gtest/gtest.h>

#include "cli/assistant_frame.h"
#include "simple_command_cases.h"

namespace vorn::cli {
namespace {

// Without the /api/v1 in front, which the tests that register their own routes add.
const std::string kMemberConv = "/orgs/acme/assistant/conversations/7";

// Covers a handoff with an open question, one with an answered question and one with no request at
// all. The handoff's generation and its request's differ (2 and 5, 9 and 1), so sending the wrong
// one shows up in the posted body.
const std::string kHandoffs = R"([
  {"id":3,"target_session":40,"generation":2,"summary":"fix the build","state":"offered",
   "request":{"question":"Which branch?","options":["main","dev"],"state":"open","generation":5}},
  {"id":4,"target_session":41,"generation":9,"summary":"tidy","state":"accepted",
   "request":{"question":"Done?","options":[],"state":"answered","generation":1}},
  {"id":5,"target_session":42,"generation":1,"summary":"docs","state":"offered","request":null}])";

TEST(AssistantMembers, Requests) {
  // After the arguments a row holds the method, path, request body, reply, standard output,
  // standard error, exit code and HTTP status; those at the end may be left out. A username is
  // percent-encoded in a path, "b/o b" becoming b%2Fo%20b, but goes into a body unchanged. In the
  // handoff list a question line appears for 3, whose request is open, and not for 4 or 5.
  cases::runCases({
      {{"assistant", "members", "acme", "7"},
       "GET",
       kMemberConv + "/members",
       "",
       R"([{"username":"ann","role":"owner","state":"active"},{"username":"bob","role":"member","state":"invited"}])",
       "ann\towner\tactive\nbob\tmember\tinvited\n"},
      {{"assistant", "invite", "acme", "7", "b/ob"},
       "POST",
       kMemberConv + "/members",
       R"({"history":"from_now","username":"b/ob"})",
       "",
       "invited b/ob; the assistant answers everyone there with your access to the org's work\n"},
      {{"assistant", "invite", "acme", "7", "bob", "--full"},
       "POST",
       kMemberConv + "/members",
       R"({"history":"full","username":"bob"})",
       "",
       "invited bob; the assistant answers everyone there with your access to the org's work\n"},
      {{"assistant", "invite", "acme", "7", "bob"},
       "POST",
       kMemberConv + "/members",
       R"({"history":"from_now","username":"bob"})",
       R"({"error":{"message":"not a member"}})",
       "",
       "vorn: not a member (HTTP 422)\n",
       1,
       422},
      {{"assistant", "revoke", "acme", "7", "b/o b"},
       "POST",
       kMemberConv + "/members/b%2Fo%20b/revoke",
       "{}"},
      {{"assistant", "accept", "acme", "7"}, "POST", kMemberConv + "/invite/accept", "{}"},
      {{"assistant", "decline", "acme", "7"}, "POST", kMemberConv + "/invite/decline", "{}"},
      {{"assistant", "leave", "acme", "7"}, "POST", kMemberConv + "/leave", "{}"},
      {{"assistant", "handoffs", "acme", "7"},
       "GET",
       kMemberConv + "/handoffs",
       "",
       kHandoffs,
       "3\toffered\tsession #40\tfix the build\n"
       "\tquestion: Which branch? [main, dev]\n"
       "4\taccepted\tsession #41\ttidy\n"
       "5\toffered\tsession #42\tdocs\n"},
  });
}

TEST(AssistantMembers, UsageErrors) {
  const std::string& u = assistantUsage();
  // Each row prints the usage text to standard error and exits with 2. Conversation ids must be
  // positive numbers, so "0" and "x" fail just as a missing argument does, and "cancel" isn't one
  // of the handoff actions.
  cases::runCases({
      {{"assistant", "invite", "acme", "7"}, "", "", "", "", "", u, 2},
      {{"assistant", "revoke", "acme", "7"}, "", "", "", "", "", u, 2},
      {{"assistant", "members", "acme", "0"}, "", "", "", "", "", u, 2},
      {{"assistant", "handoff"}, "", "", "", "", "", u, 2},
      {{"assistant", "handoff", "accept"}, "", "", "", "", "", u, 2},
      {{"assistant", "handoff", "cancel", "acme", "7", "3"}, "", "", "", "", "", u, 2},
      {{"assistant", "handoff", "accept", "acme", "7"}, "", "", "", "", "", u, 2},
      {{"assistant", "handoff", "accept", "acme", "7", "three"}, "", "", "", "", "", u, 2},
      {{"assistant", "handoff", "accept", "acme", "x", "3"}, "", "", "", "", "", u, 2},
  });
}

// Each action first fetches the list to find the handoff, then posts the generation found there as
// expected_generation. Accept, return and decline send the handoff's own number, while answer
// sends that of its request: for handoff 3 that is 2 against 5.
TEST(AssistantMembers, Handoff) {
  struct Case {
    std::vector<std::string> args;
    std::string post;  // the action's path after the conversation's; empty when nothing may be posted
    std::string body;
    std::string out;
    std::string err;
    int code;
  };
  const std::string& u = assistantUsage();
  // "+4" is read as 4, and a further argument after the id of a return is ignored. The words of an
  // answer are joined with a space and then trimmed: " the " and "dev " give "the  dev", with two
  // spaces inside. Handoff 4 can be answered although its request is already marked answered; that
  // is left to the server. Handoff 5 has no request, so answering it gives the usage text, as a
  // blank answer does. "--" lets -3 pass as an id, which is then simply not found.
  const std::vector<Case> cs = {
      {{"assistant", "handoff", "accept", "acme", "7", "3"},
       "/handoffs/3/accept",
       R"({"expected_generation":2})",
       "session #40 is yours to talk with (vorn assistant handoff answer acme 7 3 ANSWER; return when "
       "done)\n",
       "",
       0},
      {{"assistant", "handoff", "return", "acme", "7", "+4", "ignored"},
       "/handoffs/4/return",
       R"({"expected_generation":9})",
       "",
       "",
       0},
      {{"assistant", "handoff", "decline", "acme", "7", "5"},
       "/handoffs/5/decline",
       R"({"expected_generation":1})",
       "",
       "",
       0},
      {{"assistant", "handoff", "answer", "acme", "7", "3", " the ", "dev "},
       "/handoffs/3/answer",
       R"({"answer":"the  dev","expected_generation":5})",
       "",
       "",
       0},
      {{"assistant", "handoff", "answer", "acme", "7", "4", "yes"},
       "/handoffs/4/answer",
       R"({"answer":"yes","expected_generation":1})",
       "",
       "",
       0},
      {{"assistant", "handoff", "answer", "acme", "7", "5", "yes"}, "", "", "", u, 2},
      {{"assistant", "handoff", "answer", "acme", "7", "3", " "}, "", "", "", u, 2},
      {{"assistant", "handoff", "accept", "acme", "7", "6"},
       "",
       "",
       "",
       "vorn: no handoff 6 in conversation #7\n",
       1},
      {{"assistant", "handoff", "accept", "acme", "7", "--", "-3"},
       "",
       "",
       "",
       "vorn: no handoff -3 in conversation #7\n",
       1},
  };
  for (const auto& c : cs) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    testing::FakeServer srv;
    srv.on("GET", "/api/v1" + kMemberConv + "/handoffs").json(200, kHandoffs);
    // Registered just for the rows that expect a post.
    if (!c.post.empty()) srv.on("POST", "/api/v1" + kMemberConv + c.post).json(200, R"({"state":"done"})");
    auto r = testing::runCli(c.args, "", srv.env());
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    auto reqs = srv.requests();
    // Also in the rows that end with an error or the usage text the list is fetched once, and
    // nothing is posted after it.
    ASSERT_EQ(reqs.size(), c.post.empty() ? 1u : 2u);
    EXPECT_EQ(reqs[0].target(), "/api/v1" + kMemberConv + "/handoffs");
    if (c.post.empty()) continue;
    EXPECT_EQ(reqs[1].method, "POST");
    EXPECT_EQ(reqs[1].body, c.body);
  }
}

TEST(AssistantMembers, HandoffFailures) {
  {
    testing::FakeServer srv;
    srv.on("GET", "/api/v1" + kMemberConv + "/handoffs").json(403, R"({"error":{"message":"not yours"}})");
    auto r = testing::runCli({"assistant", "handoff", "accept", "acme", "7", "3"}, "", srv.env());
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "vorn: not yours (HTTP 403)\n");
    // Without the list there is no generation to send, so no accept is tried.
    EXPECT_EQ(srv.count(), 1u);
  }
  {
    testing::FakeServer srv;
    srv.on("GET", "/api/v1" + kMemberConv + "/handoffs").json(200, kHandoffs);
    srv.on("POST", "/api/v1" + kMemberConv + "/handoffs/3/accept")
        .json(409, R"({"error":{"message":"moved on"}})");
    auto r = testing::runCli({"assistant", "handoff", "accept", "acme", "7", "3"}, "", srv.env());
    EXPECT_EQ(r.code, 1);
    // The line saying that the session is yours must not appear when the server turns the accept
    // down.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "vorn: moved on (HTTP 409)\n");
  }
}

}  // namespace
}  // namespace vorn::cli
