// Items per second through the event adapter and the transcript printer for a recorded
// stream of mixed events, so that a long replay keeps up with the console.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "base/format.h"
#include "base/json.h"
#include "devcli/adapt.h"
#include "devcli/lines.h"

namespace {

// Builds one fixed list of event messages, then times passes that hand each message to an Adapter
// and each item it returns to a Lines printer. The printer writes to a sink that adds up the byte
// counts and drops the text, so no terminal or file takes part in the measure. The list is shared
// by the passes and only read, while the sink, adapter and printer are new in each pass. Flush
// ends a pass, after the last item.
class NullWriter : public vorn::base::Writer {
 public:
  vorn::base::Error write(std::string_view b) override {
    bytes += b.size();
    return {};
  }
  size_t bytes = 0;
};

// 100,000 decoded events: mostly tool calls and their results, agent texts, now and then
// a test run, a guidance and its delivery, and a notice.
const std::vector<vorn::sdk::AttachMessage>& stream() {
  // Built at the first call and kept, since the library may call the benchmark function several
  // times while it settles on an iteration count. The fixed seed gives the same mix each run.
  static const std::vector<vorn::sdk::AttachMessage> events = [] {
    std::mt19937 rng(7);
    std::vector<vorn::sdk::AttachMessage> out;
    out.reserve(100000);
    auto add = [&](std::string_view kind, const std::string& data) {
      vorn::sdk::AttachMessage m;
      std::string json = vorn::base::format(R"({"type":"event","seq":%d,"run":1,"kind":%q,"data":%s})",
                                            static_cast<long long>(out.size() + 1), kind, data);
      (void)vorn::base::jsonDecode(json, m);
      out.push_back(std::move(m));
    };
    const char* tools[] = {
        R"("tool":"Read","input":{"file":"/home/me/work/src/devcli/lines.cpp"})",
        R"("tool":"Grep","input":{"pattern":"Summary\\("})",
        R"("tool":"Edit","input":{"file":"/home/me/work/src/devcli/adapt.cpp"})",
        R"("tool":"Bash","input":{"command":"cd build && ninja -j3 devcli_tests"})",
        R"("tool":"Bash","input":{"command":"go test ./..."})",
        R"("tool":"mcp__vorn__knowledge_search","input":{"input":"printer"}})",
    };
    int id = 0;
    while (out.size() < 100000) {
      // Out of 20 draws on average 12 are a tool call with its result, 5 a text, 2 a guidance with
      // its delivery and 1 a notice.
      unsigned r = rng() % 20;
      if (r < 12) {
        std::string call = vorn::base::format("c%d", ++id);
        add("agent.tool_use", vorn::base::format(R"({"id":%q,%s})", call, tools[rng() % 6]));
        bool failed = rng() % 10 == 0;
        add("agent.tool_result",
            vorn::base::format(
                R"({"id":%q,"duration_ms":%d,"is_error":%s,"exit_code":%d,"output":"Exit code 2\nmain.go:3: undefined"})",
                call, static_cast<int>(rng() % 5000), failed ? "true" : "false", failed ? 2 : 0));
      } else if (r < 17) {
        add("agent.text",
            R"({"text":"Looking at the printer now. The summary line comes before the agent's text, and the test lines show at once."})");
      } else if (r < 19) {
        std::string g = vorn::base::format("%d", ++id);
        add("run.intervention",
            vorn::base::format(
                R"({"kind":"guide","by":5,"client":"web","guidance":%s,"body":"Keep it short."})", g));
        add("run.guidance_delivered", vorn::base::format(R"({"guidance":%s})", g));
      } else {
        add("agent.runtime",
            rng() % 2 ? R"({"worker":"w1","model":"m1"})" : R"({"worker":"w2","model":"m1"})");
      }
    }
    // A call or a guidance adds two messages, so the loop can stop at 100,001; the cut may leave
    // the last one without its partner.
    out.resize(100000);
    return out;
  }();
  return events;
}

void BM_AdaptAndPrint(benchmark::State& state) {
  const auto& events = stream();
  size_t items = 0;
  for (auto _ : state) {
    NullWriter sink;
    vorn::devcli::Adapter adapter;
    // The same 5 as "by" in the guidance events; the workspace below is likewise the start of the
    // Read and Edit paths.
    adapter.Me = 5;
    adapter.Workspace = "/home/me/work";
    vorn::devcli::Lines lines;
    lines.out = &sink;
    lines.width = 100;
    for (const auto& e : events) {
      for (const auto& it : adapter.Adapt(e)) {
        lines.Item(it);
        items++;
      }
    }
    lines.Flush();
    benchmark::DoNotOptimize(sink.bytes);
  }
  // items adds up over all passes, so the rate needs no factor for the iterations, unlike the
  // events below.
  state.counters["items/s"] = benchmark::Counter(static_cast<double>(items), benchmark::Counter::kIsRate);
  state.counters["events/s"] = benchmark::Counter(static_cast<double>(events.size() * state.iterations()),
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AdaptAndPrint)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
