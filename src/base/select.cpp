#include "base/select.h"

#include <atomic>

namespace vorn::base {

namespace {
std::atomic<unsigned> rotation{0};
}

bool Select::tryAll() {
  size_t n = cases_.size();
  if (n == 0) return false;
  size_t start = rotation.fetch_add(1, std::memory_order_relaxed) % n;
  for (size_t i = 0; i < n; ++i) {
    if (cases_[(start + i) % n].tryRun()) return true;
  }
  return false;
}

bool Select::poll() { return tryAll(); }

Error Select::wait(const Context& ctx) {
  for (;;) {
    if (tryAll()) return {};
    if (deadline_ && std::chrono::steady_clock::now() >= *deadline_) {
      if (onDeadline_) onDeadline_();
      return {};
    }
    if (ctx.done()) return ctx.err();

    // Park on every channel, then look again: a change after parking wakes us, one
    // before it is seen by the second look.
    auto w = std::make_shared<ChanWaiter>();
    for (auto& c : cases_) c.core->addWaiter(w);
    auto id = ctx.onDone([w] { w->wake(); });
    bool ran = tryAll();
    if (!ran) {
      std::unique_lock<std::mutex> lock(w->mu);
      if (deadline_) {
        w->cv.wait_until(lock, *deadline_, [&] { return w->woken; });
      } else {
        w->cv.wait(lock, [&] { return w->woken; });
      }
    }
    ctx.removeOnDone(id);
    for (auto& c : cases_) c.core->removeWaiter(w);
    if (ran) return {};
  }
}

}  // namespace vorn::base
