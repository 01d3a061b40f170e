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
    case Kind::kTooDeep:
      return "save is nested too deeply (more than " + std::to_string(SaveStore::kMaxDepth) +
             " levels)";
    case Kind::kFileSystem:
      return message;
  }
  return message;
}

std::string SaveStore::defaultDirectory() {
  if (auto dir = sys::getEnv("KAVO_SAVE_DIR"); dir && !dir->empty()) {
    return sys::absolutePath(sys::expandTilde(*dir));
  }
  return standardDirectory();
}

std::string SaveStore::standardDirectory() {
  return sys::joinPath(sys::userDataDir(), "Kavo Dash");
}

SaveStore::SaveStore(std::string dir, FileSystem& fs, SaveNotices notices)
    : dir_(std::move(dir)), fs_(&fs), notices_(std::move(notices)) {}

void SaveStore::notify(const std::string& message, bool error) const {
  if (notices_) notices_(message, error);
}

void SaveStore::notifyOrHold(HeldNotices* held, std::string message, bool error) const {
  if (held) {
    held->emplace_back(std::move(message), error);
  } else {
    notify(message, error);
  }
}

void SaveStore::report(const HeldNotices& held) const {
  for (const auto& [message, error] : held) notify(message, error);
}

std::optional<std::string> SaveStore::read() const { return read(nullptr); }

std::optional<std::string> SaveStore::read(HeldNotices* held) const {
  if (!swept_) {
    swept_ = true;
    for (const std::string& name :
         fs_->removeLeftoverTemporaries(dir_, {std::string(kSaveName), std::string(kBackupName)})) {
      notifyOrHold(held, "removed leftover temporary file " + sys::joinPath(dir_, name), false);
    }
  }
  for (const std::string_view name : {kSaveName, kBackupName}) {
    const std::string path = sys::joinPath(dir_, name);
    const EntryKind kind = fs_->kindOf(path);
    if (kind == EntryKind::kNone) continue;
    if (kind != EntryKind::kRegular) {
      notifyOrHold(held, "ignored " + path + ": not a regular file", true);
      continue;
    }
    // The validator also checks that the bytes are UTF-8, so one pass decides everything.
    auto content = fs_->readFile(path, kLimit);
    if (content && json::isObjectOrArray(*content)) return content;
  }
  return std::nullopt;
}

std::optional<SaveError> SaveStore::check(std::string_view text) {
  if (text.size() > kLimit) {
    return SaveError{SaveError::Kind::kTooLarge, static_cast<long long>(text.size()), {}};
  }
  if (json::isObjectOrArray(text, kMaxDepth)) return std::nullopt;
  // Rarely reached: only a refused text is looked at again, to tell the two refusals apart.
  if (json::isObjectOrArray(text)) return SaveError{SaveError::Kind::kTooDeep, 0, {}};
  return SaveError{SaveError::Kind::kInvalidJSON, 0, {}};
}

std::optional<SaveError> SaveStore::write(std::string_view text) const {
  if (auto refusal = check(text)) return refusal;
  return writeChecked(text);
}

std::optional<SaveError> SaveStore::writeChecked(std::string_view text) const {
  return writeChecked(text, nullptr);
}

std::optional<SaveError> SaveStore::writeChecked(std::string_view text, HeldNotices* held) const {
  if (auto error = fs_->createDirectories(dir_)) {
    return SaveError{SaveError::Kind::kFileSystem, 0, std::move(*error)};
  }
  const std::string savePath = sys::joinPath(dir_, kSaveName);
  const EntryKind kind = fs_->kindOf(savePath);
  if (kind == EntryKind::kRegular) {
    // Only a backup: a save that cannot be backed up is still better stored than lost. The store
    // replaces "save.json" only by renaming, so the backup may share its file (see
    // keepCopyDurably) instead of writing the same bytes to the disk once more.
    (void)fs_->keepCopyDurably(savePath, sys::joinPath(dir_, kBackupName));
  } else if (kind == EntryKind::kOther) {
    // A FIFO or device holds no save to keep; the rename below replaces the entry itself.
    notifyOrHold(held, "replacing " + savePath + ", which is not a regular file", true);
  }
  if (auto error = fs_->writeFileDurably(savePath, text)) {
    return SaveError{SaveError::Kind::kFileSystem, 0, std::move(*error)};
  }
  return std::nullopt;
}

}  // namespace kavo
