// Workflow files parsed per second, in MB/s over 20 MiB of generated files, beside the
// tree reader alone and libyaml's bare event parse of the same bytes.
#include <benchmark/benchmark.h>
#include <yaml.h>

#include <random>
#include <string>
#include <vector>

#include "actions/workflow.h"
#include "base/format.h"
#include "platform/yaml_tree.h"

namespace {

using vorn::base::format;

// One workflow of realistic shape: triggers, env, permissions, concurrency, and a few
// jobs with a matrix, anchors, templates and multi-line scripts.
std::string workflow(std::mt19937& rng, int n) {
  const char* os[] = {"ubuntu-latest", "macos-latest", "windows-latest"};
  std::string s = format("name: CI %d\n", n);
  s += "on:\n  push:\n    branches: [main, 'release/**']\n    paths-ignore: ['docs/**', '*.md']\n";
  s += "  pull_request:\n    types: [opened, synchronize]\n  workflow_dispatch:\n    inputs:\n";
  s += "      level:\n        type: choice\n        options: [low, high]\n        default: low\n";
  s += "env:\n  CARGO_TERM_COLOR: always\n  RUST_BACKTRACE: 1\n  CACHE_KEY: ${{ runner.os }}-${{ github.sha "
       "}}\n";
  s += "permissions:\n  contents: read\n  pull-requests: write\n";
  s += "concurrency:\n  group: ${{ github.workflow }}-${{ github.ref }}\n  cancel-in-progress: true\n";
  s += "defaults:\n  run:\n    shell: bash\n";
  s += "jobs:\n";
  // Gives 3 to 6 jobs, as rng() % 4 is 0 to 3. The generator is shared with later files, so adding
  // or removing a draw changes the text that follows.
  int jobs = 3 + int(rng() % 4);
  for (int j = 0; j < jobs; j++) {
    s += format("  job-%d:\n    name: Job %d (${{ matrix.os }})\n", j, j);
    s += format("    runs-on: ${{ matrix.os }}\n    timeout-minutes: %d\n", 10 + int(rng() % 50));
    // Job 0 has no needs and job j waits for job j-1, so 4 jobs form the chain 0, 1, 2, 3 with no
    // cycle and no unknown name.
    if (j > 0) s += format("    needs: [job-%d]\n", j - 1);
    s += "    if: github.event_name == 'push' || contains(github.event.pull_request.labels.*.name, 'ci')\n";
    s += "    strategy:\n      fail-fast: false\n      matrix:\n";
    // The quotes keep a version such as 1.60 (job 0) a string; bare, YAML would read it as the
    // number 1.6.
    s += format("        os: [%s, %s]\n        version: ['1.%d', stable]\n", os[rng() % 3], os[rng() % 3],
                60 + j);
    s += "        include:\n          - os: ubuntu-latest\n            extra: true\n";
    s += "    steps:\n";
    // The anchor names this whole step. Each job defines it again, which YAML allows: an alias
    // takes the latest definition before it, so the alias closing job 2 repeats the step with
    // fetch-depth 2.
    s += format(
        "      - &checkout\n        uses: actions/checkout@v4\n        with:\n          fetch-depth: %d\n",
        j);
    int steps = 4 + int(rng() % 6);
    for (int k = 0; k < steps; k++) {
      s += format("      - name: Step %d of job %d\n        id: step-%d\n", k, j, k);
      // Steps 0, 3, 6 and so on use an action and the rest run a script: 4 steps give two of each.
      if (k % 3 == 0) {
        s += "        uses: actions/cache@v4\n        with:\n          path: ~/.cargo\n";
        s += "          key: ${{ runner.os }}-cargo-${{ hashFiles('**/Cargo.lock') }}\n";
      } else {
        s += "        env:\n          VERSION: ${{ matrix.version }}\n";
        s += "        run: |\n          echo \"building $VERSION on ${{ matrix.os }}\"\n";
        s +=
            format("          cargo build --release --jobs %d\n          cargo test -- --nocapture\n", k + 1);
      }
    }
    s += "      - *checkout\n";
  }
  return s;
}

const std::vector<std::string>& files() {
  // Built on the first call and kept until exit; the fixed seed gives the three benchmarks the
  // same bytes.
  static const std::vector<std::string> all = [] {
    std::mt19937 rng(7);
    std::vector<std::string> out;
    size_t total = 0;
    // Whole files are added until the sum reaches 20 MiB (20,971,520 bytes), so the total may pass
    // that by less than one file.
    for (int n = 0; total < (20u << 20); n++) {
      out.push_back(workflow(rng, n));
      total += out.back().size();
    }
    return out;
  }();
  return all;
}

int64_t totalBytes() {
  int64_t n = 0;
  for (const auto& f : files()) n += int64_t(f.size());
  return n;
}

void libyamlEvents(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& f : files()) {
      yaml_parser_t p;
      yaml_parser_initialize(&p);
      // libyaml keeps a pointer to these bytes and does not copy them, so f has to outlive the
      // parser.
      yaml_parser_set_input_string(&p, reinterpret_cast<const unsigned char*>(f.data()), f.size());
      yaml_event_t e;
      for (bool done = false; !done;) {
        if (!yaml_parser_parse(&p, &e)) break;
        // The type is read before yaml_event_delete, which frees the event's data and clears the
        // struct.
        done = e.type == YAML_STREAM_END_EVENT;
        yaml_event_delete(&e);
      }
      yaml_parser_delete(&p);
    }
  }
  state.SetBytesProcessed(state.iterations() * totalBytes());
}
BENCHMARK(libyamlEvents)->Unit(benchmark::kMillisecond);

void yamlTree(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& f : files()) {
      auto t = vorn::platform::readYamlTree(f);
      if (!t.ok()) state.SkipWithError(t.error().text().c_str());
      // Keeps the compiler from dropping an unused result. The tree is destroyed within the loop,
      // so freeing it counts in the time.
      benchmark::DoNotOptimize(t);
    }
  }
  state.SetBytesProcessed(state.iterations() * totalBytes());
}
BENCHMARK(yamlTree)->Unit(benchmark::kMillisecond);

void workflowParse(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& f : files()) {
      // The name stays ci.yml for every file; only the text varies.
      auto wf = vorn::actions::Parse("ci.yml", f);
      if (!wf.ok()) state.SkipWithError(wf.error().text().c_str());
      benchmark::DoNotOptimize(wf);
    }
  }
  state.SetBytesProcessed(state.iterations() * totalBytes());
}
BENCHMARK(workflowParse)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
