// A file system for tests: passes every step to another one, except the steps that a test has
// told it to fail. It keeps counters and belongs to one thread.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/file_system.h"

namespace kavo {

// A failing writeNewFile or copyToNewFile first writes half of its bytes through
// the wrapped file system, the way a disk that fills up mid-write leaves a torn file, so that the
// callers' clean-up is exercised too.
class FaultyFileSystem : public FileSystem {
 public:
  enum class Step {
    kReadFile,
    kOpenFolder,  // openFolder and openFolderAt
    kReadFolder,
    kMakeDirectories,
    kWriteNewFile,
    kCopyToNewFile,
    kRenameFile,
    kSyncDirectory,
    kRemoveFile,  // the last: kSteps counts from it
  };

  explicit FaultyFileSystem(FileSystem& base = FileSystem::real()) : base_(base) {}

  static constexpr int kAlways = 1 << 30;

  // After the next `skip` calls of `step` have gone through, the `count` calls that follow fail
  // with `error` (an errno value); by default every later call fails.
  void fail(Step step, int error, int skip = 0, int count = kAlways);
  // Lets every step through again; counters are kept.
  void heal();
  // How many times `step` has been called, failed or not.
  int calls(Step step) const { return slot(step).calls; }

  std::optional<std::string> readFile(const std::string& path, size_t limit) override;
  EntryKind kindOf(const std::string& path) override;
  int openFolder(const std::string& path, UniqueFd* folder) override;
  int openFolderAt(int dirfd, const std::string& name, UniqueFd* folder) override;
  int readFolder(int dirfd, std::vector<FolderEntry>* entries) override;
  FolderLock lockFolder(const std::string& path, bool exclusive) override;
  int makeDirectories(const std::string& path) override;
  int writeNewFile(const std::string& path, std::string_view bytes) override;
  int copyToNewFile(const std::string& from, const std::string& to) override;
  int renameFile(const std::string& from, const std::string& to) override;
  int syncDirectory(const std::string& path) override;
  int removeFile(const std::string& path) override;
  // The wrapped file system's answer, unless setFreeSpace() gave one for every path.
  std::optional<FreeSpace> freeSpace(const std::string& path) override {
    return freeSpace_ ? freeSpace_ : base_.freeSpace(path);
  }
  // Makes every path report `space` (nothing: the wrapped file system answers again).
  void setFreeSpace(std::optional<FreeSpace> space) { freeSpace_ = space; }

 private:
  struct Slot {
    int calls = 0;
    int error = 0;          // 0: the step is let through
    int failFromCall = 0;   // the first call (counted from 1) that fails
    int failUntilCall = 0;  // the last call that fails
  };
  static constexpr size_t kSteps = static_cast<size_t>(Step::kRemoveFile) + 1;

  Slot& slot(Step step) { return slots_[static_cast<size_t>(step)]; }
  const Slot& slot(Step step) const { return slots_[static_cast<size_t>(step)]; }
  // Counts a call of `step` and gives the error it must fail with, or 0.
  int enter(Step step);

  FileSystem& base_;
  std::optional<FreeSpace> freeSpace_;
  std::array<Slot, kSteps> slots_{};
};

}  // namespace kavo
