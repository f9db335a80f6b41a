// The trivial program that vorn's start-up time is compared with.
#include <cstdio>

int main() {
  std::puts("hello v0.1.13");
  return 0;
}
