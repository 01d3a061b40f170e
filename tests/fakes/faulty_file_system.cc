/*
 * Injects errors by counting calls: an operation that has a Step passes through enter() first and
 * reaches base_ unchanged when that gives 0. fail() sets a window of call numbers for one step,
 * and heal() disarms them all. kindOf and lockFolder have no Step, so they are neither counted nor
 * failed.
 */
#include "fakes/faulty_file_system.h"

#include <cerrno>
#include <limits>

namespace kavo {

void FaultyFileSystem::fail(Step step, int error, int skip, int count) {
  Slot& s = slot(step);
  s.error = error;
  s.failFromCall = s.calls + skip + 1;
  // With 2 calls made, skip 1 and count 2, calls 4 and 5 fail. The cap is tested by subtraction,
  // so a huge count cannot overflow the sum. A new plan replaces the step's earlier one.
  s.failUntilCall = count >= kAlways - s.failFromCall ? kAlways : s.failFromCall + count - 1;
}

void FaultyFileSystem::heal() {
  for (Slot& s : slots_) s.error = 0;
}

int FaultyFileSystem::enter(Step step) {
  Slot& s = slot(step);
  ++s.calls;
  return s.error != 0 && s.calls >= s.failFromCall && s.calls <= s.failUntilCall ? s.error : 0;
}

std::optional<std::string> FaultyFileSystem::readFile(const std::string& path, size_t limit) {
  // The result has no room for an errno, so any planned error reads as nothing.
  if (enter(Step::kReadFile) != 0) return std::nullopt;
  return base_.readFile(path, limit);
}

EntryKind FaultyFileSystem::kindOf(const std::string& path) { return base_.kindOf(path); }

int FaultyFileSystem::openFolder(const std::string& path, UniqueFd* folder) {
  if (const int error = enter(Step::kOpenFolder)) return error;
  return base_.openFolder(path, folder);
}

int FaultyFileSystem::openFolderAt(int dirfd, const std::string& name, UniqueFd* folder) {
  if (const int error = enter(Step::kOpenFolder)) return error;
  return base_.openFolderAt(dirfd, name, folder);
}

int FaultyFileSystem::readFolder(int dirfd, std::vector<FolderEntry>* entries) {
  if (const int error = enter(Step::kReadFolder)) {
    entries->clear();
    return error;
  }
  return base_.readFolder(dirfd, entries);
}

FolderLock FaultyFileSystem::lockFolder(const std::string& path, bool exclusive) {
  return base_.lockFolder(path, exclusive);
}

int FaultyFileSystem::makeDirectories(const std::string& path) {
  if (const int error = enter(Step::kMakeDirectories)) return error;
  return base_.makeDirectories(path);
}

int FaultyFileSystem::writeNewFile(const std::string& path, std::string_view bytes) {
  if (const int error = enter(Step::kWriteNewFile)) {
    // EEXIST means the file was already there, so nothing is written; otherwise 7 bytes leave 3.
    // The planned error is returned whatever this write gives.
    if (error != EEXIST) (void)base_.writeNewFile(path, bytes.substr(0, bytes.size() / 2));
    return error;
  }
  return base_.writeNewFile(path, bytes);
}

int FaultyFileSystem::copyToNewFile(const std::string& from, const std::string& to) {
  if (const int error = enter(Step::kCopyToNewFile)) {
    if (error != EEXIST) {
      // Reading through base_ keeps this out of the kReadFile count and its planned failures. An
      // unreadable source counts as empty.
      const auto content = base_.readFile(from, std::numeric_limits<size_t>::max());
      const std::string_view whole = content ? std::string_view(*content) : std::string_view();
      (void)base_.writeNewFile(to, whole.substr(0, whole.size() / 2));
    }
    return error;
  }
  return base_.copyToNewFile(from, to);
}

int FaultyFileSystem::renameFile(const std::string& from, const std::string& to) {
  if (const int error = enter(Step::kRenameFile)) return error;
  return base_.renameFile(from, to);
}

int FaultyFileSystem::syncDirectory(const std::string& path) {
  if (const int error = enter(Step::kSyncDirectory)) return error;
  return base_.syncDirectory(path);
}

int FaultyFileSystem::removeFile(const std::string& path) {
  // A planned failure returns before base_ is asked, so the file stays.
  if (const int error = enter(Step::kRemoveFile)) return error;
  return base_.removeFile(path);
}

}  // namespace kavo
