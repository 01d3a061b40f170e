#include "updater/manifest.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace kavo::Manifest {
namespace {

constexpr size_t kHashChunk = 1 << 20;
// Far above any real manifest (a line per file), low enough that a hostile one cannot exhaust
// memory.
constexpr size_t kManifestLimit = 64u << 20;
constexpr size_t kSignatureSize = 64;
constexpr size_t kKeySize = 32;

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

std::string sysText(int error) { return std::strerror(error); }

bool hasControl(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
  });
}

std::string octal(unsigned mode) {
  char text[16];
  std::snprintf(text, sizeof text, "%o", mode);
  return text;
}

std::string joinRel(const std::string& prefix, std::string_view name) {
  if (prefix.empty()) return std::string(name);
  std::string out;
  out.reserve(prefix.size() + 1 + name.size());
  out += prefix;
  out += '/';
  out += name;
  return out;
}

// Hashes one regular file with a reused context and buffer, so a folder of thousands of files
// costs no allocation per file.
class Hasher {
 public:
  Hasher() : ctx_(EVP_MD_CTX_new()), buffer_(std::make_unique_for_overwrite<char[]>(kHashChunk)) {}

  // Opens `name` in `dirfd` without following a link, and gives its size and digest; an error
  // sentence otherwise. When `expectedSize` is given and the size differs, stops before reading.
  std::optional<std::string> hash(int dirfd, const char* name, const std::string& path,
                                  std::optional<uint64_t> expectedSize, uint64_t* size,
                                  std::string* digestHex) {
    Fd file(::openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (file.fd < 0) return "couldn't open " + path + ": " + sysText(errno);
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) return "couldn't read " + path + ": " + sysText(errno);
    if (!S_ISREG(st.st_mode)) return path + " is not a regular file";
    *size = static_cast<uint64_t>(st.st_size);
    if (expectedSize && *expectedSize != *size) return std::nullopt;
    (void)::posix_fadvise(file.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1) {
      return std::string("couldn't start a SHA-256 digest");
    }
    for (;;) {
      const ssize_t n = ::read(file.fd, buffer_.get(), kHashChunk);
      if (n < 0) {
        if (errno == EINTR) continue;
        return "couldn't read " + path + ": " + sysText(errno);
      }
      if (n == 0) break;
      EVP_DigestUpdate(ctx_.get(), buffer_.get(), static_cast<size_t>(n));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx_.get(), digest, &length) != 1 || length != 32) {
      return std::string("couldn't compute a SHA-256 digest");
    }
    static constexpr char kHex[] = "0123456789abcdef";
    digestHex->resize(64);
    for (size_t i = 0; i < 32; ++i) {
      (*digestHex)[2 * i] = kHex[digest[i] >> 4];
      (*digestHex)[2 * i + 1] = kHex[digest[i] & 15];
    }
    return std::nullopt;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx_;
  std::unique_ptr<char[]> buffer_;
};

