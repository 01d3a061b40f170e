// How fast a save is judged and stored, against baselines measured in the same run:
// - BM_Validate (our strict validator) against BM_SimdjsonDom (simdjson's DOM parser, reused) on
//   the same structure-heavy save of about 5 MiB; the validator should reach at least half of
//   simdjson's speed.
// - BM_SaveWrite (SaveStore::write over an existing save: validation, durable backup, durable
//   replace) against BM_DurableFloor (the same bytes written durably twice with bare system
//   calls); the store should cost at most 1.5 times the floor.
// - BM_ScriptRebuild (reading the save back and building the bootstrap script, which the next
//   page load after a save costs) against BM_ReadFile (reading the file alone), for information.
// The ratios are printed after the table.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <simdjson.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "bridge/bootstrap_scripts.h"
#include "save/save_store.h"
#include "util/json.h"
#include "util/system.h"

namespace {

// A save as an idle game writes it: many small objects and arrays, short keys and strings,
// integers, fractions and large numbers in exponent form, a little non-ASCII text.
std::string makeSave(size_t targetBytes) {
  std::mt19937_64 rng(20260101);
  auto num = [&](uint64_t mod) { return std::to_string(rng() % mod); };
  auto fraction = [&] { return std::to_string(static_cast<double>(rng() % 1000000) / 997.0); };
  static const char* const kKinds[] = {"mine", "farm", "forge", "tower", "mill", "port", "lab"};
  static const char* const kNames[] = {"Kavo", "Zoë", "Řeka", "Mirë", "Ana", "Li Wei"};

  std::string out;
  out.reserve(targetBytes + 4096);
  out += R"({"version":7,"savedAt":1734300000123,"player":{"name":"Kavo",)"
         R"("gold":1.8446744073709552e+19,"gems":4521,"prestige":12,)"
         R"("settings":{"sound":true,"music":false,"lang":"en"}},"buildings":[)";
  for (size_t i = 0; out.size() < targetBytes - 300; ++i) {
    if (i > 0) out += ',';
    out += R"({"id":)" + std::to_string(i) + R"(,"kind":")" + kKinds[rng() % 7] + R"(","level":)" +
           num(200) + R"(,"count":)" + num(100000) + R"(,"upgrades":[)" + num(2) + "," + num(2) +
           "," + num(2) + "," + num(2) + R"(],"unlocked":)" + (rng() % 2 ? "true" : "false") +
           R"(,"progress":)" + fraction() + R"(,"boost":null,"owner":")" + kNames[rng() % 6] +
           R"(","rate":)" + num(9) + "." + num(1000) + "e+" + num(40) + "}";
  }
  out += R"(],"log":["started","bought mine"]})";
  return out;
}

constexpr size_t kSaveBytes = 5'100'000;

const std::string& save() {
  static const std::string text = [] {
    std::string s = makeSave(kSaveBytes);
    if (!kavo::json::isObjectOrArray(s) || s.size() > kavo::SaveStore::kLimit) std::abort();
    return s;
  }();
  return text;
}

