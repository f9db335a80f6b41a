// Opens the rich console on the real terminal and echoes what the person submits above
// the live area; the end-to-end console test drives it under tmux. Prints "no console"
// and exits 3 when the live console cannot be used.
#include <cstdio>

#include "base/clock.h"
#include "base/io.h"
#include "devcli/console.h"

using namespace vorn;

int main() {
  base::FdReader in(0);
  base::FdWriter out(1);
  auto rt = devcli::openRich(in, out, false, base::realEnv, base::systemClock());
  if (!rt) {
    std::fputs("no console\n", stdout);
    return 3;
  }
  rt->SetCommands(
      {{"work", "", "the work item"}, {"diff", "[PATH]", "its changes"}, {"detach", "", "leave it running"}});
  devcli::Live live;
  live.Hint = "Guide the agent";
  live.Actions = "echo · ^d leave";
  live.Status = "live echo";
  live.Tone = devcli::ToneRunning;
  rt->SetLive(live);
  int interrupts = 0;
  devcli::keyQueues q;
  q.line = [&](devcli::typedLine line) {
    (void)rt->write("said: " + line.text + "\n");
    return true;
  };
  q.interrupt = [&] { (void)rt->write("interrupt " + std::to_string(++interrupts) + "\n"); };
  q.action = [&](devcli::keyAct a) {
    (void)rt->write("action " + std::to_string(static_cast<int>(a.act)) + "\n");
    return true;
  };
  q.closeLines = [] {};
  rt->readKeys(in, q);
  rt->restore();
  std::fputs("bye\n", stdout);
  return 0;
}
