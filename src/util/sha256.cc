/*
 * Hashes an open descriptor chunk by chunk with OpenSSL and writes the result as text. sha256File
 * opens the path, runs a temporary FileDigest over it and turns either kind of failure, a read
 * that failed or a digest that could not be computed, into a message. digest() does not close the
 * descriptor; its caller does.
 */
#include "util/sha256.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "util/unique_fd.h"

namespace kavo {
namespace {

constexpr size_t kChunk = 1 << 20;

std::string errnoText(const char* what, const std::string& path, int err) {
  return std::string(what) + " \"" + path +
         "\": " + std::error_code(err, std::generic_category()).message();
}

}  // namespace

FileDigest::FileDigest()
    : ctx_(EVP_MD_CTX_new()), buffer_(std::make_unique_for_overwrite<unsigned char[]>(kChunk)) {}

bool FileDigest::digest(int fd, std::string* hex, int* readError) {
  *readError = 0;
  // A hint only: the kernel may then read ahead more aggressively. Failure changes nothing.
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  // Each call starts the context afresh, so an object can go on to the next file even after a
  // failure halfway. A context that could not be allocated in the constructor ends here too, with
  // *readError still 0.
  if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1) return false;
  for (;;) {
    const ssize_t n = ::read(fd, buffer_.get(), kChunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      *readError = errno;
      return false;
    }
    if (n == 0) break;
    if (EVP_DigestUpdate(ctx_.get(), buffer_.get(), static_cast<size_t>(n)) != 1) return false;
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // The loop below relies on exactly 32 bytes giving 64 digits; *hex is not touched before this
  // point.
  if (EVP_DigestFinal_ex(ctx_.get(), md, &length) != 1 || length != 32) return false;
  static constexpr char kHex[] = "0123456789abcdef";
  hex->resize(64);
  for (size_t i = 0; i < 32; ++i) {
    (*hex)[2 * i] = kHex[md[i] >> 4];
    (*hex)[2 * i + 1] = kHex[md[i] & 15];
  }
  return true;
}

std::optional<std::string> sha256File(const std::string& path, std::string* error) {
  const auto fail = [error](std::string text) -> std::optional<std::string> {
    if (error != nullptr) *error = std::move(text);
    return std::nullopt;
  };
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return fail(errnoText("couldn't open", path, errno));
  std::string hex;
  int readError = 0;
  if (!FileDigest().digest(file.get(), &hex, &readError)) {
    return fail(readError != 0 ? errnoText("couldn't read", path, readError)
                               : std::string("couldn't compute the SHA-256 digest"));
  }
  return hex;
}

}  // namespace kavo