std::optional<std::string> readLinkAt(int dirfd, const char* name) {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t n = ::readlinkat(dirfd, name, target.data(), target.size());
    if (n < 0) return std::nullopt;
    if (static_cast<size_t>(n) < target.size()) {
      target.resize(static_cast<size_t>(n));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

// Opens the folder `name` in `dirfd` (never through a link) for listing.
DirPtr openDirAt(int dirfd, const char* name) {
  const int fd = ::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return nullptr;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) ::close(fd);
  return DirPtr(dir);
}

// The names in a folder, without "." and "..", sorted in byte order; nothing when it cannot be
// listed.
std::optional<std::vector<std::string>> listNames(DIR* dir) {
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) return std::nullopt;
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// ---- Reading the manifest.

struct Entry {
  std::string path;
  char kind = 0;
  unsigned mode = 0;
  uint64_t size = 0;
  std::string sha256;
  std::string target;
  bool seen = false;
};

bool validPath(std::string_view path) {
  if (path.empty() || hasControl(path)) return false;
  size_t start = 0;
  for (;;) {
    const size_t slash = path.find('/', start);
    const std::string_view piece =
        path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (piece.empty() || piece == "." || piece == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// A number in canonical form: digits of the base only, no leading zero unless it is "0".
std::optional<uint64_t> canonicalNumber(std::string_view text, unsigned base) {
  if (text.empty() || text.size() > 19 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c >= static_cast<char>('0' + base)) return std::nullopt;
    value = value * base + static_cast<uint64_t>(c - '0');
  }
  return value;
}

bool lowerHex64(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::vector<std::string_view> splitTabs(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  for (;;) {
    const size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string_view::npos ? tab : tab - start));
    if (tab == std::string_view::npos) return fields;
    start = tab + 1;
  }
}

Entry* findEntry(std::vector<Entry>& entries, std::string_view path) {
  const auto it = std::lower_bound(entries.begin(), entries.end(), path,
                                   [](const Entry& e, std::string_view p) { return e.path < p; });
  return it != entries.end() && it->path == path ? &*it : nullptr;
}

std::optional<Problem> malformed(size_t lineNumber, std::string_view why) {
  return Problem{Failure::kMalformed,
                 "line " + std::to_string(lineNumber) + " of the manifest " + std::string(why)};
}

std::optional<Problem> parse(std::string_view text, std::vector<Entry>& entries,
                             unsigned* rootMode) {
  if (!text.starts_with(kHeader)) {
    return Problem{Failure::kMalformed, "the manifest does not start with its header"};
  }
  text.remove_prefix(kHeader.size());
  if (!text.empty() && text.back() != '\n') return malformed(0, "does not end with a line break");
  constexpr std::string_view kRoot = ".\td\t";
  const size_t rootEnd = text.find('\n');
  const auto root = rootEnd != std::string_view::npos && text.starts_with(kRoot)
                        ? canonicalNumber(text.substr(kRoot.size(), rootEnd - kRoot.size()), 8)
                        : std::nullopt;
  if (!root || *root > 07777) return malformed(2, "does not give the folder's own mode");
  *rootMode = static_cast<unsigned>(*root);
  text.remove_prefix(rootEnd + 1);
  size_t lineNumber = 2;
  while (!text.empty()) {
    ++lineNumber;
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    const std::vector<std::string_view> f = splitTabs(line);
    if (f.size() < 3 || f[1].size() != 1) return malformed(lineNumber, "has too few fields");
    Entry e;
    e.path = f[0];
    e.kind = f[1][0];
    if (!validPath(e.path)) return malformed(lineNumber, "names an invalid path");
    if (e.path == kFolder || e.path.starts_with(std::string(kFolder) + "/")) {
      return malformed(lineNumber, "lists the signature folder");
    }
    if (!entries.empty() && !(entries.back().path < e.path)) {
      return malformed(lineNumber, "is out of order or repeated");
    }
    if (const size_t slash = e.path.rfind('/'); slash != std::string::npos) {
      const Entry* parent = findEntry(entries, std::string_view(e.path).substr(0, slash));
      if (parent == nullptr || parent->kind != 'd') {
        return malformed(lineNumber, "names an entry whose folder is not listed");
      }
    }
    if (e.kind == 'd' || e.kind == 'f') {
      const auto mode = canonicalNumber(f[2], 8);
      if (!mode || *mode > 07777) return malformed(lineNumber, "has an invalid mode");
      e.mode = static_cast<unsigned>(*mode);
    }
    if (e.kind == 'd') {
      if (f.size() != 3) return malformed(lineNumber, "has the wrong number of fields");
    } else if (e.kind == 'f') {
      if (f.size() != 5) return malformed(lineNumber, "has the wrong number of fields");
      const auto size = canonicalNumber(f[3], 10);
      if (!size) return malformed(lineNumber, "has an invalid size");
      e.size = *size;
      if (!lowerHex64(f[4])) return malformed(lineNumber, "has an invalid digest");
      e.sha256 = f[4];
    } else if (e.kind == 'l') {
      if (f.size() != 3) return malformed(lineNumber, "has the wrong number of fields");
      e.target = f[2];
      if (e.target.empty() || hasControl(e.target)) {
        return malformed(lineNumber, "has an invalid link target");
      }
      if (!linkStaysInside(e.path, e.target)) {
        return Problem{Failure::kLinkOutside,
                       "the link " + e.path + " points outside the application folder"};
      }
    } else {
      return malformed(lineNumber, "has an unknown kind");
    }
    entries.push_back(std::move(e));
  }
  return std::nullopt;
}

// ---- The trusted key and the signature.

std::optional<std::string> decodeKey(std::string_view base64) {
  // 32 bytes are 44 base64 characters, the last one padding.
  if (base64.size() != 44 || base64[43] != '=' || base64[42] == '=') return std::nullopt;
  unsigned char out[33];
  if (EVP_DecodeBlock(out, reinterpret_cast<const unsigned char*>(base64.data()), 44) != 33) {
    return std::nullopt;
  }
  return std::string(reinterpret_cast<const char*>(out), kKeySize);
}

bool signatureValid(const std::string& rawKey, std::string_view message,
                    std::string_view signature) {
  std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(rawKey.data()),
      rawKey.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    return false;
  }
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                          signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

// The whole regular file `name` in `dirfd`, never through a link, refused above `limit` bytes.
std::optional<std::string> readSmallFileAt(int dirfd, const char* name, size_t limit) {
  Fd file(::openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (file.fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<uint64_t>(st.st_size) > limit) {
    return std::nullopt;
  }
  std::string bytes(static_cast<size_t>(st.st_size), '\0');
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::read(file.fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    done += static_cast<size_t>(n);
  }
  return bytes;
}

// ---- Walking the folder.

class Checker {
 public:
  explicit Checker(std::vector<Entry>& entries) : entries_(entries) {}

  std::optional<Problem> walk(DIR* dir, const std::string& prefix) {
    const auto names = listNames(dir);
    if (!names) {
      return Problem{Failure::kUnreadable,
                     "couldn't list " + (prefix.empty() ? std::string("the folder") : prefix)};
    }
    const int dirfd = ::dirfd(dir);
    for (const std::string& name : *names) {
      if (prefix.empty() && name == kFolder) continue;
      const std::string path = joinRel(prefix, name);
      struct stat st {};
      if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return Problem{Failure::kUnreadable, "couldn't read " + path + ": " + sysText(errno)};
      }
      const char kind = S_ISDIR(st.st_mode)   ? 'd'
                        : S_ISREG(st.st_mode) ? 'f'
                        : S_ISLNK(st.st_mode) ? 'l'
                                              : 0;
      if (kind == 0) {
        return Problem{Failure::kUnsupported,
                       path + " is neither a file, a folder nor a symbolic link"};
      }
      Entry* entry = findEntry(entries_, path);
      if (entry == nullptr) return Problem{Failure::kExtra, path + " is not in the manifest"};
      entry->seen = true;
      if (entry->kind != kind) return Problem{Failure::kMismatch, path + " is of another kind"};
      if (kind != 'l' && (st.st_mode & 07777) != entry->mode) {
        return Problem{Failure::kMismatch, path + " has mode " + octal(st.st_mode & 07777) +
                                               " instead of " + octal(entry->mode)};
      }
      if (kind == 'd') {
        DirPtr sub = openDirAt(dirfd, name.c_str());
        if (!sub) return Problem{Failure::kUnreadable, "couldn't open " + path};
        if (auto problem = walk(sub.get(), path)) return problem;
      } else if (kind == 'f') {
        uint64_t size = 0;
        if (auto error = hasher_.hash(dirfd, name.c_str(), path, entry->size, &size, &digest_)) {
          return Problem{Failure::kUnreadable, *error};
        }
        if (size != entry->size) {
          return Problem{Failure::kMismatch, path + " holds " + std::to_string(size) +
                                                 " bytes instead of " +
                                                 std::to_string(entry->size)};
        }
        if (digest_ != entry->sha256) {
          return Problem{Failure::kMismatch, path + " does not match its digest"};
        }
      } else {
        const auto target = readLinkAt(dirfd, name.c_str());
        if (!target || *target != entry->target) {
          return Problem{Failure::kMismatch, path + " points elsewhere"};
        }
      }
    }
    return std::nullopt;
  }

 private:
  std::vector<Entry>& entries_;
  Hasher hasher_;
  std::string digest_;
};

class Describer {
 public:
  std::optional<std::string> walk(DIR* dir, const std::string& prefix, std::string& out) {
    const auto names = listNames(dir);
    if (!names) return "couldn't list " + (prefix.empty() ? std::string("the folder") : prefix);
    const int dirfd = ::dirfd(dir);
    // Children are listed right after their folder; since a tab sorts before every path byte,
    // collecting all lines and sorting them at the end gives byte order of the paths.
    for (const std::string& name : *names) {
      if (prefix.empty() && name == kFolder) continue;
      const std::string path = joinRel(prefix, name);
      if (hasControl(name)) return path + " has a control character in its name";
      struct stat st {};
      if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return "couldn't read " + path + ": " + sysText(errno);
      }
      std::string line = path;
      if (S_ISDIR(st.st_mode)) {
        line += "\td\t" + octal(st.st_mode & 07777) + "\n";
        lines_.push_back(std::move(line));
        DirPtr sub = openDirAt(dirfd, name.c_str());
        if (!sub) return "couldn't open " + path;
        if (auto error = walk(sub.get(), path, out)) return error;
      } else if (S_ISREG(st.st_mode)) {
        uint64_t size = 0;
        if (auto error = hasher_.hash(dirfd, name.c_str(), path, std::nullopt, &size, &digest_)) {
          return error;
        }
        line += "\tf\t" + octal(st.st_mode & 07777) + "\t" + std::to_string(size) + "\t" + digest_ +
                "\n";
        lines_.push_back(std::move(line));
      } else if (S_ISLNK(st.st_mode)) {
        const auto target = readLinkAt(dirfd, name.c_str());
        if (!target) return "couldn't read the link " + path;
        if (target->empty() || hasControl(*target)) return path + " has an invalid target";
        lines_.push_back(line + "\tl\t" + *target + "\n");
      } else {
        return path + " is neither a file, a folder nor a symbolic link";
      }
    }
    if (prefix.empty()) {
      struct stat st {};
      if (::fstat(dirfd, &st) != 0) return "couldn't read the folder: " + sysText(errno);
      std::sort(lines_.begin(), lines_.end());
      out = kHeader;
      out += ".\td\t" + octal(st.st_mode & 07777) + "\n";
      for (const std::string& l : lines_) out += l;
    }
    return std::nullopt;
  }

 private:
  std::vector<std::string> lines_;
  Hasher hasher_;
  std::string digest_;
};

}  // namespace

