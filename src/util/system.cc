/*
 * Answers questions about the process's surroundings by asking the system afresh on each call;
 * nothing is cached. The folder functions build on getEnv, homeDir and joinPath and have
 * fallbacks, so they give a path even when the environment says nothing. The application's folder,
 * resources and version all start from the executable's location. The path functions at the end
 * work on text alone. homeDir and expandTilde use getpwuid and getpwnam, whose result lives in
 * storage that later calls may overwrite, so the folder is copied out at once.
 */
#include "util/system.h"

#include <openssl/rand.h>
#include <pwd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

#include "util/fixed_names.h"

namespace kavo::sys {

std::optional<std::string> getEnv(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

bool envFlag(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && std::string_view(v) == "1";
}

std::string homeDir() {
  if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') return h;
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) {
    return pw->pw_dir;
  }
  return "/";
}

std::string expandTilde(std::string_view path) {
  if (path.empty() || path.front() != '~') return std::string(path);
  const size_t slash = path.find('/');
  // For "~user/x" this gives the user "user" and the tail "/x"; for a plain "~" both are empty and
  // the current user's home is taken.
  std::string_view user = path.substr(1, slash == std::string_view::npos ? path.npos : slash - 1);
  std::string_view tail = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
  std::string home;
  if (user.empty()) {
    home = homeDir();
  } else {
    const passwd* pw = getpwnam(std::string(user).c_str());
    if (pw == nullptr || pw->pw_dir == nullptr) return std::string(path);
    home = pw->pw_dir;
  }
  // The tail starts with "/", so a home that ends in one (the root folder included) loses it.
  if (!tail.empty() && !home.empty() && home.back() == '/') home.pop_back();
  return home + std::string(tail);
}

std::string absolutePath(std::string_view path) {
  if (!path.empty() && path.front() == '/') return std::string(path);
  std::vector<char> buf(4096);
  // If the current folder can't be read, or its path doesn't fit the buffer, the relative path
  // comes back unchanged.
  if (getcwd(buf.data(), buf.size()) == nullptr) return std::string(path);
  return joinPath(buf.data(), path);
}

std::string tempDir() {
  if (auto t = getEnv("TMPDIR"); t && !t->empty()) return *t;
  return "/tmp";
}

std::string userDataDir() {
  // A relative value is ignored, as the XDG base directory rules ask; userConfigDir does the same.
  if (auto d = getEnv("XDG_DATA_HOME"); d && !d->empty() && d->front() == '/') return *d;
  return joinPath(homeDir(), ".local/share");
}

std::string userConfigDir() {
  if (auto d = getEnv("XDG_CONFIG_HOME"); d && !d->empty() && d->front() == '/') return *d;
  return joinPath(homeDir(), ".config");
}

namespace {

std::string executableDir() {
  std::vector<char> buf(4096);
  // readlink writes no terminating zero, so the string below is built from the returned length.
  const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return absolutePath(".");
  std::string exe(buf.data(), static_cast<size_t>(n));
  return exe.substr(0, exe.rfind('/'));
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<std::string> appFolder() {
  std::string dir = executableDir();
  if (dir.size() > 4 && dir.ends_with(fixed::kAppFolderSuffix)) return dir;
  return std::nullopt;
}

std::string resourcesDir() { return joinPath(appFolder().value_or(executableDir()), "Resources"); }

std::optional<std::string> appVersion() {
  return shortVersionOf(joinPath(appFolder().value_or(executableDir()), fixed::kInfoFileName));
}

std::optional<std::string> shortVersionOf(const std::string& infoPath) {
  std::ifstream in(infoPath);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return shortVersionFromInfo(text.str());
}

std::optional<std::string> shortVersionFromInfo(std::string_view info) {
  bool inBundle = false;
  while (!info.empty()) {
    const size_t newline = info.find('\n');
    const std::string_view l = trim(info.substr(0, newline));
    info = newline == std::string_view::npos ? std::string_view() : info.substr(newline + 1);
    if (l.starts_with('[')) {
      // Every header sets the flag anew, so a ShortVersion in another group is passed over and a
      // second [Bundle] group counts again.
      inBundle = l == "[Bundle]";
      continue;
    }
    if (!inBundle) continue;
    const size_t eq = l.find('=');
    if (eq == std::string_view::npos || trim(l.substr(0, eq)) != "ShortVersion") continue;
    const std::string_view value = trim(l.substr(eq + 1));
    // The first ShortVersion decides even when it is empty; a later one isn't looked at.
    if (value.empty()) return std::nullopt;
    return std::string(value);
  }
  return std::nullopt;
}

unsigned long long raiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    const rlim_t before = limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max;
    // A refused change puts the old value back in the struct, since the return value must be the
    // limit in force.
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) limit.rlim_cur = before;
  }
  return static_cast<unsigned long long>(limit.rlim_cur);
}

bool isUuidText(std::string_view text, UuidLetters letters) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') ||
                 (letters == UuidLetters::kEitherCase && c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

std::string newUuid() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) {
    std::random_device rd;
    for (auto& x : b) x = static_cast<unsigned char>(rd());
  }
  // Only the fixed bits are overwritten: a random 0xFF becomes 0x4F here and 0xBF below, so the
  // third group starts with 4 and the fourth with 8, 9, A or B.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  char out[37];
  std::snprintf(out, sizeof out,
                "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  return out;
}

std::string normalizePath(std::string_view path) {
  const bool absolute = path.starts_with('/');
  std::string out;
  out.reserve(path.size() + 1);
  if (absolute) out.push_back('/');
  // Kept ".." components are not counted, so they can't be removed in turn: "a/../../b" drops "a",
  // keeps the second ".." and gives "../b".
  size_t removable = 0;  // components in `out` that a later ".." may remove
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (removable > 0) {
        const size_t slash = out.rfind('/');
        // Cuts the last component together with its slash: "a/b" becomes "a" and "a" becomes
        // empty, but "/a" keeps the root's slash.
        out.resize(slash == std::string::npos ? 0 : (slash == 0 && absolute ? 1 : slash));
        --removable;
        continue;
      }
      if (absolute) continue;
    } else {
      ++removable;
    }
    if (!out.empty() && out.back() != '/') out.push_back('/');
    out.append(part);
  }
  if (out.empty()) out = ".";
  return out;
}

std::string joinPath(std::string_view a, std::string_view b) {
  std::string out(a);
  while (!out.empty() && out.back() == '/' && out.size() > 1) out.pop_back();
  while (!b.empty() && b.front() == '/') b.remove_prefix(1);
  // b has lost its leading slashes by now, so an absolute b is placed under a, not used in its
  // place: "/a/" and "/b" give "/a/b". With an empty a, "/b" gives "b".
  if (out.empty()) return std::string(b);
  if (out != "/") out.push_back('/');
  out.append(b);
  return out;
}

std::string parentFolder(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // A slash at 0 is the root itself, so "/usr" and "/" both give "/".
  return slash == 0 ? "/" : std::string(path.substr(0, slash));
}

}  // namespace kavo::sys
