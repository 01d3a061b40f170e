/*
 * Derives from a save folder's path the lock file and bus names by which two starts recognise each
 * other. The path goes through canonicalFolder first, and key and busName work on that text alone,
 * so an unresolved spelling would give the same folder a second identity. lockFolders names the
 * places for the lock, and distinctFolders drops repeats once the caller has made them. No state
 * is kept between calls.
 */
#include "app/instance_key.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <utility>

#include "util/fixed_names.h"
#include "util/system.h"

namespace kavo::Instance {
namespace {

// realpath allocates the result when given no buffer, hence the free. Any failure gives nullopt, a
// missing folder and a denied lookup alike.
std::optional<std::string> resolved(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (!real) return std::nullopt;
  return std::string(real.get());
}

}  // namespace

std::string canonicalFolder(std::string_view path) {
  // Names are worked out in the text first only to find the prefixes to try; each prefix is
  // then looked up on disk as written, so a link followed by ".." goes where the kernel goes.
  const std::string absolute = sys::absolutePath(path);
  if (auto whole = resolved(absolute)) return *whole;
  std::vector<std::string> pieces;
  std::string_view rest = absolute;
  while (!rest.empty()) {
    const size_t slash = rest.find('/');
    // A slash at position 0 means an empty piece, from the leading or a doubled slash.
    if (slash != 0) pieces.emplace_back(rest.substr(0, slash));
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  }
  // The longest prefix that resolves; what follows it does not exist, so holds no links.
  for (size_t n = pieces.size(); n-- > 0;) {
    // The full path has already failed, so n starts one piece short and ends at 0, the root. For
    // "/home/me/new/../x" where only "/home/me" exists, n = 4 and 3 fail, n = 2 resolves, and the
    // rest gives "/home/me/x".
    std::string prefix;
    for (size_t i = 0; i < n; ++i) prefix += "/" + pieces[i];
    auto base = resolved(prefix.empty() ? "/" : prefix);
    if (!base) continue;
    for (size_t i = n; i < pieces.size(); ++i) *base += "/" + pieces[i];
    return sys::normalizePath(*base);
  }
  return sys::normalizePath(absolute);
}

std::string key(std::string_view canonicalFolder) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(canonicalFolder.data(), canonicalFolder.size(), digest, &length, EVP_sha256(),
             nullptr);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  // Sixteen bytes at two digits each, high half first: 0x3a becomes "3a".
  for (unsigned int i = 0; i < 16 && i < length; ++i) {
    out += kDigits[digest[i] >> 4];
    out += kDigits[digest[i] & 0x0F];
  }
  return out;
}

std::string lockFileName(std::string_view key) { return "instance-" + std::string(key) + ".lock"; }

std::vector<std::string> lockFolders(const std::optional<std::string>& runtimeDir,
                                     const std::string& cacheDir) {
  std::vector<std::string> folders;
  if (runtimeDir && !runtimeDir->empty() && runtimeDir->front() == '/') {
    folders.push_back(sys::joinPath(*runtimeDir, kLockFolderName));
  }
  const std::string cache = sys::joinPath(cacheDir, kLockFolderName);
  // Catches only equal text; links are left to distinctFolders.
  if (folders.empty() || folders.front() != cache) folders.push_back(cache);
  return folders;
}

std::vector<std::string> distinctFolders(const std::vector<std::string>& folders) {
  std::vector<std::string> out;
  std::vector<std::pair<dev_t, ino_t>> seen;
  for (const std::string& folder : folders) {
    struct stat st {};
    // A failed lookup records no identity, so it can't hide a later folder.
    if (::stat(folder.c_str(), &st) == 0) {
      const std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
      if (std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
      seen.push_back(id);
    }
    out.push_back(folder);
  }
  return out;
}

std::string busName(std::string_view canonicalSave, std::string_view canonicalDefault) {
  if (canonicalSave == canonicalDefault) return fixed::kDesktopId;
  // An element of a bus name may not begin with a digit, as a key can, so "Save_" goes before it.
  return std::string(fixed::kDesktopId) + ".Save_" + key(canonicalSave);
}

}  // namespace kavo::Instance
