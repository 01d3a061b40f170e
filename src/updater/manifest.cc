/*
 * Writes, signs and checks a text listing of an application folder, in which each folder, file and
 * link has one line. A single recursive walk serves two visitors: one turns what it finds into
 * lines, the other looks it up among the parsed lines. Checking has a fixed order: key, signature
 * folder, signature over the raw bytes, and only then parsing, the folder's own mode, the walk,
 * and a last pass for listed entries that the walk did not meet. Signing describes the folder
 * before it makes the signature folder. Problems come back as values, and an empty result means
 * success.
 */
#include "updater/manifest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "updater/ed25519.h"
#include "util/file_system.h"
#include "util/sha256.h"
#include "util/unique_fd.h"

namespace kavo::Manifest {
namespace {

// Far above any real manifest (a line per file), low enough that a hostile one cannot exhaust
// memory.
constexpr size_t kManifestLimit = 64u << 20;

std::string sysText(int error) { return std::strerror(error); }

// Tabs separate the fields and line breaks end the lines, so neither may occur in a path or a link
// target. The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there
// and count as below 0x20.
bool hasControl(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
  });
}

// Writes no leading zero, which is the only spelling canonicalNumber accepts: mode 0755 becomes
// "755" and mode 0 becomes "0".
std::string octal(unsigned mode) {
  char text[16];
  std::snprintf(text, sizeof text, "%o", mode);
  return text;
}

// An empty prefix stands for the application folder itself. Its entries get no leading slash,
// since validPath would refuse the empty piece before it.
std::string joinRel(const std::string& prefix, std::string_view name) {
  if (prefix.empty()) return std::string(name);
  std::string out;
  out.reserve(prefix.size() + 1 + name.size());
  out += prefix;
  out += '/';
  out += name;
  return out;
}

// Hashes one regular file with the one file digest of the program, reused for every file.
class Hasher {
 public:
  // Opens `name` in `dirfd` without following a link, and gives its size and digest; an error
  // sentence otherwise. When `expectedSize` is given and the size differs, stops before reading.
  std::optional<std::string> hash(int dirfd, const char* name, const std::string& path,
                                  std::optional<uint64_t> expectedSize, uint64_t* size,
                                  std::string* digestHex) {
    // O_NONBLOCK keeps the open from waiting if the name is a FIFO by now; the fstat below then
    // refuses anything that is not a regular file.
    const UniqueFd file(::openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!file.valid()) return "couldn't open " + path + ": " + sysText(errno);
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) return "couldn't read " + path + ": " + sysText(errno);
    if (!S_ISREG(st.st_mode)) return path + " is not a regular file";
    *size = static_cast<uint64_t>(st.st_size);
    // This is not reported as an error and leaves *digestHex as it was, so the caller must compare
    // the sizes before it looks at the digest.
    if (expectedSize && *expectedSize != *size) return std::nullopt;
    int readError = 0;
    if (!digest_.digest(file.get(), digestHex, &readError)) {
      return readError != 0 ? "couldn't read " + path + ": " + sysText(readError)
                            : std::string("couldn't compute a SHA-256 digest");
    }
    return std::nullopt;
  }

 private:
  FileDigest digest_;
};

