// Sanitiser throughput on a mix of text, colour sequences and control sequences.
#include "base/sanitize.h"

#include <benchmark/benchmark.h>

#include <random>

namespace {

class NullWriter : public vorn::base::Writer {
 public:
  vorn::base::Error write(std::string_view b) override {
    bytes += b.size();
    return {};
  }
  size_t bytes = 0;
};

// Log-like output: mostly lines of text, now and then a colour, a UTF-8 word or a
// control sequence. dense=true draws the escape pieces as often as the text.
std::string mix(size_t size, bool dense) {
  std::mt19937 rng(7);
  const char* text[] = {
      "2026-12-15T08:00:00Z  step 3/7  Compiling src/base/text.cpp with the usual flags and options\n",
      "\tat the end of a long line of tool output there is a tab and some more words to read\n",
      "The quick brown fox jumps over the lazy dog, again and again, until the log is full.\n",
  };
  const char* pieces[] = {
      "The quick brown fox jumps over the lazy dog. ",
      "\x1b[1;36magent\x1b[0m ",
      "caf\xc3\xa9 \xe2\x82\xac 12\n",
      "\x1b[2J\x1b[?25l",
      "\x1b]0;title\x07",
      "line\r\n",
      "\ttabbed text that runs on for a while before it stops\n",
  };
  std::string s;
  s.reserve(size + 128);
  while (s.size() < size) {
    if (dense || rng() % 8 == 0) {
      s += pieces[rng() % (sizeof pieces / sizeof *pieces)];
    } else {
      s += text[rng() % (sizeof text / sizeof *text)];
    }
  }
  s.resize(size);
  return s;
}

void BM_SafeWriter(benchmark::State& state) {
  static const std::string logLike = mix(64 << 20, false), dense = mix(64 << 20, true);
  const std::string& data = state.range(1) ? dense : logLike;
  const size_t chunk = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    NullWriter sink;
    vorn::base::SafeWriter w(sink);
    for (size_t i = 0; i < data.size(); i += chunk) {
      (void)w.write(std::string_view(data).substr(i, chunk));
    }
    benchmark::DoNotOptimize(sink.bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
// Arguments: the size of each write, and whether the mix is escape-dense.
BENCHMARK(BM_SafeWriter)->ArgsProduct({{4096, 1 << 20}, {0, 1}})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
