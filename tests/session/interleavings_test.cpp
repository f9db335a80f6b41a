// Seeded random interleavings through the whole attach loop on the harness
// (interleavings.h): a fixed set of seeds each run, more with VORN_INTERLEAVINGS=N (seeds per
// console), one with VORN_INTERLEAVINGS_SEED=S. A failing seed is cut down and printed as the
// harness calls of a test case. The cases below are such cuts, of faults found so and
// mended.
#include "session/interleavings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>

#include "base/format.h"
#include "sdk/ws.h"
#include "session/loop_harness.h"

namespace vorn::testing::interleave {
namespace {

using namespace std::chrono_literals;

std::uint64_t envNumber(const char* name, std::uint64_t otherwise) {
  const char* v = std::getenv(name);
  if (!v || !*v) return otherwise;
  return std::strtoull(v, nullptr, 10);
}

// Runs the seeds, and reports the first that fails, cut down, with its calls. With
// VORN_INTERLEAVINGS_LIST set, every failing seed is listed on a line of its own instead.
void runSeeds(bool rich, std::uint64_t first, std::uint64_t n) {
  const bool list = envNumber("VORN_INTERLEAVINGS_LIST", 0) != 0;
  std::map<std::string, int> broken;
  for (std::uint64_t seed = first; seed < first + n; ++seed) {
    seededChooser c(seed);
    const scenario s = generate(c, rich);
    loopHarness::nameNext(base::format("seed.%s.%d", rich ? "live" : "plain", seed));
    runner r(s);
    const auto f = r.run();
    if (!f) continue;
    if (list) {
      ++broken[f->invariant];
      std::printf("seed %llu: %s: %s\n", static_cast<unsigned long long>(seed), f->invariant.c_str(),
                  f->what.c_str());
      continue;
    }
    const scenario cut = shrink(s, f->invariant);
    runner again(cut);
    const auto g = again.run();
    ADD_FAILURE() << "seed " << seed << (rich ? " (live console)" : " (plain)") << ": invariant "
                  << f->invariant << ": " << f->what << "\nas run, failing after step " << f->step << ":\n"
                  << r.code() << "\n\ncut down"
                  << (g ? base::format(", failing after step %d (%s: %s)", g->step, g->invariant, g->what)
                        : std::string(" (passes: a race)"))
                  << ":\n"
                  << again.code()
                  << (envNumber("VORN_INTERLEAVINGS_SHOW", 0) > 1
                          ? "\n\nshown as run:\n" + f->output + "\nsent:\n" + base::join(f->sent, "\n")
                          : std::string())
                  << (g && envNumber("VORN_INTERLEAVINGS_SHOW", 0)
                          ? "\n\nshown:\n" + g->output + "\nsent:\n" + base::join(g->sent, "\n")
                          : std::string());
    return;
  }
  for (const auto& [inv, k] : broken) ADD_FAILURE() << k << " seeds broke invariant " << inv;
}

std::uint64_t seeds(std::uint64_t normal) { return envNumber("VORN_INTERLEAVINGS", normal); }

// The seeds of the fixed set that break an invariant on the code as it is, each shown by a
// DISABLED_ case below: left out of the fixed set until that case passes.
const std::set<std::uint64_t> kLiveFaults = {};
const std::set<std::uint64_t> kPlainFaults = {};

void runFixed(bool rich) {
  const std::uint64_t one = envNumber("VORN_INTERLEAVINGS_SEED", 0);
  if (one) return runSeeds(rich, one, 1);
  const std::uint64_t n = seeds(100);
  const auto& known = rich ? kLiveFaults : kPlainFaults;
  // With a count of its own the set is run whole.
  if (std::getenv("VORN_INTERLEAVINGS")) return runSeeds(rich, 1, n);
  for (std::uint64_t seed = 1; seed <= n; ++seed)
    if (!known.count(seed)) runSeeds(rich, seed, 1);
}

TEST(interleavings, LiveConsoleKeys) { runFixed(true); }

TEST(interleavings, PlainLines) { runFixed(false); }

// Each case below is a seed cut down to the calls in its comment (the failure message
// prints them again, with what broke).

// Ctrl+T answered at once, then Esc's pause held: Ctrl+X shows its confirmation, and a
// second Esc sends its pause, at once (a command sent during another's wait waits on its own).
//   h.hold("pause"); h.start(); h.keys("\x14\x1b"); h.keys("\x18");
TEST(interleavings, AKeyInsideANestedWaitActsAtOnce) {
  runSeeds(true, 15, 1);
  runSeeds(true, 8, 1);
  runSeeds(true, 98, 1);
}

// A refused typed-ahead confirmation ("\x18\r", or "y" typed in the same read as Ctrl+X)
// is a no like any other: a lone "Y" typed next is held back, not sent as guidance, also
// when it was typed in the same read, after the line that refused it (seed 756).
//   h.start(); h.keys("\x18\r"); h.keys("Y\r");
//   h.start(); h.keys("\x18note1\rY\r");
TEST(interleavings, AWordAfterARefusedConfirmationIsHeldBack) {
  runSeeds(true, 30, 1);
  runSeeds(true, 14, 1);
  runSeeds(true, 756, 1);
}

// --plain: the stop confirmed, a question asked while it waits, then "n": held back or
// judged as the question's answer, never sent as guidance.
//   h.hold("emergency_stop"); h.start(); h.line("/stop"); h.line("y");
//   h.setSession(asking(<question 2 with options>)); h.push(asks(1)); h.line("n");
//   h.answer("emergency_stop");
TEST(interleavings, APlainWordAfterAConfirmationIsNotGuidance) { runSeeds(false, 28, 1); }

// Lines held behind a wait are said not sent when the person leaves: two Ctrl+C, or
// Ctrl+D, on the live console and without it.
//   h.hold("pause"); h.start(); h.keys("\x03"); h.keys("note4\r"); h.keys("\x03");
//   h.hold("guide"); h.start(); h.line("1"); h.line("note4"); h.ctrlD();
TEST(interleavings, AHeldLineIsSaidNotSentWhenThePersonLeaves) {
  for (std::uint64_t seed : {27, 28, 29, 35, 59, 88, 92, 96}) runSeeds(true, seed, 1);
  for (std::uint64_t seed : {16, 25, 49, 65}) runSeeds(false, seed, 1);
}

// Lines held behind a wait are said not sent at a 4401 close, also when the close failed
// the wait before the attachment's final error reached the loop (seed 473).
//   h.hold("guide"); h.start(); h.keys("n\r/status\rno\r"); h.keys("note1\r");
//   h.closeStream(sdk::makeCloseError({4401, "closed"}));
//   h.hold("guide"); h.start(); h.keys("/guide note2\r"); h.keys("note4\r");
//   h.closeStream(sdk::makeCloseError({4401, "closed"}));
TEST(interleavings, AHeldLineIsSaidNotSentAtAClose) {
  runSeeds(true, 18, 1);
  runSeeds(true, 473, 1);
}

// The session's end whose own refresh waits: a line typed meanwhile is said not sent when
// the loop ends.
//   h.hold("status"); h.start(); h.push(kEnded); h.line("note2"); h.answer("status");
TEST(interleavings, ALineTypedWhileTheEndsRefreshWaitsIsSaidNotSent) { runSeeds(false, 54, 1); }

// Ctrl+X or /stop while a take-over or a refresh waits inside another step: the
// confirmation shows at once.
//   h.hold("status"); h.start(); h.setSession(asking(<question 1>)); h.push(asks(1));
//   h.answer("status"); h.keys("\x18");
TEST(interleavings, AStopWhileARefreshWaitsShowsItsConfirmation) { runSeeds(true, 57, 1); }

// --plain: the stop's confirmation open, an event, then the session's end: the end closes
// the confirmation and ends the loop.
//   h.start(); h.line("/stop"); h.events(1, 1); h.push(kEnded);
TEST(interleavings, TheEndClosesAPlainConfirmationAfterAnEvent) { runSeeds(false, 297, 1); }

// --plain: lines read while the end's own refresh waits, the last still on its way from the
// reader, are each said not sent; /stop while an event's refresh waits shows its
// confirmation at once; a status refresh that fails is not reported.
//   h.hold("status"); h.start(); h.push(kEnded); h.line("n"); h.line("note1"); h.answer("status");
//   h.hold("status"); h.start(); h.setSession(asking(<question 1>)); h.push(asks(1)); h.line("/stop");
TEST(interleavings, PlainLinesAtTheEndAndAStopWhileARefreshWaits) {
  for (std::uint64_t seed : {773, 926, 1116, 591, 1155, 932}) runSeeds(false, seed, 1);
}

// A line taken in the turn of the interrupt it was typed before, then the second Ctrl+C: the
// detach does not wait for that line as if it were still on its way (the loop seemed alive a
// moment longer, and an Esc pressed meanwhile was lost).
//   h.start(); h.keys("note1\r\x03\x03"); h.keys("\x1b");
TEST(interleavings, ALineTakenBehindAnInterruptIsNotAwaitedAtTheDetach) {
  for (int i = 0; i < 5; i++) runSeeds(true, 381, 1);
}

// A take-over sent during guidance's wait is refused while the stop's confirmation shows;
// two Ctrl+C (its no, then the detach): the refusal is shown before "Detached.".
//   h.hold("guide"); h.hold("take_over"); h.start(); h.keys("/guide note1\r"); h.keys("\x14");
//   h.keys("/stop\r"); h.answerError("take_over", <refused #1>); h.keys("\x03\x03");
TEST(interleavings, AnOutcomeHeldByAConfirmationIsShownAtTheDetach) { runSeeds(true, 346, 1); }

// A lone "yes" read with a question showing that the console learned of only after the
// confirmation closed: the window ended, and the tester takes it as the console does.
TEST(interleavings, AWordAtAQuestionDrawnSinceAConfirmationMayBeGuidance) { runSeeds(true, 551, 1); }

// Seeds that once failed on some runs only.
TEST(interleavings, RacesOfTheFixedSet) {
  for (std::uint64_t seed : {44, 61, 80, 81, 83, 87}) runSeeds(true, seed, 1);
}

// A line typed, then Ctrl+C (the second within 2 s) in the same read: the loop took the
// line and the interrupt in one turn, and the interrupt detached before the line was held.
TEST(interleavings, ALineTypedJustBeforeADetachingCtrlCIsAlwaysSaid) {
  for (int i = 0; i < 5; i++) runSeeds(true, 20, 1);
}

// A line typed at an open confirmation, in the same read as the line that answers it, with
// the agent's question under it: it was meant for the confirmation, and is held back, never
// taken as that question's answer once the confirmation closed.
//   h.start(); h.keys("/stop\r"); h.setSession(asking(<question 1>)); h.push(asks(1));
//   h.keys("note4\r2\r");
TEST(interleavings, ALineTypedAtAnsweredConfirmationAnswersNothingElse) {
  for (int i = 0; i < 5; i++) runSeeds(true, 7, 1);
}

// A lone "no" typed within 5 s of a confirmation, with a question asked since: the window
// ended, and the tester takes it as the console does.
TEST(interleavings, AWordAfterAQuestionPutSinceAConfirmationMayBeGuidance) { runSeeds(true, 170, 1); }

// A line typed at Ctrl+X's confirmation, then Ctrl+C in the same read: the interrupt
// overtakes the line on its way to the loop and closes the confirmation first. The line was
// still that confirmation's answer: held back, said, never sent as guidance. A race, so run
// a few times.
//   ... h.keys("\x14\x18\x14"); ... h.answer("guide"); h.keys("/guide note4\r\x03/guide note5\r");
TEST(interleavings, ALineTypedAtAConfirmationBeforeTheCtrlCThatClosedItIsItsAnswer) {
  for (int i = 0; i < 3; i++) runSeeds(true, 1261, 1);
}

// Ctrl+C and a key or line after it in one read, while a command waits or a confirmation
// shows: the interrupt acts first (it overtakes the reader's hand-over), and what came after
// it is judged after it. A race, so run a few times.
//   h.hold("pause"); h.hold("take_over"); h.start(); h.keys("\x14"); h.keys("\x03\x18");
//   h.keys("note3\r1\r");
//   h.start(); h.keys("\x14\x18"); h.keys("\x18\x03Y\r");
TEST(interleavings, AnInterruptActsBeforeWhatWasReadAfterIt) {
  for (int i = 0; i < 3; i++) {
    for (std::uint64_t seed : {10644, 4315, 2006, 36073, 37975, 2710, 27809, 2891}) runSeeds(true, seed, 1);
  }
}

// A script's lone "y" after a refused confirmation, taken once the wait before it ended more
// than 5 s later: guidance, as the loop takes it (the tester judged it by when it was
// written); the same guidance sent twice, the second after the first's bound (the tester
// took the older to wait on).
TEST(interleavings, AScriptsWordIsJudgedWhenTakenAndAResentCommandWaitsOnItsOwn) {
  for (std::uint64_t seed : {14011, 14107, 25342, 33389}) runSeeds(false, seed, 1);
  for (std::uint64_t seed : {3960, 21556}) runSeeds(true, seed, 1);
}

// A question asked again while a command waits: a line held behind the command waits for
// the question's own refresh, and answers the question it gives (seeds 33245 and 20754);
// Ctrl+D while that refresh waits still leaves at once (seeds 512 and 519).
//   h.hold("pause"); h.hold("status"); h.start(); h.keys("2\r\x03\x1b");
//   h.setSession(asking(<question 2>)); h.push(asks(1)); h.keys("\x04");
TEST(interleavings, AHeldLineIsJudgedAfterTheRefreshOfAQuestionAskedMeanwhile) {
  runSeeds(false, 33245, 1);
  for (std::uint64_t seed : {20754, 512, 519}) runSeeds(true, seed, 1);
}

// Ctrl+D after a detach, with a line still on its way to a loop that ended: the reader is let
// go as the session command's end lets it go (the harness hung, seeds 46049 and 47723).
TEST(interleavings, TheReaderIsLetGoWhenTheLoopEnds) {
  for (std::uint64_t seed : {46049, 47723, 34271, 41525}) runSeeds(true, seed, 1);
}

// A pick held behind an answer, from an asking the agent replaced by another of the same
// request, is not sent (seed 30619).
TEST(interleavings, APickFromAnAskingAskedAgainIsNotSent) { runSeeds(true, 30619, 1); }

}  // namespace
}  // namespace vorn::testing::interleave
