// How the game scheme handler's cost compares with reading the same bytes directly. For every
// request the handler resolves the URL and opens the file, and the body is then read from the open
// file at the slice's offset through the reader the stream handed to WebKit uses, in WebKit's
// 8 KiB pieces. Ratios compare medians of repetitions run in random order. A range request
// on a huge file must cost at most twice a plain pread of the same bytes, and a whole file read in
// WebKit's 8 KiB pieces must stream at least half as fast as `cat` reads it.
//
// Two files are made in the temporary folder and removed at the end: a sparse 1 GiB file with real
// data only in the region the range benchmarks read, and a 64 MiB file full of data. Both are read
// once before timing so that every benchmark runs against a warm page cache.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "content/game_scheme_handler.h"
#include "content/slice_reader.h"
#include "util/system.h"

namespace {

constexpr int64_t kMiB = 1024 * 1024;
constexpr int64_t kHugeSize = 1024 * kMiB;
constexpr int64_t kRangeOffset = 512 * kMiB + 12345;  // not page-aligned, as a player's seek is
constexpr int64_t kRangeSize = kMiB;
constexpr int64_t kWholeSize = 64 * kMiB;
constexpr size_t kCatChunk = 128 * 1024;
constexpr size_t kEngineChunk = 8 * 1024;  // what WebKit asks the body stream for at a time

struct Fixture {
  std::string base;
  std::string game;
  std::string hugePath;
  std::string wholePath;
  std::string rangeHeader;
};

Fixture* gFixture = nullptr;

bool writeAll(int fd, const char* data, size_t size, off_t offset) {
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, data, size, offset);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
    offset += n;
  }
  return true;
}

std::vector<char> randomBytes(size_t size) {
  std::vector<char> bytes(size);
  std::mt19937_64 rng(42);
  for (size_t i = 0; i + 8 <= size; i += 8) {
    const uint64_t v = rng();
    std::memcpy(bytes.data() + i, &v, 8);
  }
  return bytes;
}

// Reads [offset, offset + size) once so the timed runs find it in the page cache.
void warm(const std::string& path, int64_t offset, int64_t size) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  std::vector<char> buf(static_cast<size_t>(kMiB));
  for (int64_t at = offset; at < offset + size; at += kMiB) {
    if (::pread(fd, buf.data(), buf.size(), at) <= 0) break;
  }
  ::close(fd);
}

