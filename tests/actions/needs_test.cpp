#include <gtest/gtest.h>

#include <deque>

#include "actions/workflow_parser.h"

namespace vorn::actions {
namespace {

// Jobs as the jobs reader leaves them: job n's key sits at line n+1, column 3, and its
// needs entry i at line n+1, column 10+i.
struct Needs {
  Workflow wf;
  parser p{"w.yml"};
  std::deque<Node> nodes;

  Node* node(int line, int column) {
    Node& n = nodes.emplace_back();
    n.line = line;
    n.column = column;
    return &n;
  }

  explicit Needs(std::vector<std::pair<std::string, TextList>> jobs, bool positions = true) {
    for (size_t j = 0; j < jobs.size(); j++) {
      actions::Job job;
      job.ID = jobs[j].first;
      job.Needs = jobs[j].second;
      if (positions) {
        p.jobKeys[job.ID] = node(int(j) + 1, 3);
        auto& entries = p.needs[job.ID];
        for (size_t i = 0; i < job.Needs.size(); i++) entries.push_back(node(int(j) + 1, 10 + int(i)));
      }
      wf.Jobs.push_back(std::move(job));
    }
  }

  std::string problems() {
    p.checkNeeds(wf);
    return p.errs.empty() ? "ok" : p.errs.text();
  }
};

TEST(Needs, Problems) {
  struct Case {
    std::vector<std::pair<std::string, TextList>> jobs;
    std::string want;
  } cases[] = {
      {{{"build", {"build"}}}, "w.yml:1:10: jobs.build.needs: job \"build\" can't need itself"},
      {{{"lint", {}}, {"test", {"lint", "Lint"}}}, "w.yml:2:11: jobs.test.needs: unknown job \"Lint\""},
      {{{"a", {""}}}, "w.yml:1:10: jobs.a.needs: unknown job \"\""},
      {{{"a", {"b"}}, {"b", {"a"}}}, "w.yml:1:3: jobs.a.needs: jobs form a cycle: a → b → a"},
      {{{"a", {"c"}}, {"b", {"a"}}, {"c", {"b"}}},
       "w.yml:1:3: jobs.a.needs: jobs form a cycle: a → c → b → a"},
      {{{"x", {}}, {"a", {"b"}}, {"b", {"a"}}}, "w.yml:2:3: jobs.a.needs: jobs form a cycle: a → b → a"},
      // the cycle closes at the job where the search met it again, not where it began
      {{{"s", {"a"}}, {"a", {"b"}}, {"b", {"a"}}}, "w.yml:2:3: jobs.a.needs: jobs form a cycle: a → b → a"},
      // only the first of two cycles
      {{{"a", {"b"}}, {"b", {"a"}}, {"c", {"d"}}, {"d", {"c"}}},
       "w.yml:1:3: jobs.a.needs: jobs form a cycle: a → b → a"},
      // a self-need is not a cycle too; unknown jobs take no part in the search
      {{{"a", {"a", "ghost", "b"}}, {"b", {"a"}}},
       "w.yml:1:10: jobs.a.needs: job \"a\" can't need itself\n"
       "w.yml:1:11: jobs.a.needs: unknown job \"ghost\"\n"
       "w.yml:1:3: jobs.a.needs: jobs form a cycle: a → b → a"},
      {{{"a", {}}, {"b", {"a"}}, {"c", {"a"}}, {"d", {"b", "c", "b"}}}, "ok"},
  };
  for (auto& c : cases) EXPECT_EQ(Needs(c.jobs).problems(), c.want) << c.want;

  // entries without a node have no position
  EXPECT_EQ(Needs({{"a", {"a"}}}, false).problems(), "w.yml: jobs.a.needs: job \"a\" can't need itself");
}

TEST(Needs, LongChains) {
  // 10,000 jobs, each needing the next: no recursion, and the closing need is found
  const int n = 10000;
  std::vector<std::pair<std::string, TextList>> jobs;
  for (int i = 0; i < n; i++) jobs.push_back({"j" + std::to_string(i), {"j" + std::to_string(i + 1)}});
  jobs.back().second.clear();
  EXPECT_EQ(Needs(jobs).problems(), "ok");

  jobs.back().second = {"j0"};
  std::string got = Needs(jobs).problems();
  EXPECT_TRUE(got.starts_with("w.yml:1:3: jobs.j0.needs: jobs form a cycle: j0 → j1 → j2 → "))
      << got.substr(0, 80);
  EXPECT_TRUE(got.ends_with(" → j9998 → j9999 → j0")) << got.substr(got.size() - 80);
}

}  // namespace
}  // namespace vorn::actions
