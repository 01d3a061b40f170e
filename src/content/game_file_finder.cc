#include "content/game_file_finder.h"

#include <cerrno>
#include <utility>

#include "content/game_files.h"
#include "util/file_system.h"

namespace kavo {

GameFileFinder::GameFileFinder(std::string root) : root_(std::move(root)) {
  bool real = false;
  std::string resolved = GameFiles::resolvedRoot(root_, &real);
  if (real) realRoot_ = std::move(resolved);
}

GameFileFinder::Result GameFileFinder::find(std::string_view url, Folders folders) const {
  Result result;
  // The root's real location was found once, when the finder was made: resolving its symbolic
  // links again costs a system call per folder level on every request. A root that did not exist
  // then is looked for again each time.
  GameFiles::Refusal refusal = GameFiles::Refusal::kNotGameUrl;
  bool namesFolder = false;
  std::optional<std::string> path =
      realRoot_ ? GameFiles::locate(url, *realRoot_, &refusal, &namesFolder)
                : GameFiles::locate(url, GameFiles::resolvedRoot(root_), &refusal, &namesFolder);
  if (!path) {
    result.miss = refusal == GameFiles::Refusal::kMalformed ? Miss::kNotFound : Miss::kOutside;
    return result;
  }
  if (namesFolder && folders == Folders::kRefuse) {
    result.miss = Miss::kFolder;
    return result;
  }
  // Opened straight away, without a stat first: open() and the fstat() that OpenFile does anyway
  // tell all a stat would.
  int openError = 0;
  result.file = OpenFile::open(*path, &openError);
  if (!result.file && openError == EISDIR) {
    if (folders == Folders::kRefuse) {
      result.miss = Miss::kFolder;
      result.path = std::move(*path);
      return result;
    }
    // A folder is served through its own "index.html" and never listed.
    path->append("/index.html");
    result.file = OpenFile::open(*path, &openError);
  }
  result.path = std::move(*path);
  if (!result.file) {
    // What is not there (or is a folder where a page should be) is simply missing; a file that
    // exists but cannot be opened is said to be unreadable, with its reason.
    const bool missing = openError == ENOENT || openError == ENOTDIR || openError == EISDIR;
    result.miss = missing ? Miss::kNotFound : Miss::kUnreadable;
    result.error = openError;
  }
  return result;
}

ReadRefusal describeReadMiss(GameFileFinder::Miss miss, std::string_view path, int error) {
  const std::string quoted = "\"" + std::string(path) + "\"";
  switch (miss) {
    case GameFileFinder::Miss::kOutside:
      return {"outside", quoted + " is outside the game folder"};
    case GameFileFinder::Miss::kFolder:
      return {"folder", quoted + " is a folder, not a file"};
    case GameFileFinder::Miss::kUnreadable:
      return {"unreadable",
              quoted + " cannot be read: " +
                  (error == EINVAL ? std::string("not a regular file") : errorText(error))};
    case GameFileFinder::Miss::kNotFound:
    case GameFileFinder::Miss::kNone:
      break;
  }
  return {"not-found", quoted + " was not found in the game folder"};
}

}  // namespace kavo