bool linkStaysInside(std::string_view linkPath, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  auto depth = static_cast<size_t>(std::count(linkPath.begin(), linkPath.end(), '/'));
  bool climbing = true;
  size_t start = 0;
  for (;;) {
    const size_t slash = target.find('/', start);
    const std::string_view piece =
        target.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (piece == "..") {
      // A ".." after a named step could climb out of a folder reached through another link, so
      // only a leading run of them is allowed, and it may climb no higher than the top.
      if (!climbing || depth == 0) return false;
      --depth;
    } else if (!piece.empty() && piece != ".") {
      climbing = false;
    }
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

std::optional<Problem> verify(const std::string& appFolder, std::string_view publicKeyBase64) {
  if (publicKeyBase64.empty()) {
    return Problem{Failure::kNoKey, "this build trusts no update signing key"};
  }
  const auto rawKey = decodeKey(publicKeyBase64);
  if (!rawKey) return Problem{Failure::kNoKey, "the trusted key is not base64 of 32 bytes"};

  DirPtr top = openDirAt(AT_FDCWD, appFolder.c_str());
  if (!top) return Problem{Failure::kUnreadable, "couldn't open " + appFolder};
  DirPtr sigDir = openDirAt(::dirfd(top.get()), kFolder);
  if (!sigDir) return Problem{Failure::kUnreadable, "the signature folder is missing"};
  const auto sigNames = listNames(sigDir.get());
  if (!sigNames || *sigNames != std::vector<std::string>{kManifestFile, kSignatureFile}) {
    return Problem{Failure::kUnreadable, "the signature folder holds other files"};
  }
  const auto manifest = readSmallFileAt(::dirfd(sigDir.get()), kManifestFile, kManifestLimit);
  const auto signature = readSmallFileAt(::dirfd(sigDir.get()), kSignatureFile, kSignatureSize);
  if (!manifest || !signature) {
    return Problem{Failure::kUnreadable, "the manifest or its signature can't be read"};
  }
  if (signature->size() != kSignatureSize || !signatureValid(*rawKey, *manifest, *signature)) {
    return Problem{Failure::kBadSignature, "the manifest's signature doesn't match"};
  }

  std::vector<Entry> entries;
  unsigned rootMode = 0;
  if (auto problem = parse(*manifest, entries, &rootMode)) return problem;
  // The folder's own mode counts too: a copy whose folder anyone may write into is not the one
  // that was signed.
  struct stat st {};
  if (::fstat(::dirfd(top.get()), &st) != 0) {
    return Problem{Failure::kUnreadable, "couldn't read " + appFolder + ": " + sysText(errno)};
  }
  if ((st.st_mode & 07777) != rootMode) {
    return Problem{Failure::kMismatch, "the application folder has mode " +
                                           octal(st.st_mode & 07777) + " instead of " +
                                           octal(rootMode)};
  }
  Checker checker(entries);
  if (auto problem = checker.walk(top.get(), "")) return problem;
  for (const Entry& e : entries) {
    if (!e.seen) return Problem{Failure::kMissing, e.path + " is missing"};
  }
  return std::nullopt;
}

std::optional<std::string> describe(const std::string& appFolder, std::string* error) {
  DirPtr top = openDirAt(AT_FDCWD, appFolder.c_str());
  std::string out;
  std::optional<std::string> problem;
  if (!top) {
    problem = "couldn't open " + appFolder;
  } else {
    problem = Describer().walk(top.get(), "", out);
  }
  if (problem) {
    if (error != nullptr) *error = *problem;
    return std::nullopt;
  }
  return out;
}

}  // namespace kavo::Manifest