std::optional<std::string> readLinkAt(int dirfd, const char* name) {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t n = ::readlinkat(dirfd, name, target.data(), target.size());
    if (n < 0) return std::nullopt;
    // readlinkat cuts a long target without saying so, so a result that fills the buffer may be
    // incomplete. A target of exactly 256 bytes gives n == 256, the buffer grows to 512, and the
    // second call returns 256, which is accepted.
    if (static_cast<size_t>(n) < target.size()) {
      target.resize(static_cast<size_t>(n));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

// ---- Reading the manifest.

struct Entry {
  // Relative to the application folder, and the key by which a parsed list is sorted.
  std::string path;
  // 'd' for a folder, 'f' for a regular file, 'l' for a symbolic link. It decides which other
  // fields count: mode for 'd' and 'f', size and sha256 for 'f', target for 'l'.
  char kind = 0;
  unsigned mode = 0;
  uint64_t size = 0;
  std::string sha256;
  std::string target;
  // Set by Checker when the walk meets the entry; whatever is still false afterwards is missing on
  // disk.
  bool seen = false;
};

// Accepts relative paths in one spelling only. "/a", "a/" and "a//b" each yield an empty piece and
// fail, as do "." and ".." anywhere, so a path can't name something above the folder or name one
// entry in two ways.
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
  // The limit of 19 digits rules out overflow in the loop: the largest such decimal number,
  // 9999999999999999999, is still below 2^64, and 19 octal digits need only 57 bits.
  if (text.empty() || text.size() > 19 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c >= static_cast<char>('0' + base)) return std::nullopt;
    // For "755" in base 8 the value goes 7, 61, 493, which is 0755.
    value = value * base + static_cast<uint64_t>(c - '0');
  }
  return value;
}

