// What the attach loop's benchmarks share: the process's peak memory, and a main that gives
// the loop a configuration folder of its own for its resume marker.
#pragma once

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <string>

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

}  // namespace vorn::benchpeer
