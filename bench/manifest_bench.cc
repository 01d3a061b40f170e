// Compares verifying a signed application folder (Manifest::verify: signature, walk, every file's
// size, mode and SHA-256) with `sha256sum` over the same files, the floor any verifier must pay.
// The folder holds 200 MiB in 2,000 files across 20 folders, read from a warm page cache. Runs are
// interleaved and the medians compared; the target is a ratio of at most 1.3.
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "updater/manifest.h"
#include "updater/process.h"
#include "util/system.h"

namespace {

constexpr int kFolders = 20;
constexpr int kFilesPerFolder = 100;
// Integer division drops a fraction: 209,715,200 / 2,000 gives 104,857 bytes per file, so the
// folder holds 1,200 bytes less than 200 MiB, which still prints as 200.
constexpr size_t kFileSize = (size_t{200} << 20) / (kFolders * kFilesPerFolder);
constexpr int kRuns = 7;

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Takes its own copy, so sorting leaves the caller's run order alone. The list must not be empty.
// With 7 runs the result is v[3], the fourth smallest; an even count would give the upper of the
// two middle values.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Xorshift content: nothing a file system could compress or skip.
bool writeFile(const std::string& path, uint64_t seed) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // The extra word covers the remainder of the division: 104,857 / 8 is 13,107 words with one byte
  // left over, so 13,108 words are filled and the write stops at kFileSize.
  std::vector<uint64_t> words(kFileSize / sizeof(uint64_t) + 1);
  // Xorshift never leaves a zero state, so the + 1 gives even seed 0 a usable start.
  uint64_t state = seed * 0x9E3779B97F4A7C15ULL + 1;
  for (auto& w : words) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    w = state;
  }
  // A short write counts as failure, since every file must have the full size.
  const bool ok = ::write(fd, words.data(), kFileSize) == static_cast<ssize_t>(kFileSize);
  // The close comes first in the condition so that the descriptor is released even when the write
  // failed.
  return ::close(fd) == 0 && ok;
}

std::string base64(const unsigned char* data, size_t n) {
  // EVP_EncodeBlock also writes a terminating NUL, hence the + 1. A 32-byte key needs 4 * 11 + 1 =
  // 45 bytes, and the resize below leaves the 44 characters.
  std::string out(4 * ((n + 2) / 3) + 1, '\0');
  const int len =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(n));
  out.resize(static_cast<size_t>(len));
  return out;
}

// Signs the folder's manifest with a fresh key; gives the public key, or empty on failure.
std::string signFolder(const std::string& app) {
  // Described before the signature's folder is created below, so that folder is not yet there.
  const auto manifest = kavo::Manifest::describe(app);
  if (!manifest) return {};
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  if (key == nullptr) return {};
  unsigned char sig[64];
  size_t sigLen = sizeof sig;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Ed25519 hashes the message itself, so no digest is named and the whole manifest is signed in
  // one call. sigLen goes in as the buffer's capacity and comes out as the signature's length.
  const bool ok =
      EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
      EVP_DigestSign(ctx, sig, &sigLen, reinterpret_cast<const unsigned char*>(manifest->data()),
                     manifest->size()) == 1;
  EVP_MD_CTX_free(ctx);
  unsigned char raw[32];
  size_t rawLen = sizeof raw;
  const bool gotKey = EVP_PKEY_get_raw_public_key(key, raw, &rawLen) == 1;
  EVP_PKEY_free(key);
  // Checked only after the context and key are freed, so a failed signing releases them too.
  if (!ok || !gotKey) return {};
  const std::string folder = app + "/" + kavo::Manifest::kFolder;
  ::mkdir(folder.c_str(), 0755);
  FILE* m = std::fopen((folder + "/" + kavo::Manifest::kManifestFile).c_str(), "wb");
  FILE* s = std::fopen((folder + "/" + kavo::Manifest::kSignatureFile).c_str(), "wb");
  if (m == nullptr || s == nullptr) return {};
  std::fwrite(manifest->data(), 1, manifest->size(), m);
  std::fwrite(sig, 1, sigLen, s);
  std::fclose(m);
  std::fclose(s);
  return base64(raw, rawLen);
}

}  // namespace

int main() {
  const std::string root =
      kavo::sys::joinPath(kavo::sys::tempDir(), "kavo-manifest-bench-" + kavo::sys::newUuid());
  const std::string app = root + "/Kavo Dash.app";
  // Only the data files are listed, so sha256sum does not read the manifest or its signature.
  std::vector<std::string> files;
  bool ok = ::mkdir(root.c_str(), 0700) == 0 && ::mkdir(app.c_str(), 0755) == 0;
  for (int d = 0; ok && d < kFolders; ++d) {
    const std::string folder = app + "/folder" + std::to_string(d);
    ok = ::mkdir(folder.c_str(), 0755) == 0;
    for (int f = 0; ok && f < kFilesPerFolder; ++f) {
      files.push_back(folder + "/file" + std::to_string(f) + ".bin");
      // The path is already in the list, so seeds run from 1 to 2,000 and differ for each file.
      ok = writeFile(files.back(), files.size());
    }
  }
  const std::string publicKey = ok ? signFolder(app) : "";
  int status = 0;
  if (publicKey.empty()) {
    std::fprintf(stderr, "could not make the signed folder in %s\n", root.c_str());
    status = 1;
  }

  // One untimed pass of each warms the page cache and checks that both work.
  if (status == 0) {
    if (const auto problem = kavo::Manifest::verify(app, publicKey)) {
      std::fprintf(stderr, "verification failed: %s\n", problem->detail.c_str());
      status = 1;
    } else if (kavo::Process::run("/usr/bin/sha256sum", files).status != 0) {
      std::fprintf(stderr, "sha256sum failed\n");
      status = 1;
    }
  }

  std::vector<double> ours;
  std::vector<double> floor;
  // A failed setup or warm-up skips the timed runs but still reaches the removal of the folder.
  for (int run = 0; status == 0 && run < kRuns; ++run) {
    auto start = Clock::now();
    (void)kavo::Manifest::verify(app, publicKey);
    ours.push_back(seconds(start));
    start = Clock::now();
    (void)kavo::Process::run("/usr/bin/sha256sum", files);
    floor.push_back(seconds(start));
  }
  (void)kavo::Process::run("/bin/rm", {"-rf", root});
  if (status != 0) return status;

  const double mib = static_cast<double>(kFileSize * files.size()) / (1 << 20);
  const double a = median(ours);
  const double b = median(floor);
  std::printf("%zu files, %.0f MiB, median of %d interleaved runs\n", files.size(), mib, kRuns);
  std::printf("Manifest::verify  %.3f s (%.0f MiB/s)\n", a, mib / a);
  std::printf("sha256sum         %.3f s (%.0f MiB/s)\n", b, mib / b);
  // The target is only printed; a higher ratio does not change the exit status.
  std::printf("ratio verify/sha256sum = %.3f (target <= 1.3)\n", a / b);
  return 0;
}
