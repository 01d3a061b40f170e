#include "save/save_store.h"

#include <utility>

#include "util/json.h"
#include "util/system.h"

namespace kavo {
namespace {

constexpr std::string_view kSaveName = "save.json";
constexpr std::string_view kBackupName = "save.json.bak";

}  // namespace

std::string SaveError::description() const {
  switch (kind) {
    case Kind::kTooLarge:
      return "save is too large (" + std::to_string(byteCount) + " bytes, limit " +
             std::to_string(SaveStore::kLimit) + ")";
    case Kind::kInvalidJSON:
      return "save is not valid JSON (must be an object or array)";
    case Kind::kFileSystem:
      return message;
  }
  return message;
}

std::string SaveStore::defaultDirectory() {
  if (auto dir = sys::getEnv("KAVO_SAVE_DIR"); dir && !dir->empty()) {
    return sys::absolutePath(sys::expandTilde(*dir));
  }
  return sys::joinPath(sys::userDataDir(), "Kavo Dash");
}

SaveStore::SaveStore(std::string dir, FileSystem& fs) : dir_(std::move(dir)), fs_(&fs) {}

std::optional<std::string> SaveStore::read() const {
  for (const std::string_view name : {kSaveName, kBackupName}) {
    // The validator also checks that the bytes are UTF-8, so one pass decides everything.
    auto content = fs_->readFile(sys::joinPath(dir_, name), kLimit);
    if (content && json::isObjectOrArray(*content)) return content;
  }
  return std::nullopt;
}

std::optional<SaveError> SaveStore::write(std::string_view text) const {
  if (text.size() > kLimit) {
    return SaveError{SaveError::Kind::kTooLarge, static_cast<long long>(text.size()), {}};
  }
  if (!json::isObjectOrArray(text)) return SaveError{SaveError::Kind::kInvalidJSON, 0, {}};

  if (auto error = fs_->createDirectories(dir_)) {
    return SaveError{SaveError::Kind::kFileSystem, 0, std::move(*error)};
  }
  const std::string savePath = sys::joinPath(dir_, kSaveName);
  if (fs_->exists(savePath)) {
    // Only a backup: a save that cannot be backed up is still better stored than lost. The store
    // replaces "save.json" only by renaming, so the backup may share its file (see
    // keepCopyDurably) instead of writing the same bytes to the disk once more.
    (void)fs_->keepCopyDurably(savePath, sys::joinPath(dir_, kBackupName));
  }
  if (auto error = fs_->writeFileDurably(savePath, text)) {
    return SaveError{SaveError::Kind::kFileSystem, 0, std::move(*error)};
  }
  return std::nullopt;
}

}  // namespace kavo
