// What the attach loop's benchmarks share: the process's peak memory, a main that gives the
// loop a configuration folder of its own for its resume marker, and the loop's start on a
// loopback peer.
#pragma once

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "api/client.h"
#include "base/clock.h"
#include "sdk/attach.h"
#include "session/attach_loop.h"

namespace vorn::benchpeer {

inline long peakKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Runs the benchmarks with XDG_CONFIG_HOME a fresh folder, removed after them.
inline int runWithFreshConfig(int argc, char** argv) {
  char dir[] = "/tmp/vorn-bench-XXXXXX";
  if (mkdtemp(dir)) setenv("XDG_CONFIG_HOME", dir, 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::string rm = std::string("rm -rf ") + dir;
  return std::system(rm.c_str()) == 0 ? 0 : 1;
}

// The loop on a task of its own, following session 1 of the peer at url with --all (the
// marker a run before left is not read), until io's input ends.
inline std::thread attachTo(std::string url, session::attachIO& io, session::loopHooks hooks = {}) {
  return std::thread([url = std::move(url), &io, hooks = std::move(hooks)] {
    session::grantRequest grant = [url](const base::Context&) -> base::Result<sdk::SessionGrant> {
      sdk::SessionGrant g;
      g.URL = url;
      g.ExpiresAt = base::timeOf(base::systemClock()).add(std::chrono::hours(1));
      return g;
    };
    auto c = api::newClient("http://127.0.0.1:1", "t");
    session::attachSession(
        base::Context::background(), *c, "bench", 1, true, false, grant,
        [] { return std::optional<sdk::attachGrant>(); }, io, hooks);
  });
}

}  // namespace vorn::benchpeer
