// Where the game's files live and how a request names one of them. The game is a folder of static
// files (the game root) served to the web view through the private "kavo://game/" scheme; this
// namespace finds that folder, forms the first page's URL, maps a requested URL to exactly one file
// inside the root (refusing anything that would climb out of it), reads the "Range" header of a
// request and labels files with their content type.
//
// Thread rules: every function is safe to call from any thread. indexURL() is computed once per
// process under the compiler's once-only guard for function-local statics; the rest hold no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kavo::GameFiles {

// The game root, computed now: $KAVO_GAME_DIR when it is set and not empty (a leading "~" expanded,
// a relative path made absolute against the current folder), else the resource folder's "game".
// The folder need not exist; a missing root just makes every resolve() fail.
std::string root();

// What keeps `root` from serving a game, as the end of a sentence about it ("<root> does not
// exist", "<root> is not a folder", "<root> has no index.html at its top", "<root> cannot be read:
// <reason>"), or nothing when its index page is there. Said at start, where the page alone would
// only show "Not found".
std::optional<std::string> rootProblem(const std::string& root);

// The first page's URL: "kavo://game/index.html", followed by "?" and the percent-encoded
// $KAVO_START_QUERY when that is set and not empty. Read once, at the first call; the same text is
// returned for the rest of the process.
const std::string& indexURL();

// What indexURL() computes for a given start query; exposed so the encoding can be checked without
// touching the process-wide cached value.
std::string indexURLFor(const std::optional<std::string>& startQuery);

// Maps a game URL ("kavo://game/" + path, optional query and fragment) to the absolute path of the
// file to serve inside `root`. The path is percent-decoded and lexically normalised, must stay
// strictly inside the root (whose symbolic links are resolved first) and must exist; a folder
// stands for its "index.html". Nothing means refused: another scheme or host, a malformed URL or
// escape, an escaped NUL, traversal out of the root, the root itself, a missing file, or a folder
// without an index page. Does at most two stat(2) calls beyond resolving the root.
std::optional<std::string> resolve(std::string_view url, std::string_view root);

// `root` as resolve() compares with it: lexically normalised, then with its symbolic links
// resolved when it exists (else in its lexical form, inside which nothing will exist either).
// `real`, when given, tells which of the two it is.
std::string resolvedRoot(std::string_view root, bool* real = nullptr);

// The path resolve() would look at for `url` inside `realRoot` (a resolvedRoot()), without
// touching the file system: decoded, normalised and confined exactly as there, a folder URL
// already standing for its "index.html", but not yet checked to exist nor, for a path that turns
// out to be a folder, pointed at that folder's index page. Nothing means refused.
//
// `why`, when given, receives the reason of a refusal; `namesFolder`, when given, whether the URL
// itself names a folder (its path is empty or ends in "/", written or decoded), whatever it
// resolves to.
enum class Refusal {
  kNotGameUrl,   // another scheme or host, no authority, or not URL text
  kMalformed,    // a malformed escape, or an escaped NUL byte
  kOutsideRoot,  // leaves the root once normalised, or names the root itself
};
std::optional<std::string> locate(std::string_view url, std::string_view realRoot,
                                  Refusal* why = nullptr, bool* namesFolder = nullptr);

// The game URL for a path that the page names one of the game's files by (KavoNative.readFile):
// a path relative to the game folder, "/"-separated and written as in a URL (percent escapes
// allowed), with or without a leading "/", becomes "kavo://game/" + path. Text that starts with a
// URL scheme ("kavo://game/x", "https://...") is taken as the URL it is, so that a game URL works
// too and anything else is refused by locate() as not the game's.
std::string urlForPath(std::string_view path);

// A half-open interval [lower, upper) of byte offsets in a file, with 0 <= lower < upper <= size.
struct ByteRange {
  int64_t lower;
  int64_t upper;

  bool operator==(const ByteRange&) const = default;
};

// Reads the value of an HTTP "Range" header for a file of `count` bytes. Only the first range of a
// "bytes=" request is honoured; an end past the file is clamped. Nothing means the header is
// unusable (malformed, unsatisfiable, or the file is empty) and the whole file should be sent.
std::optional<ByteRange> parseRange(std::string_view header, int64_t count);

// The "Content-Type" for a file extension (without the dot), matched case-insensitively;
// "application/octet-stream" for anything not in the table, including the empty extension. The
// returned text is static.
std::string_view mimeType(std::string_view extension);

// The text after the last "." of the last "/"-separated component of `path`; empty when there is
// none. This is what mimeType() is looked up with.
std::string_view pathExtension(std::string_view path);

}  // namespace kavo::GameFiles
