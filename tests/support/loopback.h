// A socket on 127.0.0.1, for the tests' own servers and peers, and for ports nothing
// listens on.
#pragma once

namespace vorn::testing {

// Listens on 127.0.0.1 at a port the kernel picks, given in port; aborts when it cannot,
// since no test that needs it could run.
int listenLoopback(int backlog, int& port);
// The same, bound but not listening: a connection to it is refused.
int bindLoopback(int& port);

}  // namespace vorn::testing
