#include "platform/signals.h"

#include <pthread.h>
#include <signal.h>

#include <csignal>
#include <map>
#include <mutex>
#include <thread>

namespace vorn::platform {

namespace {
std::mutex listenerMu;
std::function<void()> listener;

std::mutex resizeMu;
std::map<std::uint64_t, std::function<void()>> resizeListeners;
std::uint64_t nextResize = 1;

std::mutex cleanupMu;
std::map<std::uint64_t, std::function<void()>>& cleanups() {
  static auto* m = new std::map<std::uint64_t, std::function<void()>>();
  return *m;
}
std::uint64_t nextCleanup = 1;

// The cleanups run under the lock, so none is removed, and its object freed, while it runs.
// The last registered runs first, as scopes unwind: a child is ended before the folder it
// reads, made before it, is removed.
void runCleanupsLocked() {
  for (auto it = cleanups().rbegin(); it != cleanups().rend(); ++it) it->second();
}

// Lets the signal act as it would have without us: its handler if one was installed
// (the raw console's), else its default action, which ends the process.
void deliver(int sig) {
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  raise(sig);
  pthread_sigmask(SIG_BLOCK, &one, nullptr);
}
}  // namespace

void setInterruptListener(std::function<void()> l) {
  std::lock_guard<std::mutex> lock(listenerMu);
  listener = std::move(l);
}

onResize::onResize(std::function<void()> f) {
  std::lock_guard<std::mutex> lock(resizeMu);
  id_ = nextResize++;
  resizeListeners.emplace(id_, std::move(f));
}

// Under the lock: no call of it is under way once it is gone.
onResize::~onResize() {
  std::lock_guard<std::mutex> lock(resizeMu);
  resizeListeners.erase(id_);
}

terminationHold::terminationHold() { cleanupMu.lock(); }

terminationHold::~terminationHold() { cleanupMu.unlock(); }

onTermination::onTermination(const terminationHold&, std::function<void()> f) {
  id_ = nextCleanup++;
  cleanups().emplace(id_, std::move(f));
}

// The hold lives until the constructor it delegates to has run.
onTermination::onTermination(std::function<void()> f) : onTermination(terminationHold(), std::move(f)) {}

onTermination::~onTermination() {
  std::lock_guard<std::mutex> lock(cleanupMu);
  cleanups().erase(id_);
}

void runTerminationCleanups() {
  std::lock_guard<std::mutex> lock(cleanupMu);
  runCleanupsLocked();
}

base::Context startSignalThread() {
  std::signal(SIGPIPE, SIG_IGN);
  sigset_t set;
  sigemptyset(&set);
  // Ignored by default: taken here, it changes nothing for a process that does not listen.
  sigaddset(&set, SIGWINCH);
  // One that the caller ignored asked for the process to outlive it (as nohup ignores
  // SIGHUP) or not to hear it (a shell without job control starts a background job with
  // SIGINT ignored, so that Ctrl+C reaches the foreground job alone): left unblocked, it is
  // dropped as it comes (a blocked one would wait for sigwait, ignored or not), and cancels
  // nothing, reaches no listener and runs no cleanup. Children inherit it ignored, as they
  // would from a shell.
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction now {};
    bool ignored =
        sigaction(sig, nullptr, &now) == 0 && !(now.sa_flags & SA_SIGINFO) && now.sa_handler == SIG_IGN;
    if (!ignored) sigaddset(&set, sig);
  }
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  auto [ctx, cancel] = base::withCancel(base::Context::background());
  std::thread([set, cancel = cancel, ctx = ctx]() mutable {
    for (;;) {
      int sig = 0;
      if (sigwait(&set, &sig) != 0) continue;
      if (sig == SIGWINCH) {
        std::lock_guard<std::mutex> lock(resizeMu);
        if (!resizeListeners.empty()) resizeListeners.rbegin()->second();
        continue;
      }
      if (sig == SIGTERM || sig == SIGHUP) {
        // Held until the process is gone, so nothing registers or unregisters meanwhile.
        std::lock_guard<std::mutex> lock(cleanupMu);
        runCleanupsLocked();
        deliver(sig);
        continue;
      }
      // Called under its lock, so that the one who removes it knows no call is still
      // running, and may then destroy what it reaches.
      std::unique_lock<std::mutex> lock(listenerMu);
      if (listener) {
        listener();
        continue;
      }
      lock.unlock();
      if (!ctx.done()) cancel();
    }
  }).detach();
  return ctx;
}

}  // namespace vorn::platform
