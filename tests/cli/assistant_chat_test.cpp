/*
 * Runs the assistant chat against a fake server and checks which requests it makes, what it prints
 * and how it ends. Most tests go through the command line with piped input and a clock that stands
 * still, so the requests follow from the input alone. The tests for polling and for interrupts
 * call assistantChat on a second thread, with a pipe held open as input, and steer it from outside
 * by moving the clock, closing the pipe or cancelling the context. The line reader is tested by
 * itself at the end.
 */
#include "cli/assistant_chat.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "base/clock.h"
#include "base/io.h"
#include "support/fake_server.h"
#include "support/harness.h"

namespace vorn::cli {
namespace {

using namespace std::chrono_literals;

// The full path as the server sees it. The tests that call assistantChat directly pass it without
// the /api/v1 in front.
const std::string kConv = "/api/v1/orgs/acme/assistant/conversations/7";
// Goes to standard error, which leaves standard output to the messages.
const std::string kHint = "(type a message and Enter; @assistant asks it; Ctrl-D ends)\n";

// A context whose clock never moves by itself, for the chat of one test.
struct StillChatClock {
  // Has to stay above ctx, which is initialized from it.
  base::FakeClock clock;
  base::Context ctx = base::withClock(base::Context::background(), clock);
};

// Standard input that stays open until the test closes it.
struct OpenInput {
  // A read from the pipe blocks while the write end is open and reports the end of input once it
  // is closed. -1 marks a closed write end, so the destructor may call closeWriter again after a
  // test did.
  int fds[2] = {-1, -1};
  OpenInput() { EXPECT_EQ(pipe(fds), 0); }
  ~OpenInput() {
    closeWriter();
    close(fds[0]);
  }
  void type(const std::string& s) {
    EXPECT_EQ(write(fds[1], s.data(), s.size()), static_cast<ssize_t>(s.size()));
  }
  void closeWriter() {
    if (fds[1] >= 0) close(fds[1]);
    fds[1] = -1;
  }
  // Works on the descriptor that the destructor closes, so the reader must not be used after this
  // object is gone.
  base::FdReader reader() { return base::FdReader(fds[0]); }
};

// Every message built by msg has author 4, which this table turns into "ann".
std::string messages(const std::string& items) {
  return R"({"session":{"id":1},"messages":[)" + items + R"(],"people":{"4":"ann"}})";
}
// A "run" field is what makes a message the assistant's: it prints as "assistant" although the
// author is still 4. The text goes into the JSON as it is, so it must not contain quotes or
// backslashes.
std::string msg(int id, const std::string& text, bool assistant = false) {
  return "{\"id\":" + std::to_string(id) + ",\"author\":4," + (assistant ? "\"run\":2," : "") +
         "\"text\":\"" + text + "\",\"created_at\":\"2026-03-05T08:09:00Z\"}";
}

// One line per request, in order of arrival: method, target and, if there is one, the body.
std::vector<std::string> exchange(const testing::FakeServer& srv) {
  std::vector<std::string> got;
  for (const auto& r : srv.requests())
    got.push_back(r.method + " " + r.target() + (r.body.empty() ? "" : " " + r.body));
  return got;
}

TEST(AssistantChat, PipedLinesArePostedInOrderEachFollowedByAFetch) {
  testing::ScopedZone zone("UTC");  // the times it prints are local
  StillChatClock still;
  testing::FakeServer srv;
  // Two replies for one target are served in the order registered, so the first fetch finds
  // nothing and the one after "hello" finds message 5.
  srv.on("GET", kConv + "?after=0").json(200, messages(""));
  srv.on("GET", kConv + "?after=0").json(200, messages(msg(5, "hello")));
  srv.on("GET", kConv + "?after=5").json(200, messages(msg(6, "  spaced  ") + "," + msg(7, "hi ann", true)));
  srv.on("GET", kConv + "?after=7").json(200, messages(""));
  srv.on("POST", kConv + "/messages").json(201, "{}");
  // Lines that are empty or just blanks aren't posted. "  spaced  " keeps its spaces and loses the
  // CR, and "last" is posted without a newline after it. Each fetch asks for what follows the
  // highest id seen so far: 0, then 5, then 7.
  auto r = testing::runCli({"assistant", "chat", "acme", "7"}, "hello\n \t \n\n  spaced  \r\nlast", srv.env(),
                           still.ctx);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "[08:09] ann: hello\n[08:09] ann:   spaced  \n[08:09] assistant: hi ann\n");
  EXPECT_EQ(r.err, kHint);
  EXPECT_EQ(exchange(srv), (std::vector<std::string>{
                               "GET " + kConv + "?after=0",
                               "POST " + kConv + "/messages {\"text\":\"hello\"}",
                               "GET " + kConv + "?after=0",
                               "POST " + kConv + "/messages {\"text\":\"  spaced  \"}",
                               "GET " + kConv + "?after=5",
                               "POST " + kConv + "/messages {\"text\":\"last\"}",
                               "GET " + kConv + "?after=7",
                           }));
}

TEST(AssistantChat, FailuresArePrintedAndTheChatGoesOn) {
  testing::ScopedZone zone("UTC");  // the times it prints are local
  StillChatClock still;
  testing::FakeServer srv;
  srv.on("GET", kConv + "?after=0").json(503, R"({"error":{"message":"busy"}})");
  srv.on("GET", kConv + "?after=0").json(200, messages(msg(1, "seen")));
  srv.on("POST", kConv + "/messages").json(403, R"({"error":{"message":"read-only"}})");
  auto r = testing::runCli({"assistant", "chat", "acme", "7"}, "one\n", srv.env(), still.ctx);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "[08:09] ann: seen\n");
  // The first fetch fails before the hint is printed, and the chat still starts.
  EXPECT_EQ(r.err, "vorn: busy (HTTP 503)\n" + kHint + "vorn: read-only (HTTP 403)\n");
  // Fetch, post, fetch: the refused post is followed by a fetch all the same, which is how "seen"
  // gets printed.
  EXPECT_EQ(srv.count(), 3u);
}

