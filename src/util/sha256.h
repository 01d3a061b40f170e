// The SHA-256 of a file, in one place for the whole program: the update's download check, the
// signed manifest's per-file digests and the release tool all read files through it. Files are
// read sequentially in 1 MiB chunks into one buffer, so memory stays bounded whatever their size.
// A FileDigest keeps its OpenSSL context and buffer between files, so hashing a folder of
// thousands of files costs no allocation per file. Not thread-safe per object; make one per
// thread (the free function makes its own).
#pragma once

#include <openssl/evp.h>

#include <memory>
#include <optional>
#include <string>

namespace kavo {

struct EvpMdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using EvpMdCtxPtr = std::unique_ptr<EVP_MD_CTX, EvpMdCtxFree>;

class FileDigest {
 public:
  FileDigest();

  // Reads `fd` from its current position to its end and sets *hex to the SHA-256 of those bytes
  // as 64 lower-case hex digits. On failure gives false and sets *readError to the errno of the
  // read that failed, or to 0 when the digest itself could not be computed.
  bool digest(int fd, std::string* hex, int* readError);

 private:
  EvpMdCtxPtr ctx_;
  std::unique_ptr<unsigned char[]> buffer_;
};

// The SHA-256 of the file at `path` as 64 lower-case hex digits. Gives nothing, and sets *error
// (when given) to a readable description naming the file, when it cannot be opened or read.
std::optional<std::string> sha256File(const std::string& path, std::string* error = nullptr);

}  // namespace kavo
