#include "platform/signals.h"

#include <csignal>
#include <mutex>
#include <pthread.h>
#include <thread>

namespace vorn::platform {

namespace {
std::mutex listenerMu;
std::function<void()> listener;
}  // namespace

void setInterruptListener(std::function<void()> l) {
  std::lock_guard<std::mutex> lock(listenerMu);
  listener = std::move(l);
}

base::Context startSignalThread() {
  std::signal(SIGPIPE, SIG_IGN);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  auto [ctx, cancel] = base::withCancel(base::Context::background());
  std::thread([set, cancel = cancel, ctx = ctx]() mutable {
    for (;;) {
      int sig = 0;
      if (sigwait(&set, &sig) != 0) continue;
      std::function<void()> l;
      {
        std::lock_guard<std::mutex> lock(listenerMu);
        l = listener;
      }
      if (l) {
        l();
      } else if (!ctx.done()) {
        cancel();
      }
    }
  }).detach();
  return ctx;
}

}  // namespace vorn::platform
