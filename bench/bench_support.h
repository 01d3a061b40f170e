// What the benchmark programs share, so that every ratio they print is taken the same way: each
// benchmark runs several repetitions, the repetitions of all benchmarks run in random order (a
// burst of other load on a shared machine then falls on both sides of a ratio alike), and a ratio
// compares the medians of the repetitions, never the best of them.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace kavo::bench {

// Prints the table as usual and keeps each benchmark's median times per iteration.
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  struct Times {
    double real = 0;
    double cpu = 0;
  };

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        medians_[run.run_name.function_name] = {run.GetAdjustedRealTime(),
                                                run.GetAdjustedCPUTime()};
      } else if (run.run_type == Run::RT_Iteration) {
        singles_[run.run_name.function_name] = {run.GetAdjustedRealTime(),
                                                run.GetAdjustedCPUTime()};
      }
    }
  }

  // The median over the repetitions (the only run's times when there was one); zero when the
  // benchmark did not run or failed.
  Times times(const std::string& name) const {
    if (auto it = medians_.find(name); it != medians_.end()) return it->second;
    if (auto it = singles_.find(name); it != singles_.end()) return it->second;
    return {};
  }

 private:
  std::map<std::string, Times> medians_;
  std::map<std::string, Times> singles_;
};

// Initialises Google Benchmark with `repetitions` repetitions per benchmark in random order;
// flags given on the command line come later and win. False when a flag was not understood.
inline bool initialize(int argc, char** argv, int repetitions) {
  static std::string repeat = "--benchmark_repetitions=" + std::to_string(repetitions);
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  static std::vector<char*> args;
  args.assign(argv, argv + argc);
  args.insert(args.begin() + 1, {interleave, repeat.data()});
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  return !benchmark::ReportUnrecognizedArguments(count, args.data());
}

// Prints "label = numerator/denominator (target)", or n/a when either side is missing.
inline void printRatio(const char* label, double numerator, double denominator,
                       const char* target) {
  if (numerator <= 0 || denominator <= 0) {
    std::printf("%s = n/a (%s)\n", label, target);
    return;
  }
  std::printf("%s = %.2f (%s)\n", label, numerator / denominator, target);
}

// The whole main() of a benchmark program that prints one ratio: runs the benchmarks with
// `repetitions` interleaved repetitions (see initialize), then prints the ratio of the median real
// times of `numerator` and `denominator` (see printRatio). Gives main()'s exit status.
inline int runAndPrintRatio(int argc, char** argv, int repetitions, const char* label,
                            const char* numerator, const char* denominator, const char* target) {
  if (!initialize(argc, argv, repetitions)) return 1;
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  printRatio(label, reporter.times(numerator).real, reporter.times(denominator).real, target);
  return 0;
}

}  // namespace kavo::bench
