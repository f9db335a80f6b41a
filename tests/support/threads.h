// The threads of this process, for checking that nothing is left running.
#pragma once

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "support/harness.h"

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

// The thread waits for a write to go out (to a pseudo-terminal, whose other side the
// kernel's own task fills): it is not at rest.
inline bool writing(const char* tid) {
  const std::string call = readFile(std::string("/proc/self/task/") + tid + "/syscall");
  const long nr = std::atol(call.c_str());
  return !call.empty() && call[0] != 'r' &&
         (nr == SYS_write || nr == SYS_writev || nr == SYS_pwrite64 || nr == SYS_sendto || nr == SYS_sendmsg);
}

// Every thread of the process but the caller is blocked (none runs or waits to run).
inline bool othersBlocked() {
  const long self = syscall(SYS_gettid);
  DIR* d = opendir("/proc/self/task");
  if (!d) return false;
  bool blocked = true;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    if (std::atol(e->d_name) == self) continue;
    std::string stat = readFile(std::string("/proc/self/task/") + e->d_name + "/stat");
    const size_t paren = stat.rfind(')');
    // A thread gone meanwhile woke whoever joins it.
    if (paren == std::string::npos || paren + 2 >= stat.size() || stat[paren + 2] == 'R' ||
        stat[paren + 2] == 'D' || writing(e->d_name)) {
      blocked = false;
      break;
    }
  }
  closedir(d);
  return blocked;
}

// Waits, at most within, until every other thread is blocked at three looks in a row: what
// the process does on its own in reply to the last input is done. False when it never was.
inline bool othersAtRest(std::chrono::milliseconds within = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + within;
  for (int still = 0; still < 3;) {
    if (std::chrono::steady_clock::now() > until) return false;
    still = othersBlocked() ? still + 1 : 0;
    std::this_thread::yield();
  }
  return true;
}

}  // namespace vorn::testing