std::optional<Fixture> makeFixture() {
  Fixture f;
  std::string pattern = kavo::sys::joinPath(kavo::sys::tempDir(), "kavo-scheme-bench-XXXXXX");
  if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
  f.base = pattern;
  f.game = f.base + "/game";
  std::filesystem::create_directory(f.game);
  f.hugePath = f.game + "/huge.bin";
  f.wholePath = f.game + "/whole.bin";
  f.rangeHeader =
      "bytes=" + std::to_string(kRangeOffset) + "-" + std::to_string(kRangeOffset + kRangeSize - 1);

  // The huge file is sparse apart from the data around the range that is read.
  const std::vector<char> data = randomBytes(static_cast<size_t>(2 * kMiB));
  int fd = ::open(f.hugePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || ::ftruncate(fd, kHugeSize) != 0 ||
      !writeAll(fd, data.data(), data.size(), kRangeOffset - kRangeOffset % kMiB)) {
    if (fd >= 0) ::close(fd);
    return std::nullopt;
  }
  ::close(fd);

  fd = ::open(f.wholePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::nullopt;
  for (int64_t at = 0; at < kWholeSize; at += 2 * kMiB) {
    if (!writeAll(fd, data.data(), data.size(), at)) {
      ::close(fd);
      return std::nullopt;
    }
  }
  ::close(fd);

  warm(f.hugePath, kRangeOffset - kRangeOffset % kMiB, 2 * kMiB);
  warm(f.wholePath, 0, kWholeSize);
  return f;
}

// Reads the response's body to its end in pieces of `chunk` bytes into `buf`, through the same
// reader the body stream hands WebKit its pieces from; the count read.
int64_t readBodyInto(const kavo::SchemeResponse& response, std::vector<char>& buf, size_t chunk) {
  kavo::SliceReader reader(response.file, response.offset, response.length);
  int64_t done = 0;
  for (;;) {
    const ssize_t n = reader.read(buf.data(), std::min(chunk, buf.size()));
    if (n <= 0) break;
    done += n;
    benchmark::DoNotOptimize(buf.data());
    benchmark::ClobberMemory();
  }
  return done;
}

void BM_Range1MiB(benchmark::State& state) {
  const kavo::GameSchemeHandler handler(gFixture->game);
  std::vector<char> buf(static_cast<size_t>(kRangeSize));
  for (auto _ : state) {
    auto response = handler.respond("kavo://game/huge.bin", gFixture->rangeHeader.c_str());
    if (!response || response->status != 206 || response->length != kRangeSize) {
      state.SkipWithError("range request not answered with 206");
      break;
    }
    // The engine reads the whole body, in its own 8 KiB pieces, so the benchmark does too.
    if (readBodyInto(*response, buf, kEngineChunk) != kRangeSize) {
      state.SkipWithError("short range body");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * kRangeSize);
}

void BM_Pread1MiB(benchmark::State& state) {
  const int fd = ::open(gFixture->hugePath.c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<char> buf(static_cast<size_t>(kRangeSize));
  for (auto _ : state) {
    if (::pread(fd, buf.data(), buf.size(), kRangeOffset) != kRangeSize) {
      state.SkipWithError("pread failed");
      break;
    }
    benchmark::DoNotOptimize(buf.data());
    benchmark::ClobberMemory();
  }
  ::close(fd);
  state.SetBytesProcessed(state.iterations() * kRangeSize);
}

void BM_Whole64MiB(benchmark::State& state) {
  const kavo::GameSchemeHandler handler(gFixture->game);
  std::vector<char> buf(kEngineChunk);
  for (auto _ : state) {
    auto response = handler.respond("kavo://game/whole.bin", nullptr);
    if (!response || response->status != 200 || response->length != kWholeSize) {
      state.SkipWithError("whole-file request not answered with 200");
      break;
    }
    if (readBodyInto(*response, buf, kEngineChunk) != kWholeSize) {
      state.SkipWithError("short whole-file body");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * kWholeSize);
}

void BM_CatRead64MiB(benchmark::State& state) {
  std::vector<char> buf(kCatChunk);
  for (auto _ : state) {
    const int fd = ::open(gFixture->wholePath.c_str(), O_RDONLY | O_CLOEXEC);
    int64_t total = 0;
    ssize_t n;
    while ((n = ::read(fd, buf.data(), buf.size())) > 0) {
      total += n;
      benchmark::DoNotOptimize(buf.data());
      benchmark::ClobberMemory();
    }
    ::close(fd);
    if (total != kWholeSize) {
      state.SkipWithError("short read");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * kWholeSize);
}

BENCHMARK(BM_Range1MiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Pread1MiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Whole64MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CatRead64MiB)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!kavo::bench::initialize(argc, argv, 9)) return 1;

  std::optional<Fixture> fixture = makeFixture();
  if (!fixture) {
    std::fprintf(stderr, "cannot create the benchmark files under %s\n",
                 kavo::sys::tempDir().c_str());
    return 1;
  }
  gFixture = &*fixture;

  kavo::bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const auto range = reporter.times("BM_Range1MiB");
  const auto pread = reporter.times("BM_Pread1MiB");
  const auto whole = reporter.times("BM_Whole64MiB");
  const auto cat = reporter.times("BM_CatRead64MiB");
  // Both sides of each ratio read the same number of bytes, so a throughput ratio is the inverse
  // of the time ratio. The CPU-time figures are printed too because on a busy machine the wall
  // clock mostly measures waiting for a core.
  kavo::bench::printRatio("ratio range/pread", range.real, pread.real, "target <= 2");
  kavo::bench::printRatio("  by CPU time", range.cpu, pread.cpu, "target <= 2");
  kavo::bench::printRatio("ratio whole/cat throughput", cat.real, whole.real, "target >= 0.5");
  kavo::bench::printRatio("  by CPU time", cat.cpu, whole.cpu, "target >= 0.5");

  std::error_code ignored;
  std::filesystem::remove_all(fixture->base, ignored);
  return 0;
}
