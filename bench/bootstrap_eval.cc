// Runs the shell's bootstrap script with a 5 MiB save in JavaScriptCore, the engine that runs it at
// every page load, against the same script with the save written as jsString's literal (quotation
// marks around it, \" for each quotation mark, \u00xx beyond ASCII), and prints the ratio of the
// medians of interleaved repetitions. The page receives the same string either way; what differs
// is the work of the engine's lexer, which reads the shell's literal on its 8-bit fast path. The
// save is the demo game's kind: its own fields, a player name with a letter beyond ASCII, and a
// long history of short records.
//
// Each evaluation runs in a fresh engine (a new virtual machine), as a new web process would; only
// the evaluation is timed.

#include <benchmark/benchmark.h>
#include <jsc/jsc.h>

#include <chrono>
#include <optional>
#include <string>

#include "bench_support.h"
#include "bridge/bootstrap_scripts.h"
#include "bridge/js_string.h"

namespace {

constexpr size_t kSaveBytes = 5 * 1024 * 1024 - 64;

const std::string& demoSave() {
  static const std::string text = [] {
    std::string s =
        "{\"name\":\"Zo\xC3\xAB\",\"level\":3,\"unlocked\":4,\"gems\":1234,\"best\":56789,"
        "\"runs\":321,\"settings\":{\"sound\":true,\"music\":false,\"shake\":true},\"history\":[";
    for (long i = 0; s.size() < kSaveBytes - 100; ++i) {
      if (i > 0) s += ',';
      s += "{\"run\":" + std::to_string(i) + ",\"score\":" + std::to_string(i * 37 % 100000) +
           ",\"district\":" + std::to_string(i % 7) + ",\"ok\":true}";
    }
    s += "]}";
    return s;
  }();
  return text;
}

// The page side the script expects, without a browser around it.
constexpr const char* kPageStandIn =
    "var window = { addEventListener: function () {}, webkit: { messageHandlers: { kavo: {"
    " postMessage: function () {} } } } };"
    "var document = { addEventListener: function () {} };";

void evaluate(benchmark::State& state, const std::string& script) {
  for (auto _ : state) {
    JSCContext* context = jsc_context_new();
    g_object_unref(jsc_context_evaluate(context, kPageStandIn, -1));
    const auto start = std::chrono::steady_clock::now();
    JSCValue* result = jsc_context_evaluate(context, script.data(), script.size());
    const auto end = std::chrono::steady_clock::now();
    if (jsc_context_get_exception(context) != nullptr) state.SkipWithError("the script failed");
    g_object_unref(result);
    g_object_unref(context);
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
}

void BM_ShellScript(benchmark::State& state) {
  static const std::string script = kavo::bootstrapScript(demoSave(), "1.0.0", false);
  evaluate(state, script);
}
BENCHMARK(BM_ShellScript)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

void BM_JsStringLiteral(benchmark::State& state) {
  static const std::string script = [] {
    // The same script with the save's literal replaced by jsString's form, made ASCII as the
    // shell's is (so both are 8-bit strings in the engine).
    const std::string ours = kavo::bootstrapScript(std::nullopt, "1.0.0", false);
    std::string literal = kavo::jsString(demoSave());
    const std::string nonAscii = "\xC3\xAB";
    literal.replace(literal.find(nonAscii), nonAscii.size(), "\\u00eb");
    std::string withSave = ours;
    withSave.replace(withSave.find("var raw = null;"), 15, "var raw = " + literal + ";");
    return withSave;
  }();
  evaluate(state, script);
}
BENCHMARK(BM_JsStringLiteral)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  if (!kavo::bench::initialize(argc, argv, 9)) return 1;
  kavo::bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  kavo::bench::printRatio("ratio shell script/jsString literal",
                          reporter.times("BM_ShellScript").real,
                          reporter.times("BM_JsStringLiteral").real,
                          "the page load's cost of the save literal; below 1 is faster");
  return 0;
}
