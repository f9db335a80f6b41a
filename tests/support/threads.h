// The threads of this process, for checking that nothing is left running.
#pragma once

#include <dirent.h>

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

}  // namespace vorn::testing
