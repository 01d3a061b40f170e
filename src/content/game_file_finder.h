// Finds and opens the one file of the game that a game URL names, for both ways the page reads the
// game's files: the scheme's answers (GameSchemeHandler) and KavoNative.readFile (the shell opens
// the file and hands the web process the open descriptor). Both go through find(), so a request
// that one of them refuses the other refuses too, for the same reason: the URL is resolved as
// GameFiles::locate() does (percent-decoded, normalised, confined to the root), and the file found
// is opened at once, read-only, without a stat before.
//
// The root's symbolic links are resolved once, when the finder is made; a root that does not
// exist yet is looked for again on each request.
//
// Thread rules: immutable after construction; find() may be called from any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "content/open_file.h"

namespace kavo {

class GameFileFinder {
 public:
  explicit GameFileFinder(std::string root);

  const std::string& root() const { return root_; }

  // What a URL that names a folder (its path empty or ending in "/", or a path that turns out to
  // be a folder) gets: the scheme serves the folder's own "index.html"; readFile reads files only.
  enum class Folders { kServeIndexPage, kRefuse };

  enum class Miss {
    kNone,
    kNotFound,    // nothing there, a malformed escape, or a folder without an index page
    kOutside,     // not a game URL, or a path that leaves the game folder
    kFolder,      // a folder, where only files are read (Folders::kRefuse)
    kUnreadable,  // there, but it could not be opened (see error)
  };

  struct Result {
    // The open file; null when missed.
    std::shared_ptr<const OpenFile> file;
    // The path opened, or the one that could not be opened; empty when nothing was located.
    std::string path;
    Miss miss = Miss::kNone;
    // For kUnreadable: the errno value of open(), or EINVAL for what is not a regular file.
    int error = 0;
  };

  // Locates `url` inside the root and opens what it names. Never fails otherwise.
  Result find(std::string_view url, Folders folders) const;

 private:
  std::string root_;
  // The root with its symbolic links resolved, when it existed as the finder was made.
  std::optional<std::string> realRoot_;
};

// How readFile's refusal of `path` reads for the page's maker: a code ("not-found", "outside",
// "folder", "unreadable") and a sentence naming the path as the page gave it.
struct ReadRefusal {
  std::string code;
  std::string message;
};
ReadRefusal describeReadMiss(GameFileFinder::Miss miss, std::string_view path, int error);

}  // namespace kavo
