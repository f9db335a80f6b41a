// What the decision tests share: a client and an attach grant for the fake server, and a
// confirm that answers from a script and keeps every question it was asked.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "api/client.h"
#include "sdk/attach_grant.h"
#include "support/fake_server.h"
#include "workstate/decide.h"

namespace vorn::workstate::testing {

// A work item's session of acme/app, work item 7.
inline sdk::attachGrant grantOf() {
  sdk::attachGrant g;
  g.Org = "acme";
  g.Repository = "app";
  g.Work = 7;
  g.Key = "CORE-7";
  return g;
}

inline api::client clientOf(const vorn::testing::FakeServer& srv) {
  auto c = api::newClient(srv.url(), "test-token");
  EXPECT_TRUE(c.ok());
  return std::move(c).value();
}

// Answers the questions in order ("no" once the script runs out) and records them.
struct recordedConfirm {
  explicit recordedConfirm(std::initializer_list<bool> script) : answers(script) {}

  std::deque<bool> answers;
  std::vector<std::string> asked;

  confirmFn fn() {
    return [this](std::string_view question) {
      asked.emplace_back(question);
      if (answers.empty()) return false;
      bool yes = answers.front();
      answers.pop_front();
      return yes;
    };
  }
};

// "METHOD target" of every request the server saw, in order.
inline std::vector<std::string> seen(const vorn::testing::FakeServer& srv) {
  std::vector<std::string> out;
  for (const auto& r : srv.requests()) out.push_back(r.method + " " + r.target());
  return out;
}

inline constexpr const char* kStatePath = "/api/v1/repos/acme/app/work/7/state";

}  // namespace vorn::workstate::testing
