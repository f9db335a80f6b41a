// Expressions parsed per second over a corpus of typical workflow expressions.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "actions/condition.h"
#include "actions/expr_parser.h"
#include "actions/template.h"

namespace {

// 10,000 expressions drawn from shapes seen in workflow files, with varied names.
std::vector<std::string> corpus() {
  // The fixed seed makes each call return the same list, so the three benchmarks below work on the
  // same expressions.
  std::mt19937 rng(11);
  // Some names hold a digit or a hyphen, so that needs.unit-tests.outputs.version is among the
  // property paths.
  const char* names[] = {"build", "test", "lint", "deploy", "release", "docs", "e2e", "unit-tests"};
  const char* refs[] = {"main", "refs/heads/main", "refs/tags/v", "develop", "release/*"};
  // Takes the array by reference, which keeps its size known: the division gives 8 for names and 5
  // for refs. With a plain pointer it would not count the elements. The std::string it returns
  // lets the pieces below be joined with +.
  auto pick = [&](auto& arr) { return std::string(arr[rng() % (sizeof(arr) / sizeof(arr[0]))]); };
  std::vector<std::string> out;
  out.reserve(10000);
  while (out.size() < 10000) {
    // The cases cover 0 to 11 and each adds one expression, so the list ends at exactly 10,000,
    // with some 833 of each shape. A new shape needs the divisor raised along with its case.
    switch (rng() % 12) {
      case 0:
        out.push_back("github.sha");
        break;
      case 1:
        out.push_back("github.ref == '" + pick(refs) + "'");
        break;
      case 2:
        out.push_back("github.event_name == 'push' && github.ref == '" + pick(refs) + "'");
        break;
      case 3:
        out.push_back("secrets.DEPLOY_TOKEN");
        break;
      case 4:
        out.push_back("needs." + pick(names) + ".outputs.version");
        break;
      case 5:
        out.push_back("matrix.os");
        break;
      case 6:
        out.push_back("steps." + pick(names) + ".outputs.cache-hit != 'true'");
        break;
      case 7:
        out.push_back("contains(github.event.pull_request.labels.*.name, '" + pick(names) + "')");
        break;
      case 8:
        out.push_back("hashFiles('**/package-lock.json', '**/yarn.lock')");
        break;
      case 9:
        out.push_back("success() && startsWith(github.ref, 'refs/tags/')");
        break;
      case 10:
        out.push_back("format('{0}-{1}', runner.os, inputs.version)");
        break;
      case 11:
        out.push_back("!cancelled() && (needs." + pick(names) + ".result == 'success' || always())");
        break;
    }
  }
  return out;
}

// The list is made before the timed loop. One iteration parses all of it, so the time shown is for
// 10,000 expressions, and it includes destroying each result.
void BM_ParseExpr(benchmark::State& state) {
  auto exprs = corpus();
  for (auto _ : state) {
    for (const auto& e : exprs) {
      auto r = vorn::actions::ParseExpr(e);
      // Keeps the compiler from dropping a parse whose result nobody reads.
      benchmark::DoNotOptimize(r);
    }
  }
  // The total over all iterations, which kIsRate divides by the time: 20 iterations count as
  // 200,000 expressions.
  state.counters["exprs/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * exprs.size()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ParseExpr)->Unit(benchmark::kMillisecond);

void BM_CheckTemplate(benchmark::State& state) {
  auto exprs = corpus();
  // Puts plain text on both sides, so the checker has to find the expression first: github.sha
  // becomes "echo ${{ github.sha }} done". Done ahead of the timed loop, so the joining of strings
  // is not measured.
  for (auto& e : exprs) e = "echo ${{ " + e + " }} done";
  for (auto _ : state) {
    for (const auto& e : exprs) benchmark::DoNotOptimize(vorn::actions::CheckTemplate(e));
  }
  state.counters["templates/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * exprs.size()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CheckTemplate)->Unit(benchmark::kMillisecond);

// Takes the bare expressions, without the ${{ }} that the template benchmark adds, so its figure
// compares directly with that of BM_ParseExpr.
void BM_ParseCondition(benchmark::State& state) {
  auto exprs = corpus();
  for (auto _ : state) {
    for (const auto& e : exprs) {
      auto r = vorn::actions::ParseCondition(e);
      benchmark::DoNotOptimize(r);
    }
  }
  state.counters["conditions/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * exprs.size()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ParseCondition)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
