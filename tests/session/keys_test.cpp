// Who owns the person's lines, in process: the session command against the fake server and
// the scripted peer, on a fake clock where time matters, with the live console's lines
// (a key's pick, a line begun at a question) given as typed lines of their own.
#include <gtest/gtest.h>

#include "base/clock.h"
#include "session/attached.h"

namespace vorn::session {
namespace {

using namespace std::chrono_literals;
using testing::Attached;
using testing::oneConnection;
using testing::sentCommands;
using testing::waitFor;
using Sent = std::vector<std::string>;

// The session's steering, with "!pick ID TEXT" standing for an option a key picked from
// the question ID, and "!begun ID TEXT" for a line whose first key came while the question
// ID showed (0: none), so that piped input can give them.
class ConsoleLines : public steering {
 public:
  std::optional<loopEnd> line(loopControl& loop, const std::string& l) override {
    for (const char* word : {"!pick ", "!begun "}) {
      if (!base::hasPrefix(l, word)) continue;
      std::string rest = l.substr(std::string(word).size());
      size_t blank = rest.find(' ');
      devcli::typedLine typed{rest.substr(blank + 1), std::nullopt, std::stoll(rest.substr(0, blank))};
      if (word[1] == 'p') typed.picked = devcli::keyKind::digit;
      return real.submitted(loop, typed);
    }
    return real.line(loop, l);
  }
  std::optional<loopEnd> key(loopControl& loop, const devcli::keyAct& act) override {
    return real.key(loop, act);
  }

 private:
  sessionSteering real;
};

std::string askingAt(std::int64_t id, const std::string& question) {
  return base::format(R"({"id":42,"state":"running","runs":[{"id":5,"state":"running"}],"primary_run":5,)"
                      R"("requests":[{"id":%d,"state":"open","question":"%s","options":["red","blue"]}]})",
                      id, question);
}

// A question is answered once from this console, per request: the agent asks 9 at ready
// and 10 in every status after it.
TEST(Keys, AQuestionIsAnsweredOncePerRequest) {
  const std::string script = base::format(
      R"([{"session":%s,"steps":[{"ready":{"last_seq":0,"person":7,"capabilities":["session.guide"],)"
      R"("session":%s}}]}])",
      askingAt(10, "Which now?"), askingAt(9, "Which colour?"));
  ConsoleLines lines;
  Attached at(script);
  at.start(&lines);
  ASSERT_TRUE(at.peer.waitLog("auth"));
  at.type({
      "blue",          // answers 9; the status then brings 10
      "!pick 9 red",   // 9 was answered: said so, and red said not sent
      "!pick 11 red",  // a question that is not open: said not sent
      "!begun 0 red",  // begun before 10 showed: guidance
      "!begun 10 2",   // 10's answer
      "2",             // 10 was answered: said so
      "/guide done",
  });
  ASSERT_TRUE(at.peer.waitLog(R"("body": "done")")) << at.peer.log() << at.err.str();
  at.in.end();
  EXPECT_EQ(at.finish(), 0);
  EXPECT_EQ(sentCommands(at.peer.log()), (Sent{"answer request=9 answer=blue", "guide body=red",
                                               "answer request=10 answer=blue", "guide body=done"}));
  const std::string o = at.out.str();
  EXPECT_NE(o.find("Vorn> You answered: blue\n"), std::string::npos) << o;
  EXPECT_NE(o.find("Vorn> You answered: blue\n", o.find("Vorn> You answered: blue\n") + 1), std::string::npos)
      << o;
  EXPECT_EQ(at.err.str(),
            "vorn: \"red\" was not sent: the question it was typed at was already answered\n"
            "vorn: \"red\" was not sent: the question it was picked from is no longer open\n");
}

// A lone y, n, yes or no within five seconds after a confirmation closed, by the loop's
// clock, was meant for it; after that it is guidance again.
TEST(Keys, AWordRightAfterAConfirmationIsHeldBack) {
  const std::string running =
      R"({"id":42,"state":"running","runs":[{"id":5,"state":"running"}],"primary_run":5})";
  base::FakeClock clock;
  Attached at("[" + oneConnection(running) + "]");
  at.clock = &clock;
  at.start();
  ASSERT_TRUE(at.peer.waitLog("auth"));
  at.type({"/stop"});
  ASSERT_TRUE(waitFor(at.out, "[y/N] ")) << at.out.str();
  at.type({"n", "y"});
  const std::string held = "vorn: \"y\" was not sent: the question before it was already answered\n";
  ASSERT_TRUE(waitFor(at.err, held)) << at.err.str();
  clock.advance(4999ms);
  at.type({"NO"});
  ASSERT_TRUE(waitFor(at.err, "\"NO\" was not sent")) << at.err.str();
  clock.advance(1ms);
  at.type({"y"});
  ASSERT_TRUE(at.peer.waitLog(R"("body": "y")")) << at.peer.log();
  at.in.end();
  EXPECT_EQ(at.finish(), 0);
  EXPECT_EQ(sentCommands(at.peer.log()), (Sent{"guide body=y"}));
  EXPECT_EQ(at.err.str(), held + "vorn: \"NO\" was not sent: the question before it was already answered\n");
}

}  // namespace
}  // namespace vorn::session
