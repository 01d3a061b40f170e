#include "updater/versions.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <memory>
#include <system_error>

#include "util/utf8.h"

namespace kavo::Versions {
namespace {

// The digits of one piece read as a signed 64-bit number; 0 when there are none or the value does
// not fit. Leading zeros are harmless: "007" is 7.
int64_t pieceValue(std::string_view piece) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  int64_t value = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') continue;
    const int digit = c - '0';
    if (value > (kMax - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

// Closes a file descriptor when it goes out of scope; a close error is of no interest to a reader.
struct FdCloser {
  int fd;
  ~FdCloser() { ::close(fd); }
};

struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

std::optional<std::string> fail(std::string* error, std::string text) {
  if (error != nullptr) *error = std::move(text);
  return std::nullopt;
}

std::string errnoText(const char* what, const std::string& path, int err) {
  return std::string(what) + " \"" + path +
         "\": " + std::error_code(err, std::generic_category()).message();
}

}  // namespace

Triple parse(std::string_view text) {
  text = trimUnicodeSpace(text);
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);

  // Multi-byte UTF-8 sequences never contain the bytes "." or "0"-"9", so working on bytes drops
  // every non-ASCII character exactly as a character-level reading would.
  Triple triple{0, 0, 0};
  size_t index = 0;
  size_t start = 0;
  while (index < triple.size()) {
    const size_t dot = text.find('.', start);
    triple[index++] =
        pieceValue(text.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return triple;
}

bool isNewer(const Triple& a, const Triple& b) { return b < a; }

std::optional<std::string> sha256(const std::string& path, std::string* error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(error, errnoText("couldn't open", path, errno));
  FdCloser closer{fd};
  // A hint only: the kernel may then read ahead more aggressively. Failure changes nothing.
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    return fail(error, "couldn't start a SHA-256 digest");
  }

  constexpr size_t kChunk = 1 << 20;
  const auto buffer = std::make_unique_for_overwrite<unsigned char[]>(kChunk);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.get(), kChunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(error, errnoText("couldn't read", path, errno));
    }
    if (n == 0) break;
    if (EVP_DigestUpdate(ctx.get(), buffer.get(), static_cast<size_t>(n)) != 1) {
      return fail(error, "couldn't compute the SHA-256 digest");
    }
  }

  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1 || length != 32) {
    return fail(error, "couldn't compute the SHA-256 digest");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex(64, '0');
  for (size_t i = 0; i < 32; ++i) {
    hex[2 * i] = kHex[digest[i] >> 4];
    hex[2 * i + 1] = kHex[digest[i] & 15];
  }
  return hex;
}

}  // namespace kavo::Versions
