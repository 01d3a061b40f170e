// Measures jsString, and the bootstrap script that carries the same text as its save, on a save of
// the largest size the store accepts against a plain copy of the same bytes, and prints the ratios
// of the medians of interleaved repetitions. Each call of any side makes a fresh output string, as
// the shell's callers do, so all pay for fresh memory. The save is JSON text of the kind a game
// writes: many short strings among numbers, so about one byte in nine is a quotation mark that
// needs an escape in jsString's literal (not in the bootstrap script's), with escaped quotation
// marks, line feeds and non-ASCII names among them.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench_support.h"
#include "bridge/bootstrap_scripts.h"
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
  for (auto _ : state) {
    std::string out = kavo::jsString(text);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_JsString)->Unit(benchmark::kMicrosecond);

// The same save as the bootstrap script carries it: the whole script, with the save's literal in
// its apostrophe-delimited ASCII form.
void BM_BootstrapScript(benchmark::State& state) {
  const std::string& text = saveText();
  for (auto _ : state) {
    std::string out = kavo::bootstrapScript(text, "1.0.0", false);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_BootstrapScript)->Unit(benchmark::kMicrosecond);

void BM_PlainCopy(benchmark::State& state) {
  const std::string& text = saveText();
  for (auto _ : state) {
    std::string out(text);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (!kavo::bench::initialize(argc, argv, 9)) return 1;
  const std::string& text = saveText();
  size_t quotes = 0;
  for (char c : text) quotes += c == '"';
  std::printf("save: %zu bytes, one quotation mark per %.1f bytes\n", text.size(),
              static_cast<double>(text.size()) / static_cast<double>(quotes));
  kavo::bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // Processor time, because both sides run on one thread and the machines that run this are
  // often shared.
  kavo::bench::printRatio("ratio jsString/copy", reporter.times("BM_JsString").cpu,
                          reporter.times("BM_PlainCopy").cpu, "target <= 20");
  kavo::bench::printRatio("ratio bootstrapScript/copy", reporter.times("BM_BootstrapScript").cpu,
                          reporter.times("BM_PlainCopy").cpu, "the save's literal in the script");
  return 0;
}