// Checker compares digests as text, so letter case counts and only one case is let in.
bool lowerHex64(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// Keeps empty fields, so n tabs always give n + 1 fields and the caller can judge a line by their
// number: "a\td\t" gives three, the last one empty. The views point into the caller's text.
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

// A binary search, so the entries must be in byte order of their paths; parse guarantees that by
// refusing a line out of order. The pointer is good only until the vector grows.
Entry* findEntry(std::vector<Entry>& entries, std::string_view path) {
  const auto it = std::lower_bound(entries.begin(), entries.end(), path,
                                   [](const Entry& e, std::string_view p) { return e.path < p; });
  return it != entries.end() && it->path == path ? &*it : nullptr;
}

std::optional<Problem> malformed(size_t lineNumber, std::string_view why) {
  return Problem{Failure::kMalformed,
                 "line " + std::to_string(lineNumber) + " of the manifest " + std::string(why)};
}

// Stops at the first problem, and `entries` may then hold the lines read so far. On success they
// are strictly ascending by path, and each parent folder is listed before its contents.
std::optional<Problem> parse(std::string_view text, std::vector<Entry>& entries,
                             unsigned* rootMode) {
  if (!text.starts_with(kHeader)) {
    return Problem{Failure::kMalformed, "the manifest does not start with its header"};
  }
  text.remove_prefix(kHeader.size());
  // The loop below relies on this: it looks for each line's end without testing for npos. With an
  // unfinished last line, end + 1 would wrap to 0 and nothing would be taken off the text.
  if (!text.empty() && text.back() != '\n') return malformed(0, "does not end with a line break");
  // The folder's own line is read apart from the others because validPath refuses ".".
  constexpr std::string_view kRoot = ".\td\t";
  const size_t rootEnd = text.find('\n');
  // In ".\td\t755\n" the line break is at 7 and the prefix is 4 long, which leaves the 3
  // characters "755". The prefix holds no line break, so once it matches the subtraction can't go
  // below zero.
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
    // Every kind has at least three fields; the exact number is checked per kind below. The kind
    // must be one character because only f[1][0] is looked at.
    if (f.size() < 3 || f[1].size() != 1) return malformed(lineNumber, "has too few fields");
    Entry e;
    e.path = f[0];
    e.kind = f[1][0];
    if (!validPath(e.path)) return malformed(lineNumber, "names an invalid path");
    // The walk skips this folder, so a line for it could never be marked as seen. The slash in the
    // comparison lets through a neighbour whose name merely begins the same way.
    if (e.path == kFolder || e.path.starts_with(std::string(kFolder) + "/")) {
      return malformed(lineNumber, "lists the signature folder");
    }
    // Strict order excludes duplicates too, and findEntry depends on it, already for the parent
    // lookup just below.
    if (!entries.empty() && !(entries.back().path < e.path)) {
      return malformed(lineNumber, "is out of order or repeated");
    }
    // A folder's path is a prefix of its contents' paths and so sorts before them, which means the
    // parent must already be in the list. This also refuses entries below a file or a link.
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
      // For a link the third field is the target, not a mode.
      e.target = f[2];
      if (e.target.empty() || hasControl(e.target)) {
        return malformed(lineNumber, "has an invalid link target");
      }
      // Applies even though the signature was good: a signed listing can't bring in a link that
      // leaves the folder.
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

// The whole regular file `name` in `dirfd`, never through a link, refused above `limit` bytes.
std::optional<std::string> readSmallFileAt(int dirfd, const char* name, size_t limit) {
  const UniqueFd file(::openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!file.valid()) return std::nullopt;
  struct stat st {};
  // The size is tested before the buffer is allocated, so an oversized file costs no memory.
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<uint64_t>(st.st_size) > limit) {
    return std::nullopt;
  }
  std::string bytes(static_cast<size_t>(st.st_size), '\0');
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::read(file.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A read of 0 here means the file became shorter after fstat; that is a failure, not a short
    // result.
    if (n <= 0) return std::nullopt;
    done += static_cast<size_t>(n);
  }
  return bytes;
}

// ---- Walking the folder: one listing for the verifier and the writer, so both see the same
// entries in the same order.

// One entry below the application folder, as found on disk (never through a link).
struct Found {
  // The references point at the walk's own variables and hold only during the visit call, so a
  // visitor must copy what it wants to keep.
  const std::string& path;  // relative to the application folder
  const char* name;         // its last piece, for the *at calls on dirfd
  int dirfd;                // the folder holding it
  const struct stat& st;
  char kind;  // 'd', 'f' or 'l'
};

// Calls visit(found) for every entry below the open folder `dirfd` (the application folder
// itself when `prefix` is empty) in byte order of the names, each folder's entries right after
// the folder, leaving out the signature folder at the top. A problem from `visit` ends the walk;
// so does an entry that is neither a folder, a regular file nor a symbolic link.
template <typename Visit>
std::optional<Problem> walkFolder(FileSystem& fs, int dirfd, const std::string& prefix,
                                  Visit& visit) {
  std::vector<FolderEntry> entries;
  if (fs.readFolder(dirfd, &entries) != 0) {
    return Problem{Failure::kUnreadable,
                   "couldn't list " + (prefix.empty() ? std::string("the folder") : prefix)};
  }
  for (const FolderEntry& entry : entries) {
    const std::string& name = entry.name;
    // Skipped only at the top. A folder of the same name further down is listed and checked like
    // any other.
    if (prefix.empty() && name == kFolder) continue;
    const std::string path = joinRel(prefix, name);
    if (entry.statError != 0) {
      return Problem{Failure::kUnreadable,
                     "couldn't read " + path + ": " + sysText(entry.statError)};
    }
    const struct stat& st = entry.st;
    const char kind = S_ISDIR(st.st_mode)   ? 'd'
                      : S_ISREG(st.st_mode) ? 'f'
                      : S_ISLNK(st.st_mode) ? 'l'
                                            : 0;
    if (kind == 0) {
      return Problem{Failure::kUnsupported,
                     "'" + path + "' is neither a file, a folder nor a symbolic link"};
    }
    // The folder itself is visited before it is opened, so a visitor that refuses it also keeps
    // the walk out of its contents.
    if (auto problem = visit(Found{path, name.c_str(), dirfd, st, kind})) return problem;
    if (kind == 'd') {
      UniqueFd sub;
      if (fs.openFolderAt(dirfd, name, &sub) != 0) {
        return Problem{Failure::kUnreadable, "couldn't open " + path};
      }
      // The parent's descriptor stays open during the descent, so one descriptor is in use per
      // level of depth.
      if (auto problem = walkFolder(fs, sub.get(), path, visit)) return problem;
    }
  }
  return std::nullopt;
}

// The manifest line of one entry, "\n" included, in the form the parser above reads back.
void appendLine(const Entry& e, std::string& out) {
  out += e.path;
  out += '\t';
  out += e.kind;
  out += '\t';
  // Gives three fields for a link or a folder and five for a file, the numbers parse insists on. A
  // link's mode is not written at all.
  if (e.kind == 'l') {
    out += e.target;
  } else {
    out += octal(e.mode);
    if (e.kind == 'f') {
      out += '\t';
      out += std::to_string(e.size);
      out += '\t';
      out += e.sha256;
    }
  }
  out += '\n';
}

// Checks every entry on disk against its line of the manifest.
class Checker {
 public:
  // Keeps a reference and sets the `seen` marks in the caller's list, which must outlive the
  // checker and stay sorted.
  explicit Checker(std::vector<Entry>& entries) : entries_(entries) {}

  // The cheap comparisons come first; a file is read only when its kind, mode and size already
  // agree.
  std::optional<Problem> operator()(const Found& found) {
    const std::string& path = found.path;
    Entry* entry = findEntry(entries_, path);
    if (entry == nullptr) return Problem{Failure::kExtra, path + " is not in the manifest"};
    entry->seen = true;
    if (entry->kind != found.kind) return Problem{Failure::kMismatch, path + " is of another kind"};
    const unsigned mode = found.st.st_mode & 07777;
    // A link's mode isn't in the manifest, and its entry holds 0, so it is left out of the
    // comparison.
    if (found.kind != 'l' && mode != entry->mode) {
      return Problem{Failure::kMismatch,
                     path + " has mode " + octal(mode) + " instead of " + octal(entry->mode)};
    }
    if (found.kind == 'f') {
      uint64_t size = 0;
      if (auto error = hasher_.hash(found.dirfd, found.name, path, entry->size, &size, &digest_)) {
        return Problem{Failure::kUnreadable, *error};
      }
      // Must come before the digest test: on a size difference hash reads nothing, and digest_
      // still holds the value of an earlier file.
      if (size != entry->size) {
        return Problem{Failure::kMismatch, path + " holds " + std::to_string(size) +
                                               " bytes instead of " + std::to_string(entry->size)};
      }
      if (digest_ != entry->sha256) {
        return Problem{Failure::kMismatch, path + " does not match its digest"};
      }
    } else if (found.kind == 'l') {
      // Compares the target's text and doesn't resolve it. A link that can't be read counts as a
      // mismatch.
      const auto target = readLinkAt(found.dirfd, found.name);
      if (!target || *target != entry->target) {
        return Problem{Failure::kMismatch, path + " points elsewhere"};
      }
    }
    return std::nullopt;
  }

 private:
  std::vector<Entry>& entries_;
  Hasher hasher_;
  std::string digest_;
};

// Collects the manifest line of every entry on disk.
class Describer {
 public:
  // describe passes false and sign passes true. With false the text may hold links that parse
  // would refuse.
  explicit Describer(bool refuseLinksOutside) : refuseLinksOutside_(refuseLinksOutside) {}

  std::optional<Problem> operator()(const Found& found) {
    const std::string& path = found.path;
    const auto refuse = [](std::string why) {
      return Problem{Failure::kUnsupported, std::move(why)};
    };
    // The last piece is enough, because the folders above it were visited, and their names
    // checked, earlier in the walk.
    if (hasControl(found.name)) return refuse("'" + path + "' has a control character in its name");
    // entry_ is reused, so a size, digest or target from an earlier entry may linger; appendLine
    // writes only the fields of the current kind.
    entry_.path = path;
    entry_.kind = found.kind;
    entry_.mode = found.st.st_mode & 07777;
    if (found.kind == 'f') {
      // No expected size is given, so the file is always read to its digest.
      if (auto error = hasher_.hash(found.dirfd, found.name, path, std::nullopt, &entry_.size,
                                    &entry_.sha256)) {
        return Problem{Failure::kUnreadable, *error};
      }
    } else if (found.kind == 'l') {
      auto target = readLinkAt(found.dirfd, found.name);
      if (!target) return Problem{Failure::kUnreadable, "couldn't read the link " + path};
      if (hasControl(*target)) {
        return refuse("the link '" + path + "' has a control character in its target");
      }
      if (target->empty() || (refuseLinksOutside_ && !linkStaysInside(path, *target))) {
        return Problem{Failure::kLinkOutside,
                       "the link '" + path + "' points outside the app folder (" + *target + ")"};
      }
      entry_.target = std::move(*target);
    }
    std::string line;
    appendLine(entry_, line);
    // Gathered in walk order, which is not path order. The walk gives "a", "a/c", "a-b", but '-'
    // sorts before '/', so the parser wants "a", "a-b", "a/c"; text() sorts for that reason.
    lines_.push_back(std::move(line));
    return std::nullopt;
  }

  // The manifest text, for the application folder whose own mode is `rootMode`.
  std::string text(unsigned rootMode) {
    // A tab sorts before every byte a path may hold, so sorting the lines sorts the paths.
    std::sort(lines_.begin(), lines_.end());
    // The folder's own line is put in by hand and not sorted with the rest: a file named "-x"
    // would sort before ".", while parse expects "." right after the header.
    std::string out(kHeader);
    Entry root;
    root.path = ".";
    root.kind = 'd';
    root.mode = rootMode;
    appendLine(root, out);
    for (const std::string& l : lines_) out += l;
    return out;
  }

 private:
  bool refuseLinksOutside_;
  std::vector<std::string> lines_;
  Entry entry_;
  Hasher hasher_;
};

// The manifest of `appFolder`; a problem when it cannot be read or holds what the format cannot
// describe (and, when `refuseLinksOutside`, a link that leaves the folder).
std::optional<Problem> describeFolder(FileSystem& fs, const std::string& appFolder,
                                      bool refuseLinksOutside, std::string* out) {
  UniqueFd top;
  if (fs.openFolderAt(AT_FDCWD, appFolder, &top) != 0) {
    return Problem{Failure::kUnreadable, "couldn't open " + appFolder};
  }
  struct stat st {};
  // Taken from the open descriptor, so the mode belongs to the very folder that is walked next.
  if (::fstat(top.get(), &st) != 0) {
    return Problem{Failure::kUnreadable, "couldn't read " + appFolder + ": " + sysText(errno)};
  }
  Describer describer(refuseLinksOutside);
  if (auto problem = walkFolder(fs, top.get(), "", describer)) return problem;
  *out = describer.text(st.st_mode & 07777);
  return std::nullopt;
}

// Writes `bytes` to the new file `name` in `dirfd` (mode 0666 less the umask).
bool writeNewFileAt(int dirfd, const char* name, std::string_view bytes) {
  // O_EXCL makes this fail when the name exists, even as a link, so nothing is overwritten.
  const UniqueFd file(
      ::openat(dirfd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!file.valid()) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    // A write may take only part of the bytes; the loop goes on from where it stopped.
    const ssize_t n = ::write(file.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

// Judges the text alone, without looking at the disk. The slashes in linkPath count the folders
// between the link and the top: for "a/b/link" that is 2, so "../../c" is accepted and
// "../../../c" is refused. An absolute or empty target is refused as well.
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
      // Empty pieces and "." move nowhere and don't end the leading run, so "./../c" is judged
      // like "../c", while "x/../c" is refused.
      climbing = false;
    }
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

std::optional<Problem> verify(const std::string& appFolder, std::string_view publicKeyBase64,
                              FileSystem& fs) {
  if (publicKeyBase64.empty()) {
    return Problem{Failure::kNoKey, "this build trusts no update signing key"};
  }
  const auto rawKey = Ed25519::decodeKey(publicKeyBase64);
  if (!rawKey) return Problem{Failure::kNoKey, "the trusted key is not base64 of 32 bytes"};

  // Stays open to the end: the signature folder, the mode check and the walk all start from this
  // descriptor, so they concern the same folder even if the path is renamed meanwhile.
  UniqueFd top;
  if (fs.openFolderAt(AT_FDCWD, appFolder, &top) != 0) {
    return Problem{Failure::kUnreadable, "couldn't open " + appFolder};
  }
  UniqueFd sigDir;
  if (fs.openFolderAt(top.get(), kFolder, &sigDir) != 0) {
    return Problem{Failure::kUnreadable, "the signature folder is missing"};
  }
  std::vector<FolderEntry> sigEntries;
  // The names are expected by position, which relies on the listing being sorted. As the walk
  // skips this folder, an extra file in it would go unreported without this check.
  if (fs.readFolder(sigDir.get(), &sigEntries) != 0 || sigEntries.size() != 2 ||
      sigEntries[0].name != kManifestFile || sigEntries[1].name != kSignatureFile) {
    return Problem{Failure::kUnreadable, "the signature folder holds other files"};
  }
  const auto manifest = readSmallFileAt(sigDir.get(), kManifestFile, kManifestLimit);
  // The limit is the exact signature size, so a longer file already fails here and a shorter one
  // fails the size test below.
  const auto signature = readSmallFileAt(sigDir.get(), kSignatureFile, Ed25519::kSignatureSize);
  if (!manifest || !signature) {
    return Problem{Failure::kUnreadable, "the manifest or its signature can't be read"};
  }
  // Covers the manifest's exact bytes and must stay ahead of parse, so that no unsigned text is
  // interpreted.
  if (signature->size() != Ed25519::kSignatureSize ||
      !Ed25519::valid(*rawKey, *manifest, *signature)) {
    return Problem{Failure::kBadSignature, "the manifest's signature doesn't match"};
  }

  std::vector<Entry> entries;
  unsigned rootMode = 0;
  if (auto problem = parse(*manifest, entries, &rootMode)) return problem;
  // The folder's own mode counts too: a copy whose folder anyone may write into is not the one
  // that was signed.
  struct stat st {};
  if (::fstat(top.get(), &st) != 0) {
    return Problem{Failure::kUnreadable, "couldn't read " + appFolder + ": " + sysText(errno)};
  }
  if ((st.st_mode & 07777) != rootMode) {
    return Problem{Failure::kMismatch, "the application folder has mode " +
                                           octal(st.st_mode & 07777) + " instead of " +
                                           octal(rootMode)};
  }
  Checker checker(entries);
  if (auto problem = walkFolder(fs, top.get(), "", checker)) return problem;
  // Only meaningful after a complete walk, which meets just what exists on disk. This is where a
  // listed but deleted entry shows up.
  for (const Entry& e : entries) {
    if (!e.seen) return Problem{Failure::kMissing, e.path + " is missing"};
  }
  return std::nullopt;
}

// Gives the manifest text, or nothing with the reason in *error; `error` may be null.
std::optional<std::string> describe(const std::string& appFolder, std::string* error) {
  std::string out;
  if (auto problem = describeFolder(FileSystem::real(), appFolder, false, &out)) {
    if (error != nullptr) *error = problem->detail;
    return std::nullopt;
  }
  return out;
}

// The result has the opposite sense to that of describe: nothing means success, and a string is
// the reason for failure.
std::optional<std::string> sign(const std::string& appFolder, EVP_PKEY* privateKey) {
  FileSystem& fs = FileSystem::real();
  std::string manifest;
  if (auto problem = describeFolder(fs, appFolder, true, &manifest)) return problem->detail;

  // Signs the same string that is written below, so the stored manifest and the signature belong
  // together without reading the folder again.
  const std::optional<std::string> signature = Ed25519::sign(manifest, privateKey);
  if (!signature) return std::string("couldn't sign the manifest");

  const std::string folder = appFolder + "/" + kFolder;
  // Fails when the folder already exists, so an application folder that has been signed must lose
  // its signature folder before it is signed again. Making it doesn't change the application
  // folder's own mode, which the manifest has already recorded.
  if (::mkdir(folder.c_str(), 0777) != 0) {
    return "couldn't make " + folder + ": " + sysText(errno);
  }
  UniqueFd sigDir;
  int error = fs.openFolderAt(AT_FDCWD, folder, &sigDir);
  if (error == 0 && (!writeNewFileAt(sigDir.get(), kManifestFile, manifest) ||
                     !writeNewFileAt(sigDir.get(), kSignatureFile, *signature))) {
    error = errno;
  }
  if (error != 0) return "couldn't write the manifest into " + folder + ": " + sysText(error);
  return std::nullopt;
}

}  // namespace kavo::Manifest