std::string makeScratchFolder() {
  std::string pattern = kavo::sys::joinPath(kavo::sys::tempDir(), "kavo-save-bench-XXXXXX");
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

void BM_Validate(benchmark::State& state) {
  const std::string& text = save();
  for (auto _ : state) {
    benchmark::DoNotOptimize(kavo::json::isObjectOrArray(text));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Validate)->Unit(benchmark::kMillisecond);

void BM_SimdjsonDom(benchmark::State& state) {
  const simdjson::padded_string padded(save());
  simdjson::dom::parser parser;
  if (parser.parse(padded).error()) {  // also sizes the parser's buffers before timing
    state.SkipWithError("simdjson refused the save");
    return;
  }
  for (auto _ : state) {
    auto doc = parser.parse(padded);
    benchmark::DoNotOptimize(doc.error());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * padded.size()));
}
BENCHMARK(BM_SimdjsonDom)->Unit(benchmark::kMillisecond);

void BM_SaveWrite(benchmark::State& state) {
  const std::string& text = save();
  const std::string dir = makeScratchFolder();
  const kavo::SaveStore store(dir);
  if (store.write(text)) {  // an existing save, so every timed write also makes a backup
    state.SkipWithError("first write failed");
    return;
  }
  for (auto _ : state) {
    if (auto error = store.write(text)) state.SkipWithError(error->description().c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SaveWrite)->Unit(benchmark::kMillisecond);

// One durable replace with bare system calls: write a temporary file, fsync, rename, fsync the
// folder.
bool durableReplace(int dirFd, const std::string& dir, const char* name, const std::string& bytes) {
  const std::string temp = dir + "/." + name + ".tmp";
  const std::string target = dir + "/" + name;
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  const bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
                  ::fsync(fd) == 0;
  ::close(fd);
  return ok && ::rename(temp.c_str(), target.c_str()) == 0 && ::fsync(dirFd) == 0;
}

void BM_DurableFloor(benchmark::State& state) {
  const std::string& text = save();
  const std::string dir = makeScratchFolder();
  const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!durableReplace(dirFd, dir, "save.json.bak", text) ||
      !durableReplace(dirFd, dir, "save.json", text)) {
    state.SkipWithError("durable write failed");
  }
  for (auto _ : state) {
    if (!durableReplace(dirFd, dir, "save.json.bak", text) ||
        !durableReplace(dirFd, dir, "save.json", text)) {
      state.SkipWithError("durable write failed");
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  ::close(dirFd);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_DurableFloor)->Unit(benchmark::kMillisecond);

// What the next page load costs the shell after a save: reading the save back (with its
// validation) and building the bootstrap script around it, against reading the same file alone.
void BM_ScriptRebuild(benchmark::State& state) {
  const std::string dir = makeScratchFolder();
  const kavo::SaveStore store(dir);
  if (store.write(save())) {
    state.SkipWithError("write failed");
    return;
  }
  for (auto _ : state) {
    const std::optional<std::string> text = store.read();
    if (!text) state.SkipWithError("read failed");
    std::string script = kavo::bootstrapScript(*text, "1.0.0", false);
    benchmark::DoNotOptimize(script.data());
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ScriptRebuild)->Unit(benchmark::kMillisecond);

void BM_ReadFile(benchmark::State& state) {
  const std::string dir = makeScratchFolder();
  const kavo::SaveStore store(dir);
  if (store.write(save())) {
    state.SkipWithError("write failed");
    return;
  }
  const std::string path = dir + "/save.json";
  for (auto _ : state) {
    auto bytes = kavo::FileSystem::real().readFile(path, kavo::SaveStore::kLimit);
    benchmark::DoNotOptimize(bytes);
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ReadFile)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!kavo::bench::initialize(argc, argv, 9)) return 1;
  // Built before any timing, and walked once so that first-touch page faults stay out of it.
  benchmark::DoNotOptimize(kavo::json::isObjectOrArray(save()));
  kavo::bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // validate/simdjson compares speeds (the inverse of times) in processor time, which other load
  // on the machine disturbs least; write/floor compares wall-clock times, since waiting for the
  // disk is most of what a durable write costs.
  kavo::bench::printRatio("ratio validate/simdjson", reporter.times("BM_SimdjsonDom").cpu,
                          reporter.times("BM_Validate").cpu, "target >= 0.5");
  kavo::bench::printRatio("ratio write/floor", reporter.times("BM_SaveWrite").real,
                          reporter.times("BM_DurableFloor").real, "target <= 1.5");
  kavo::bench::printRatio("ratio script rebuild/read", reporter.times("BM_ScriptRebuild").cpu,
                          reporter.times("BM_ReadFile").cpu, "no target: the cost of a load");
  return 0;
}
