#include "util/file_system.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <thread>
#include <utility>

#include "util/system.h"

namespace kavo {
namespace {

// GNU strerror_r gives a char pointer, the XSI one an int and fills the buffer; the overloads
// take whichever this C library has.
[[maybe_unused]] const char* pickErrorText(const char* text, const char*) { return text; }
[[maybe_unused]] const char* pickErrorText(int result, const char* buffer) {
  return result == 0 ? buffer : "Unknown error";
}

// A hidden name with a fresh UUID beside `target`, so that the rename stays inside one folder (and
// so one file system) and two writers never pick the same temporary file.
std::string temporaryPathBeside(const std::string& target) {
  const size_t slash = target.rfind('/');
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  return sys::joinPath(sys::parentFolder(target), "." + base + "." + sys::newUuid() + ".tmp");
}

std::string failure(std::string_view what, int error) {
  std::string out(what);
  out += ": ";
  out += errorText(error);
  return out;
}

}  // namespace

std::string errorText(int error) {
  char buffer[256] = {};
  return pickErrorText(::strerror_r(error, buffer, sizeof buffer), buffer);
}

FileSystem::~FileSystem() = default;

std::optional<std::string> FileSystem::createDirectories(const std::string& path) {
  if (const int error = makeDirectories(path))
    return failure("could not create folder " + path, error);
  return std::nullopt;
}

std::optional<std::string> FileSystem::writeFileDurably(const std::string& path,
                                                        std::string_view bytes) {
  const FolderLock lock = lockForWriting(sys::parentFolder(path));
  const std::string temp = temporaryPathBeside(path);
  if (const int error = writeNewFile(temp, bytes)) {
    // EEXIST means the name belongs to someone else's file, which must stay.
    if (error != EEXIST) (void)removeFile(temp);
    return failure("could not write " + path, error);
  }
  return moveIntoPlace(temp, path);
}

std::optional<std::string> FileSystem::copyFileDurably(const std::string& from,
                                                       const std::string& to) {
  const FolderLock lock = lockForWriting(sys::parentFolder(to));
  const std::string temp = temporaryPathBeside(to);
  if (const int error = copyToNewFile(from, temp)) {
    if (error != EEXIST) (void)removeFile(temp);
    return failure("could not copy " + from + " to " + to, error);
  }
  return moveIntoPlace(temp, to);
}

std::optional<std::string> FileSystem::keepCopyDurably(const std::string& from,
                                                       const std::string& to) {
  const std::string temp = temporaryPathBeside(to);
  // The file's content was synced when it was written; only the new name needs the folder sync
  // that moveIntoPlace makes.
  if (linkNewFile(from, temp) == 0) return moveIntoPlace(temp, to);
  return copyFileDurably(from, to);
}

std::vector<std::string> FileSystem::listFolder(const std::string& path) {
  std::vector<std::string> names;
  UniqueFd folder;
  std::vector<FolderEntry> entries;
  if (openFolder(path, &folder) != 0 || readFolder(folder.get(), &entries) != 0) return names;
  names.reserve(entries.size());
  for (FolderEntry& entry : entries) names.push_back(std::move(entry.name));
  return names;
}

int FileSystem::linkNewFile(const std::string&, const std::string&) { return ENOTSUP; }

std::optional<FreeSpace> FileSystem::freeSpace(const std::string&) { return std::nullopt; }

std::optional<std::string> FileSystem::moveIntoPlace(const std::string& temp,
                                                     const std::string& target) {
  if (const int error = renameFile(temp, target)) {
    (void)removeFile(temp);
    return failure("could not replace " + target, error);
  }
  const std::string folder = sys::parentFolder(target);
  if (const int error = syncDirectory(folder))
    return failure("could not sync folder " + folder, error);
  return std::nullopt;
}

FolderLock FileSystem::lockForWriting(const std::string& folder) {
  // Only a clean-up holds the lock exclusively, for as long as it takes to list the folder and
  // remove a few files; a lock held longer than this is somebody else's, and the write goes on.
  constexpr int kTries = 50;
  for (int i = 1;; ++i) {
    FolderLock lock = lockFolder(folder, /*exclusive=*/false);
    if (lock.held() || lock.error() != EWOULDBLOCK || i == kTries) return lock;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

bool FileSystem::isTemporaryNameFor(std::string_view name, std::string_view target) {
  constexpr std::string_view kSuffix = ".tmp";
  constexpr size_t kUuidLength = 36;
  if (name.size() != 1 + target.size() + 1 + kUuidLength + kSuffix.size()) return false;
  if (name[0] != '.' || name.substr(1, target.size()) != target) return false;
  name.remove_prefix(1 + target.size());
  return name[0] == '.' &&
         sys::isUuidText(name.substr(1, kUuidLength), sys::UuidLetters::kEitherCase) &&
         name.substr(1 + kUuidLength) == kSuffix;
}

std::vector<std::string> FileSystem::removeLeftoverTemporaries(
    const std::string& folder, const std::vector<std::string>& targets) {
  std::vector<std::string> removed;
  // A writer in another copy of the program holds the lock shared while its temporary file
  // exists: its file is not left over, and the clean-up waits for the next start.
  const FolderLock lock = lockFolder(folder, /*exclusive=*/true);
  if (!lock.held()) return removed;
  for (std::string& name : listFolder(folder)) {
    for (const std::string& target : targets) {
      if (!isTemporaryNameFor(name, target)) continue;
      if (removeFile(sys::joinPath(folder, name)) == 0) removed.push_back(std::move(name));
      break;
    }
  }
  return removed;
}

}  // namespace kavo