TEST(AssistantChat, ALineTooLongEndsTheChatWithAnErrorAfterTheLinesBeforeIt) {
  StillChatClock still;
  testing::FakeServer srv;
  srv.on("GET", kConv + "?after=0").json(200, messages(""));
  srv.on("POST", kConv + "/messages").json(201, "{}");
  // A line of kMaxChatLine characters is one over the longest allowed. "first" is posted and
  // followed by its fetch before the error ends the chat, and "later" is never sent.
  auto r = testing::runCli({"assistant", "chat", "acme", "7"},
                           "first\n" + std::string(kMaxChatLine, 'x') + "\nlater\n", srv.env(), still.ctx);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, kHint + "vorn: line too long\n");
  EXPECT_EQ(exchange(srv), (std::vector<std::string>{
                               "GET " + kConv + "?after=0",
                               "POST " + kConv + "/messages {\"text\":\"first\"}",
                               "GET " + kConv + "?after=0",
                           }));
}

TEST(AssistantChat, ExitsZeroWhenNothingAnswers) {
  StillChatClock still;
  auto r = testing::runCli(
      {"assistant", "chat", "acme", "7"}, "x\n",
      {{"VORN_SERVER", "http://127.0.0.1:" + std::to_string(testing::closedPort())}, {"VORN_TOKEN", "t"}},
      still.ctx);
  // Neither the failed fetch nor the failed post changes the exit code. The text of the connection
  // errors isn't compared.
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find(kHint), std::string::npos);
}

