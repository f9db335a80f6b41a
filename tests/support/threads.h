// The threads of this process, for checking that nothing is left running.
#pragma once

#include <dirent.h>

#include <chrono>
#include <thread>

namespace vorn::testing {

inline int threadCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

// The thread count once it has come back to n: a thread that was let go may still be on its
// way out when its owner returns. Waits at most within; the count then, whatever it is.
inline int threadCountBackTo(int n, std::chrono::milliseconds within = std::chrono::seconds(5)) {
  const auto until = std::chrono::steady_clock::now() + within;
  int now = threadCount();
  while (now > n && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    now = threadCount();
  }
  return now;
}

}  // namespace vorn::testing
