#include "devcli/key_owner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorn::devcli {
namespace {

using S = keyState;
using K = keyKind;
using D = keyDoes;

// What a key does in states that hold together, and which state's row says so.
TEST(KeyOwner, TheHighestStateThatHoldsOwnsTheKey) {
  struct Case {
    keyStates states;
    K kind;
    D does;
    S owner;
  };
  const Case cases[] = {
      // Nothing open.
      {{}, K::enterEmpty, D::nothing, S::nothing},
      {{}, K::digit, D::edit, S::nothing},
      {{}, K::questionMark, D::keysHelp, S::nothing},
      {{}, K::arrows, D::history, S::nothing},
      {{}, K::esc, D::pause, S::nothing},
      {{}, K::ctrlC, D::interrupt, S::nothing},
      {{}, K::ctrlD, D::detach, S::nothing},
      {{}, K::actionKey, D::act, S::nothing},
      {{}, K::answerWord, D::guide, S::nothing},
      {{}, K::text, D::guide, S::nothing},
      {{}, K::stopLine, D::slash, S::nothing},
      // A question: the picks and the lines are its, the keys as with nothing open.
      {{S::question}, K::enterEmpty, D::pickHighlighted, S::question},
      {{S::question}, K::digit, D::pickOption, S::question},
      {{S::question}, K::questionMark, D::edit, S::question},
      {{S::question}, K::arrows, D::selectOption, S::question},
      {{S::question}, K::answerWord, D::answer, S::question},
      {{S::question}, K::quitWord, D::answer, S::question},
      {{S::question}, K::slashLine, D::slash, S::nothing},
      {{S::question}, K::esc, D::pause, S::nothing},
      {{S::question}, K::ctrlC, D::interrupt, S::nothing},
      // A confirmation owns every key, whatever else is open.
      {{S::confirmation, S::question}, K::digit, D::edit, S::confirmation},
      {{S::confirmation, S::question}, K::arrows, D::nothing, S::confirmation},
      {{S::confirmation, S::question, S::page}, K::enterEmpty, D::confirmNo, S::confirmation},
      {{S::confirmation}, K::esc, D::confirmNo, S::confirmation},
      {{S::confirmation}, K::ctrlC, D::confirmInterrupt, S::confirmation},
      {{S::confirmation}, K::ctrlD, D::detach, S::confirmation},
      {{S::confirmation}, K::actionKey, D::ignored, S::confirmation},
      {{S::confirmation}, K::questionMark, D::ignored, S::confirmation},
      {{S::confirmation, S::answered}, K::answerWord, D::confirmAnswer, S::confirmation},
      {{S::confirmation}, K::stopLine, D::confirmAnswer, S::confirmation},
      // A page waiting while a question is open: the empty Enter and "q" are the page's.
      {{S::page, S::question}, K::enterEmpty, D::nextPage, S::page},
      {{S::page, S::question}, K::quitWord, D::stopPaging, S::page},
      {{S::page, S::question}, K::digit, D::pickOption, S::question},
      {{S::page, S::question}, K::text, D::answer, S::question},
      {{S::page}, K::text, D::guide, S::nothing},
      // Just after a confirmation closed, only a lone y, n, yes or no is held back.
      {{S::answered}, K::answerWord, D::heldBack, S::answered},
      {{S::answered, S::question}, K::answerWord, D::heldBack, S::answered},
      {{S::answered, S::question}, K::text, D::answer, S::question},
      {{S::answered, S::page}, K::answerWord, D::heldBack, S::answered},
      {{S::answered}, K::slashLine, D::slash, S::nothing},
      // A command waiting while a question is open.
      {{S::command, S::question}, K::ctrlC, D::interruptWait, S::command},
      {{S::command, S::question}, K::ctrlD, D::detachWait, S::command},
      {{S::command, S::question}, K::actionKey, D::atOnce, S::command},
      {{S::command, S::question}, K::stopLine, D::atOnce, S::command},
      {{S::command, S::question}, K::text, D::afterResult, S::command},
      {{S::command, S::question}, K::digit, D::afterResult, S::command},
      {{S::command, S::question}, K::arrows, D::selectOption, S::question},
      {{S::command, S::page}, K::enterEmpty, D::nextPage, S::page},
      // Disconnected, keys do what they do connected.
      {{S::disconnected, S::question}, K::digit, D::pickOption, S::question},
      {{S::disconnected}, K::actionKey, D::act, S::nothing},
      {{S::disconnected, S::command}, K::ctrlC, D::interruptWait, S::command},
  };
  for (const auto& c : cases) {
    const keyRow& r = keyOwner(c.states, c.kind);
    EXPECT_EQ(keyDoesName(r.does), keyDoesName(c.does))
        << keyKindName(c.kind) << " of " << keyStateName(c.owner);
    EXPECT_EQ(keyStateName(r.state), keyStateName(c.owner)) << keyKindName(c.kind);
  }
}

// What the command's wait does once its result is in is the row under it.
TEST(KeyOwner, AfterTheResultTheStateUnderTheCommandDecides) {
  keyStates states{S::command, S::question};
  ASSERT_EQ(keyDoesIn(states, K::text), D::afterResult);
  EXPECT_EQ(keyDoesIn(states.set(S::command, false), K::text), D::answer);
}

TEST(KeyOwner, TheKindOfATypedLine) {
  const std::pair<const char*, K> cases[] = {
      {"", K::enterEmpty},       {"y", K::answerWord},
      {"N", K::answerWord},      {"Yes", K::answerWord},
      {"no", K::answerWord},     {"yep", K::text},
      {"q", K::quitWord},        {"Q", K::text},
      {"/stop", K::stopLine},    {"/stop now", K::slashLine},
      {"/status", K::slashLine}, {"2", K::text},
      {"look at b.c", K::text},
  };
  for (const auto& [line, kind] : cases) EXPECT_EQ(keyKindName(lineKind(line)), keyKindName(kind)) << line;
}

}  // namespace
}  // namespace vorn::devcli
