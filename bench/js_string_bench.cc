// Measures jsString on a save of the largest size the store accepts against a plain copy of the
// same bytes, and prints the ratio. The save is JSON text of the kind a game writes: many short
// strings among numbers, so about one byte in nine is a quotation mark that needs an escape, with
// escaped quotation marks, line feeds and non-ASCII names among them.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bridge/js_string.h"

namespace {

constexpr size_t kSaveBytes = 5 * 1024 * 1024;

const std::string& saveText() {
  static const std::string text = [] {
    static const char* const kNames[] = {
        "Iron Sword of the Northern Watch",
        "K\xC3\xA4sebrot from the mill",
        "Potion of \\\"Haste\\\" (half full)",
        "Map fragment: eastern marshes",
        "\xE6\x97\xA5\xE6\x9C\xAC\xE5\x88\x80 of the wandering smith",
        "Rope, fifty feet",
        "Lantern with a cracked pane",
        "Ancient coin bearing a crowned owl"};
    static const char* const kTags[] = {"melee", "food", "magic", "quest", "rare", "tool"};
    std::string s =
        "{\"version\":3,\"player\":{\"name\":\"Ada\",\"level\":42,\"x\":10.5,\"y\":-3},"
        "\"inventory\":[";
    unsigned seed = 12345;
    for (int i = 0; s.size() < kSaveBytes - 200; ++i) {
      seed = seed * 1103515245u + 12345u;
      if (i > 0) s += ',';
      s += "{\"id\":\"it_" + std::to_string(i) + "\",\"name\":\"" + kNames[seed % 8] +
           "\",\"tags\":[\"" + kTags[(seed >> 8) % 6] + "\",\"" + kTags[(seed >> 12) % 6] +
           "\"],\"quantity\":" + std::to_string((seed >> 16) % 99) +
           ",\"durability\":" + std::to_string((seed >> 4) % 1000) + ".25,\"position\":[" +
           std::to_string((seed >> 3) % 4096) + ".5,-" + std::to_string((seed >> 7) % 4096) +
           ".75,0],\"stats\":[" + std::to_string((seed >> 2) % 500) + "," +
           std::to_string((seed >> 5) % 80) + "," + std::to_string((seed >> 9) % 1200) + "," +
           std::to_string((seed >> 13) % 9) + "],\"seen\":true";
      if ((seed >> 20) % 4 == 0) {
        s += ",\"note\":\"Found at dusk near the old well; the keeper says it was lost in the "
             "flood.\\nKeep it dry.\"";
      }
      s += '}';
    }
    s += "]}";
    return s;
  }();
  return text;
}

void BM_JsString(benchmark::State& state) {
  const std::string& text = saveText();
  std::string out;
  for (auto _ : state) {
    out.clear();
    kavo::appendJsString(out, text);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_JsString)->Unit(benchmark::kMicrosecond);

void BM_PlainCopy(benchmark::State& state) {
  const std::string& text = saveText();
  std::vector<char> out(text.size());
  for (auto _ : state) {
    std::memcpy(out.data(), text.data(), text.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMicrosecond);

// Shows the usual table and keeps each benchmark's processor time per iteration for the ratio.
// Processor time rather than wall time, because the machines that run this are often shared and
// both benchmarks run on one thread.
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
        times[run.run_name.function_name] = run.GetAdjustedCPUTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const std::string& text = saveText();
  size_t quotes = 0;
  for (char c : text) quotes += c == '"';
  std::printf("save: %zu bytes, one quotation mark per %.1f bytes\n", text.size(),
              static_cast<double>(text.size()) / static_cast<double>(quotes));
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const auto escape = reporter.times.find("BM_JsString");
  const auto copy = reporter.times.find("BM_PlainCopy");
  if (escape != reporter.times.end() && copy != reporter.times.end() && copy->second > 0) {
    std::printf("ratio jsString/copy = %.2f (target <= 20)\n", escape->second / copy->second);
  }
  return 0;
}
