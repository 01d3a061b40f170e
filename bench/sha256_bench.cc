// Compares Versions::sha256 with `openssl dgst -sha256` on the same 256 MiB file, both reading from
// a warm page cache, and prints the ratio of the medians of five runs each, the two taking turns.
// The target is a ratio of at most 1.0: hashing an update must cost no more than the system's own
// tool.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "updater/versions.h"
#include "util/system.h"

namespace {

constexpr size_t kFileSize = size_t{256} << 20;
constexpr int kRuns = 5;

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Fills the file with xorshift output: cheap to make, and nothing a file system could compress or
// skip as holes.
bool writeFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::vector<uint64_t> block((size_t{1} << 20) / sizeof(uint64_t));
  uint64_t state = 0x9E3779B97F4A7C15ULL;
  bool ok = true;
  for (size_t written = 0; ok && written < kFileSize; written += block.size() * sizeof(uint64_t)) {
    for (auto& word : block) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      word = state;
    }
    const auto* bytes = reinterpret_cast<const char*>(block.data());
    size_t left = block.size() * sizeof(uint64_t);
    while (ok && left > 0) {
      const ssize_t n = ::write(fd, bytes, left);
      ok = n > 0;
      if (ok) {
        bytes += n;
        left -= static_cast<size_t>(n);
      }
    }
  }
  return ::close(fd) == 0 && ok;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Runs `openssl dgst -sha256` on the file and gives its hex digest, or empty on failure.
std::string opensslDigest(const std::string& path) {
  const std::string command = "openssl dgst -sha256 '" + path + "' 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  char line[512] = {};
  const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
  ::pclose(pipe);
  if (!got) return {};
  std::string text(line);
  const size_t eq = text.rfind("= ");
  if (eq == std::string::npos) return {};
  text = text.substr(eq + 2);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace

int main() {
  const std::string path =
      kavo::sys::joinPath(kavo::sys::tempDir(), "kavo-sha256-bench-" + kavo::sys::newUuid());
  if (!writeFile(path)) {
    std::fprintf(stderr, "could not write %s\n", path.c_str());
    ::unlink(path.c_str());
    return 1;
  }

  // One untimed pass of each brings the file into the page cache and loads the tool's binary.
  std::string error;
  const auto check = kavo::Versions::sha256(path, &error);
  const std::string theirs = opensslDigest(path);
  int status = 0;
  if (!check || theirs.empty() || *check != theirs) {
    std::fprintf(stderr, "digests differ: ours %s, openssl %s %s\n",
                 check ? check->c_str() : "none", theirs.c_str(), error.c_str());
    status = 1;
  }

  std::vector<double> oursRuns;
  std::vector<double> opensslRuns;
  for (int run = 0; status == 0 && run < kRuns; ++run) {
    auto start = Clock::now();
    (void)kavo::Versions::sha256(path);
    oursRuns.push_back(seconds(start));
    start = Clock::now();
    (void)opensslDigest(path);
    opensslRuns.push_back(seconds(start));
  }
  ::unlink(path.c_str());
  if (status != 0) return status;

  const double ours = median(oursRuns);
  const double openssl = median(opensslRuns);
  const double mib = static_cast<double>(kFileSize) / (1 << 20);
  std::printf("Versions::sha256      median of %d: %.3f s (%.0f MiB/s)\n", kRuns, ours, mib / ours);
  std::printf("openssl dgst -sha256  median of %d: %.3f s (%.0f MiB/s)\n", kRuns, openssl,
              mib / openssl);
  std::printf("ratio sha256/openssl = %.3f (target <= 1.0)\n", ours / openssl);
  return 0;
}
