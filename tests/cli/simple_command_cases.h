// Table-driven end-to-end cases for the request-and-print commands: each case is a
// command line, the one answer the fake server gives, the request the command must make,
// and the exact output and exit code.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "support/fake_server.h"
#include "support/harness.h"

namespace vorn::cli::cases {

struct RequestCase {
  std::vector<std::string> args;
  std::string method;  // the request expected; empty when none may be made
  std::string target;  // raw path and query, after /api/v1
  std::string body;    // the request body expected
  std::string reply = "";
  std::string out = "";
  std::string err = "";
  int code = 0;
  int status = 200;
};

inline void runCase(const RequestCase& c, const base::Context& ctx = base::Context::background()) {
  SCOPED_TRACE(::testing::PrintToString(c.args));
  testing::FakeServer srv;
  if (!c.method.empty()) {
    std::string path = c.target.substr(0, c.target.find('?'));
    srv.on(c.method, "/api/v1" + path).json(c.status, c.reply.empty() ? "{}" : c.reply);
  }
  auto r = testing::runCli(c.args, "", srv.env(), ctx);
  EXPECT_EQ(r.code, c.code);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
  if (c.method.empty()) {
    EXPECT_EQ(srv.count(), 0u);
    return;
  }
  ASSERT_EQ(srv.count(), 1u);
  auto q = srv.last();
  EXPECT_EQ(q.method, c.method);
  EXPECT_EQ(q.target(), "/api/v1" + c.target);
  EXPECT_EQ(q.body, c.body);
}

inline void runCases(const std::vector<RequestCase>& cs) {
  for (const auto& c : cs) runCase(c);
}

// Lines a family looks at only once logged in: without a login each gets the login's
// error (exit 1), with one the family's usage, beginning usagePrefix (exit 2); no request
// is made either way.
inline void expectWordAfterTheLogin(const std::vector<std::vector<std::string>>& lines,
                                    const std::string& usagePrefix) {
  testing::FakeServer srv;
  for (const auto& args : lines) {
    SCOPED_TRACE(::testing::PrintToString(args));
    auto r = testing::runCli(args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, testing::kNotLoggedIn);
    r = testing::runCli(args, "", srv.env());
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err.rfind(usagePrefix, 0), 0u) << r.err;
  }
  EXPECT_EQ(srv.count(), 0u);
}

}  // namespace vorn::cli::cases
