// What picking a plain save's text out of a posted value costs per message, as the shell does it
// (the helper save/plain_save.js compiled once and kept in the script context, gtk/posted_save.h)
// against the same helper evaluated afresh for each message, and prints the ratio of the medians
// of interleaved repetitions. The posted value is a save of about 4 KiB, as an idle game sends one
// every few seconds, in one script context as WebKit delivers them.
#include <benchmark/benchmark.h>
#include <jsc/jsc.h>

#include <memory>
#include <string>

#include "bench_support.h"
#include "embedded/save/plain_save_js.h"
#include "gtk/gobject_ptr.h"
#include "gtk/posted_save.h"

namespace {

using kavo::GObjectPtr;

struct Posted {
  GObjectPtr<JSCContext> context = GObjectPtr<JSCContext>::adopt(jsc_context_new());
  GObjectPtr<JSCValue> body;

  Posted() {
    std::string script = "({cmd: 'save', v: 7, json: JSON.stringify({history: [";
    for (int i = 0; i < 120; ++i) {
      script += (i > 0 ? "," : "") + std::string("{run: ") + std::to_string(i) +
                ", score: " + std::to_string(i * 37) + "}";
    }
    script += "]})})";
    body = GObjectPtr<JSCValue>::adopt(jsc_context_evaluate(context.get(), script.c_str(), -1));
  }
};

void BM_HelperKept(benchmark::State& state) {
  Posted posted;
  for (auto _ : state) {
    std::shared_ptr<kavo::SaveText> text = kavo::plainSaveText(posted.body.get());
    if (!text) state.SkipWithError("no save text");
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_HelperKept)->Unit(benchmark::kMicrosecond);

void BM_HelperCompiledEachTime(benchmark::State& state) {
  Posted posted;
  const std::string source(kavo::embedded::kPlainSaveJs);
  for (auto _ : state) {
    GObjectPtr<JSCValue> helper =
        GObjectPtr<JSCValue>::adopt(jsc_context_evaluate(posted.context.get(), source.c_str(), -1));
    GObjectPtr<JSCValue> json = GObjectPtr<JSCValue>::adopt(
        jsc_value_function_call(helper.get(), JSC_TYPE_VALUE, posted.body.get(), G_TYPE_NONE));
    if (!json || !jsc_value_is_string(json.get())) state.SkipWithError("no save text");
    benchmark::DoNotOptimize(json);
  }
}
BENCHMARK(BM_HelperCompiledEachTime)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return kavo::bench::runAndPrintRatio(
      argc, argv, 9, "ratio helper kept/compiled for each message", "BM_HelperKept",
      "BM_HelperCompiledEachTime", "a message's cost of picking out the save; below 1 is faster");
}
