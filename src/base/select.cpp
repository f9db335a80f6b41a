/*
 * Lets one caller wait on many channels by trying its cases and, when none is ready, parking one
 * shared waiter on every channel, the context's end and the deadline's timer. A wake only ends the
 * sleep: the loop then starts over and tryAll decides afresh what is ready.
 */
#include "base/select.h"

#include <atomic>

#include "base/clock.h"

namespace vorn::base {

namespace {
std::atomic<unsigned> rotation{0};
std::atomic<selectWatch*> watching{nullptr};
}  // namespace

void watchSelects(selectWatch* watch) { watching.store(watch); }

bool Select::tryAll() {
  size_t n = cases_.size();
  if (n == 0) return false;
  // With 3 cases and a count of 7 the cases are tried in the order 1, 2, 0.
  size_t start = rotation.fetch_add(1, std::memory_order_relaxed) % n;
  for (size_t i = 0; i < n; ++i) {
    if (cases_[(start + i) % n].tryRun()) return true;
  }
  return false;
}

bool Select::poll() { return tryAll(); }

Error Select::wait(const Context& ctx) {
  Clock& clock = ctx.clock();
  for (;;) {
    if (tryAll()) return {};
    // A ready case wins over a passed deadline, and a passed deadline over an ended context.
    if (deadline_ && clock.now() >= *deadline_) {
      if (onDeadline_) onDeadline_();
      return {};
    }
    if (ctx.done()) return ctx.err();

    // Park on every channel, then look again: a change after parking wakes us, one
    // before it is seen by the second look.
    auto w = std::make_shared<ChanWaiter>();
    w->watch = watching.load();
    for (auto& c : cases_) c.core->addWaiter(w);
    auto id = ctx.onDone([w] { w->wake(); });
    std::optional<Clock::TimerId> timer;
    if (deadline_) timer = clock.schedule(*deadline_, [w] { w->wake(); });
    bool ran = tryAll();
    if (!ran) {
      std::unique_lock<std::mutex> lock(w->mu);
      if (w->watch && !w->woken) w->watch->parked(w.get());
      w->cv.wait(lock, [&] { return w->woken; });
    }
    if (timer) clock.cancel(*timer);
    ctx.removeOnDone(id);
    for (auto& c : cases_) c.core->removeWaiter(w);
    if (ran) return {};
  }
}

}  // namespace vorn::base
