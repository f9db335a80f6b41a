/*
 * Writes lines to standard error while VORN_TRACE is set in the environment, each stamped with the
 * milliseconds since the process-wide start, which the first read fixes.
 */
#pragma once
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
namespace vorn::testing {
inline std::chrono::steady_clock::time_point& traceStart() { static auto t = std::chrono::steady_clock::now(); return t; }
inline void trace(const std::string& what) {
  static bool on = std::getenv("VORN_TRACE") != nullptr;
  if (!on) return;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - traceStart()).count();
  std::fprintf(stderr, "[%6lld] %s\n", static_cast<long long>(ms), what.c_str());
}
}