TEST(AssistantChat, TicksFetchWhatIsNewAndAFailedFetchLosesNothing) {
  testing::ScopedZone zone("UTC");  // the times it prints are local
  base::FakeClock clock;
  testing::FakeServer srv;
  srv.on("GET", kConv + "?after=0").json(200, messages(msg(3, "first")));
  srv.on("GET", kConv + "?after=3").json(500, R"({"error":{"message":"blip"}})");
  srv.on("GET", kConv + "?after=3").json(200, messages(msg(4, "second") + "," + msg(5, "third", true)));
  srv.on("GET", kConv + "?after=5").json(200, messages(""));
  auto c = newClient(srv.url(), "t");
  ASSERT_TRUE(c.ok());
  OpenInput input;
  auto in = input.reader();
  base::StringWriter out, err;
  // A value the chat wouldn't return, so a result that was never set is noticed.
  int code = -1;
  std::thread chat([&] {
    code = assistantChat(base::Context::background(), *c, "/orgs/acme/assistant/conversations/7", in, out,
                         err, clock);
  });
  // A limit in real time for the waits below, since the fake clock never runs out by itself.
  auto [ctx, cancel] = base::withTimeout(base::Context::background(), 10s);
  // Request 1 is the fetch at the start, so the ticks bring requests 2 to 4. The second fails and
  // the third asks for after=3 again, so the failure didn't move the position.
  for (size_t n = 2; n <= 4; ++n) {
    // The clock may move only once the chat has set its timer. A timer set after the advance would
    // count from the new time and not fire.
    ASSERT_FALSE(clock.waitForTimers(1, ctx));
    clock.advance(kChatPoll);
    ASSERT_TRUE(srv.waitForRequests(n)) << n;
  }
  input.closeWriter();
  // The join has to come before code, out and err are read, as the other thread writes them.
  chat.join();
  cancel();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out.str(), "[08:09] ann: first\n[08:09] ann: second\n[08:09] assistant: third\n");
  EXPECT_EQ(err.str(), kHint + "vorn: blip (HTTP 500)\n");
  // Closing the input ends the chat without a further fetch.
  EXPECT_EQ(srv.count(), 4u);
}

TEST(AssistantChat, AnInterruptEndsTheChatWithExitZero) {
  base::FakeClock clock;
  testing::FakeServer srv;
  srv.on("GET", kConv + "?after=0").json(200, messages(""));
  auto c = newClient(srv.url(), "t");
  ASSERT_TRUE(c.ok());
  OpenInput input;
  // No newline follows, so this is never a complete line and must not be posted when the chat is
  // interrupted.
  input.type("half a li");
  auto in = input.reader();
  base::StringWriter out, err;
  auto [ctx, interrupt] = base::withCancel(base::Context::background());
  int code = -1;
  // Before C++20 a structured binding can't be captured by the default capture, so ctx gets one of
  // its own.
  std::thread chat([&, &ctx = ctx] {
    code = assistantChat(ctx, *c, "/orgs/acme/assistant/conversations/7", in, out, err, clock);
  });
  // Makes sure the chat is running, with its first fetch made, before the interrupt arrives.
  ASSERT_TRUE(srv.waitForRequests(1));
  interrupt();
  chat.join();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(srv.count(), 1u);
}

TEST(AssistantChat, LineReader) {
  struct Case {
    std::string name;
    std::string input;
    std::vector<std::string> lines;
    bool tooLong = false;
  };
  // The limit is exclusive: kMaxChatLine - 1 characters still fit, and the cases that add one "x"
  // are too long.
  const std::string longest(kMaxChatLine - 1, 'x');
  // One CR before a line's end is dropped, also at the end of the input, but one inside stays. A
  // newline ends a line and doesn't start another, so "\n" holds one empty line and "" none. After
  // a line that is too long nothing more is returned, not even the short "lost".
  const std::vector<Case> cs = {
      {"line ends", "a\nb\r\n\r\nc\r", {"a", "b", "", "c"}},
      {"a lone CR inside stays", "a\rb\n", {"a\rb"}},
      {"empty", "", {}},
      {"just a newline", "\n", {""}},
      {"the longest line", longest + "\nnext", {longest, "next"}},
      {"the longest last line", longest, {longest}},
      {"a longer line ends the input", "ok\n" + longest + "x\nlost\n", {"ok"}, true},
      {"a longer last line too", "ok\n" + longest + "x", {"ok"}, true},
  };
  for (const auto& c : cs) {
    base::StringReader in(c.input);
    auto ctx = base::Context::background();
    chatLineReader r(in, ctx);
    std::vector<std::string> got;
    std::string line;
    while (r.next(line)) got.push_back(line);
    EXPECT_EQ(got, c.lines) << c.name;
    EXPECT_EQ(r.tooLong(), c.tooLong) << c.name;
  }
}

}  // namespace
}  // namespace vorn::cli
