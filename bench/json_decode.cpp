// Decoding a 10 MiB reply (a list of 20,000 pull request records of a dozen fields) into
// records: bytes per second, and peak memory as a multiple of the reply's size.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <random>
#include <string>

#include "base/json.h"

// Live and peak heap bytes of C++ allocations, to see what a decode holds at its worst.
namespace {
std::atomic<size_t> liveBytes{0}, peakBytes{0};
}  // namespace

void* operator new(size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  size_t now = liveBytes.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
  size_t peak = peakBytes.load();
  while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
  }
  return p;
}
void operator delete(void* p) noexcept {
  if (!p) return;
  liveBytes.fetch_sub(malloc_usable_size(p));
  std::free(p);
}
void operator delete(void* p, size_t) noexcept { operator delete(p); }

namespace {

struct ref {
  std::string Ref;
  std::string Sha;
};
VORN_JSON(ref, (Ref, "ref"), (Sha, "sha"))

struct pullResponse {
  std::int64_t Number = 0;
  std::string Title;
  std::string Body;
  std::string State;
  bool Draft = false;
  std::string Author;
  std::string Mergeable;
  vorn::base::JsonList<std::string> ConflictFiles;
  std::string MergedBy;
  ref Head;
  ref Base;
  vorn::base::Time CreatedAt;
};
VORN_JSON(pullResponse, (Number, "number"), (Title, "title"), (Body, "body"), (State, "state"),
          (Draft, "draft"), (Author, "author"), (Mergeable, "mergeable"), (ConflictFiles, "conflict_files"),
          (MergedBy, "merged_by"), (Head, "head"), (Base, "base"), (CreatedAt, "created_at"))

constexpr size_t kRecords = 20000;
constexpr size_t kReplySize = 10 << 20;

// A server-like reply: pretty much what the server sends, with escapes and non-ASCII text
// in bodies, some keys in other cases, and a few keys the record lacks.
std::string reply() {
  std::mt19937 rng(7);
  const char* words[] = {
      "fix",   "the",     "parser", "when",        "input",          "is",           "empty",
      "add",   "tests",   "for",    "caf\xC3\xA9", "\\\"quoted\\\"", "line\\nbreak", "\\u00e9t\\u00e9",
      "<tag>", "refactor"};
  auto text = [&](size_t n) {
    std::string s;
    for (size_t i = 0; i < n; i++) {
      if (i) s += ' ';
      s += words[rng() % (sizeof words / sizeof *words)];
    }
    return s;
  };
  auto sha = [&] {
    std::string s;
    for (int i = 0; i < 40; i++) s += "0123456789abcdef"[rng() % 16];
    return s;
  };
  std::string out = "[";
  for (size_t i = 0; i < kRecords; i++) {
    if (i) out += ",";
    bool conflict = rng() % 4 == 0;
    std::string rec =
        "{\"number\":" + std::to_string(i + 1) + ",\"title\":\"" + text(8) + "\",\"body\":\"" + text(30) +
        "\",\"state\":\"open\",\"draft\":" + (rng() % 2 ? "true" : "false") + ",\"author\":\"person" +
        std::to_string(rng() % 100) + "\",\"Mergeable\":\"" + (conflict ? "conflict" : "clean") +
        "\",\"conflict_files\":" + (conflict ? "[\"src/a.cpp\",\"src/b/c.h\"]" : "[]") +
        ",\"merged_by\":\"\",\"head\":{\"ref\":\"feature/" + std::to_string(i) + "\",\"sha\":\"" + sha() +
        "\"},\"base\":{\"ref\":\"main\",\"sha\":\"" + sha() +
        "\"},\"created_at\":\"2024-05-01T10:20:30.123456+02:00\",\"url\":\"https://vorn.example/pr/" +
        std::to_string(i) + "\",\"labels\":[{\"name\":\"bug\",\"color\":\"ff0000\"}]}";
    out += rec;
  }
  out += "]";
  // Pad the last body out to exactly 10 MiB, so that figures compare between runs.
  if (out.size() < kReplySize) {
    size_t at = out.rfind("\"body\":\"") + 8;
    out.insert(at, std::string(kReplySize - out.size(), 'x'));
  }
  return out;
}

const std::string& theReply() {
  static const std::string r = reply();
  return r;
}

size_t rssKiB(const char* field) {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind(field, 0) == 0) return std::strtoul(line.c_str() + std::string(field).size(), nullptr, 10);
  }
  return 0;
}

// Runs first, before other decodes have grown the heap: the peak resident size and the
// peak heap during one decode, each over the reply's size (the reply itself included).
void BM_DecodePeakMemory(benchmark::State& state) {
  const std::string& data = theReply();
  for (auto _ : state) {
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak resident size
    size_t rssBefore = rssKiB("VmRSS:");
    size_t heapBefore = liveBytes.load();
    peakBytes.store(heapBefore);
    vorn::base::JsonList<pullResponse> pulls;
    if (vorn::base::Error e = vorn::base::jsonDecode(data, pulls)) state.SkipWithError(e.text().c_str());
    size_t heapPeak = peakBytes.load() - heapBefore;
    size_t rssPeak = rssKiB("VmHWM:");
    state.counters["peak_heap_x"] = static_cast<double>(heapPeak + data.size()) / data.size();
    state.counters["peak_rss_x"] =
        static_cast<double>((rssPeak > rssBefore ? rssPeak - rssBefore : 0) * 1024 + data.size()) /
        data.size();
    state.counters["records"] = static_cast<double>(pulls.size());
  }
}
BENCHMARK(BM_DecodePeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_DecodeRecords(benchmark::State& state) {
  const std::string& data = theReply();
  for (auto _ : state) {
    vorn::base::JsonList<pullResponse> pulls;
    if (vorn::base::Error e = vorn::base::jsonDecode(data, pulls)) state.SkipWithError(e.text().c_str());
    benchmark::DoNotOptimize(pulls.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_DecodeRecords)->Unit(benchmark::kMillisecond);

// The same reply into untyped values, for comparison.
void BM_DecodeUntyped(benchmark::State& state) {
  const std::string& data = theReply();
  for (auto _ : state) {
    vorn::base::JsonAny any;
    if (vorn::base::Error e = vorn::base::jsonDecode(data, any)) state.SkipWithError(e.text().c_str());
    benchmark::DoNotOptimize(any.items().data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_DecodeUntyped)->Unit(benchmark::kMillisecond);

void BM_EncodeRecords(benchmark::State& state) {
  const std::string& data = theReply();
  vorn::base::JsonList<pullResponse> pulls;
  if (vorn::base::Error e = vorn::base::jsonDecode(data, pulls)) state.SkipWithError(e.text().c_str());
  size_t bytes = 0;
  for (auto _ : state) {
    auto out = vorn::base::jsonEncode(pulls);
    bytes = out->size();
    benchmark::DoNotOptimize(out->data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_EncodeRecords)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
