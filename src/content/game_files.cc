#include "content/game_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "util/system.h"
#include "util/url.h"

namespace kavo::GameFiles {
namespace {

constexpr std::string_view kPlainIndexURL = "kavo://game/index.html";

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view lowerB) {
  if (a.size() != lowerB.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lowerB[i]) return false;
  }
  return true;
}

// The host of an authority: without user information before "@" and without a ":port" after it.
std::string_view hostOf(std::string_view authority) {
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  if (!authority.starts_with('[')) authority = authority.substr(0, authority.find(':'));
  return authority;
}

// Blanks at the ends of a range header: ASCII space and tab, and the Unicode space separators
// (category Zs) in their UTF-8 forms. These return the byte length of the blank that starts or
// ends `s`, or 0; they only compare bytes, so any input is safe.
size_t utf8SpaceLength(std::string_view s) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  if (s.size() >= 2 && b(0) == 0xC2 && b(1) == 0xA0) return 2;  // U+00A0
  if (s.size() < 3) return 0;
  if (b(0) == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;  // U+1680
  if (b(0) == 0xE2 && b(1) == 0x80 && ((b(2) >= 0x80 && b(2) <= 0x8A) || b(2) == 0xAF)) {
    return 3;  // U+2000..U+200A, U+202F
  }
  if (b(0) == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;  // U+205F
  if (b(0) == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
  return 0;
}

size_t leadingBlank(std::string_view s) {
  if (s.empty()) return 0;
  if (s.front() == ' ' || s.front() == '\t') return 1;
  return utf8SpaceLength(s);
}

size_t trailingBlank(std::string_view s) {
  if (s.empty()) return 0;
  if (s.back() == ' ' || s.back() == '\t') return 1;
  if (s.size() >= 2 && utf8SpaceLength(s.substr(s.size() - 2)) == 2) return 2;
  if (s.size() >= 3 && utf8SpaceLength(s.substr(s.size() - 3)) == 3) return 3;
  return 0;
}

std::string_view trimBlanks(std::string_view s) {
  while (const size_t n = leadingBlank(s)) s.remove_prefix(n);
  while (const size_t n = trailingBlank(s)) s.remove_suffix(n);
  return s;
}

// An optional "+" or "-" followed by one or more ASCII digits and nothing else, within the signed
// 64-bit range; nothing for anything else, including an overflow.
std::optional<int64_t> parseInteger(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  const uint64_t limit = negative ? uint64_t{1} << 63 : uint64_t{INT64_MAX};
  uint64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<uint64_t>(c - '0');
    if (value > (limit - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  if (!negative) return static_cast<int64_t>(value);
  return value == (uint64_t{1} << 63) ? INT64_MIN : -static_cast<int64_t>(value);
}

struct MimeEntry {
  std::string_view extension;
  std::string_view type;
};

constexpr MimeEntry kMimeTable[] = {
    {"html", "text/html; charset=utf-8"},
    {"htm", "text/html; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"json", "application/json; charset=utf-8"},
    {"map", "application/json; charset=utf-8"},
    {"txt", "text/plain; charset=utf-8"},
    {"md", "text/plain; charset=utf-8"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"svg", "image/svg+xml"},
    {"ico", "image/x-icon"},
    {"woff2", "font/woff2"},
    {"woff", "font/woff"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"wav", "audio/wav"},
    {"mp3", "audio/mpeg"},
    {"ogg", "audio/ogg"},
    {"oga", "audio/ogg"},
    {"m4a", "audio/mp4"},
    {"aac", "audio/mp4"},
    {"mp4", "video/mp4"},
    {"webm", "video/webm"},
    {"wasm", "application/wasm"},
    {"glb", "model/gltf-binary"},
    {"gltf", "model/gltf+json"},
};

constexpr std::string_view kDefaultMimeType = "application/octet-stream";

}  // namespace

std::string root() {
  if (auto dir = sys::getEnv("KAVO_GAME_DIR"); dir && !dir->empty()) {
    return sys::absolutePath(sys::expandTilde(*dir));
  }
  return sys::joinPath(sys::resourcesDir(), "game");
}

std::optional<std::string> rootProblem(const std::string& root) {
  struct stat info {};
  if (::stat(root.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return root + " does not exist";
    return root + " cannot be read: " + std::strerror(errno);
  }
  if (!S_ISDIR(info.st_mode)) return root + " is not a folder";
  const std::string index = sys::joinPath(root, "index.html");
  if (::stat(index.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return root + " has no index.html at its top";
  }
  return std::nullopt;
}

std::string indexURLFor(const std::optional<std::string>& startQuery) {
  if (!startQuery || startQuery->empty()) return std::string(kPlainIndexURL);
  std::string text =
      std::string(kPlainIndexURL) + "?" + percentEncode(*startQuery, UrlCharset::kQuery);
  if (!parseUrl(text)) return std::string(kPlainIndexURL);
  return text;
}

const std::string& indexURL() {
  static const std::string url = indexURLFor(sys::getEnv("KAVO_START_QUERY"));
  return url;
}

std::string resolvedRoot(std::string_view root, bool* real) {
  std::string lexical = sys::normalizePath(root);
  char buf[PATH_MAX];
  const bool found = ::realpath(lexical.c_str(), buf) != nullptr;
  if (real != nullptr) *real = found;
  return found ? std::string(buf) : lexical;
}

std::optional<std::string> locate(std::string_view url, std::string_view realRoot, Refusal* why,
                                  bool* namesFolder) {
  const auto refuse = [why](Refusal reason) -> std::optional<std::string> {
    if (why != nullptr) *why = reason;
    return std::nullopt;
  };
  if (namesFolder != nullptr) *namesFolder = false;
  const std::optional<UrlParts> parts = splitUrl(url);
  if (!parts || !equalsIgnoringAsciiCase(parts->scheme, "kavo"))
    return refuse(Refusal::kNotGameUrl);
  if (!parts->hasAuthority || !equalsIgnoringAsciiCase(hostOf(parts->authority), "game")) {
    return refuse(Refusal::kNotGameUrl);
  }

  // percentDecode refuses malformed escapes and NUL bytes, which no path may carry.
  std::optional<std::string> relative = percentDecode(parts->path);
  if (!relative) return refuse(Refusal::kMalformed);
  if (relative->empty() || relative->back() == '/') {
    if (namesFolder != nullptr) *namesFolder = true;
    if (relative->empty()) relative->push_back('/');
    relative->append("index.html");
  }

  std::string candidate;
  candidate.reserve(realRoot.size() + 1 + relative->size());
  candidate.append(realRoot);
  candidate.push_back('/');
  candidate.append(*relative);
  candidate = sys::normalizePath(candidate);

  // A plain text prefix test: after normalisation every ".." has been applied, so anything that
  // climbs out of the root (or names the root itself) no longer starts with "R/".
  if (candidate.size() <= realRoot.size() + 1 || !candidate.starts_with(realRoot) ||
      candidate[realRoot.size()] != '/') {
    return refuse(Refusal::kOutsideRoot);
  }
  return candidate;
}

std::string urlForPath(std::string_view path) {
  // Text that starts with a scheme (what comes before the first ":" that precedes any "/?#") is
  // taken as the URL it is.
  if (const std::optional<UrlParts> parts = splitUrl(path); parts && isScheme(parts->scheme)) {
    return std::string(path);
  }
  while (path.starts_with('/')) path.remove_prefix(1);
  std::string url = "kavo://game/";
  url.append(path);
  return url;
}

std::optional<std::string> resolve(std::string_view url, std::string_view root) {
  std::optional<std::string> candidate = locate(url, resolvedRoot(root));
  if (!candidate) return std::nullopt;

  struct stat st {};
  if (::stat(candidate->c_str(), &st) != 0) return std::nullopt;
  if (!S_ISDIR(st.st_mode)) return candidate;

  // A folder is served through its own "index.html" and never listed.
  candidate->append("/index.html");
  if (::stat(candidate->c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return std::nullopt;
  return candidate;
}

std::optional<ByteRange> parseRange(std::string_view header, int64_t count) {
  header = trimBlanks(header);
  constexpr std::string_view kUnit = "bytes=";
  if (count <= 0 || header.size() < kUnit.size() ||
      !equalsIgnoringAsciiCase(header.substr(0, kUnit.size()), kUnit)) {
    return std::nullopt;
  }
  std::string_view specs = header.substr(kUnit.size());

  // The first non-empty piece between commas; later ranges of a multi-range request are ignored.
  std::string_view first;
  while (!specs.empty()) {
    const size_t comma = specs.find(',');
    first = specs.substr(0, comma);
    specs = comma == std::string_view::npos ? std::string_view() : specs.substr(comma + 1);
    if (!first.empty()) break;
  }

  const size_t dash = first.find('-');
  if (dash == std::string_view::npos || first.find('-', dash + 1) != std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view startText = trimBlanks(first.substr(0, dash));
  const std::string_view endText = trimBlanks(first.substr(dash + 1));

  if (startText.empty()) {
    // Suffix form: the last n bytes, or the whole file when n is at least its size.
    const std::optional<int64_t> n = parseInteger(endText);
    if (!n || *n <= 0) return std::nullopt;
    return ByteRange{*n >= count ? 0 : count - *n, count};
  }

  const std::optional<int64_t> start = parseInteger(startText);
  if (!start || *start < 0 || *start >= count) return std::nullopt;
  int64_t end = count - 1;
  if (const std::optional<int64_t> last = parseInteger(endText); last && *last < end) end = *last;
  if (end < *start) return std::nullopt;
  return ByteRange{*start, end + 1};
}

std::string_view mimeType(std::string_view extension) {
  for (const MimeEntry& entry : kMimeTable) {
    if (equalsIgnoringAsciiCase(extension, entry.extension)) {
      return entry.type;
    }
  }
  return kDefaultMimeType;
}

std::string_view pathExtension(std::string_view path) {
  const size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

}  // namespace kavo::GameFiles
