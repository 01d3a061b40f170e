#include "save/save_store.h"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <utility>

#include "util/json.h"
#include "util/system.h"

namespace kavo {
namespace {

constexpr std::string_view kSaveName = "save.json";
constexpr std::string_view kBackupName = "save.json.bak";
constexpr std::string_view kDamagedPrefix = "save.json.damaged-";

// The moment in UTC as a name part that sorts by time, e.g. "20261218T150906Z".
std::string timeStamp() {
  const time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  struct tm parts {};
  gmtime_r(&now, &parts);
  char text[32];
  if (strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts) == 0) return "0";
  return text;
}

// A text the store would write: within the size limit, UTF-8, an object or array no deeper than
// the writing limit. A save nested deeper than the store would write is one the page may fail to
// read back, so reading holds saves on disk to the same rule.
bool isUsable(const std::optional<std::string>& content) {
  return content && json::isObjectOrArray(*content, SaveStore::kMaxDepth);
}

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

// A file's identity and last change, as stat(2) gives them: equal only while nobody has replaced
// or changed the file.
struct SaveStore::Written {
  std::mutex mutex;
  bool known = false;
  struct stat identity {};
};

namespace {
bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}
}  // namespace

SaveStore::SaveStore(std::string dir, FileSystem& fs, SaveNotices notices)
    : dir_(std::move(dir)),
      fs_(&fs),
      notices_(std::move(notices)),
      written_(std::make_shared<Written>()) {}

bool SaveStore::stillWrittenByUs(const std::string& savePath) const {
  struct stat now {};
  if (::stat(savePath.c_str(), &now) != 0) return false;
  std::lock_guard<std::mutex> lock(written_->mutex);
  return written_->known && sameFile(written_->identity, now);
}

void SaveStore::rememberWritten(const std::string& savePath) const {
  struct stat now {};
  const bool known = ::stat(savePath.c_str(), &now) == 0;
  std::lock_guard<std::mutex> lock(written_->mutex);
  written_->known = known;
  written_->identity = now;
}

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
  // A regular "save.json" that does not pass is said once, here, as the game starts without it.
  // When its bytes were read and refused it is also set aside, so that the next save's backup
  // step never copies it over the good backup; one that could not be read at all is left for
  // the next save to set aside, since a read can fail for reasons that pass.
  std::optional<std::string> problem;
  std::string keptAs;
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
    if (isUsable(content)) {
      if (problem) {
        notifyOrHold(held, "save.json " + *problem + "; started from the backup" + keptAs, true);
      }
      return content;
    }
    if (name == kSaveName) {
      problem = content ? "was damaged" : "could not be read";
      if (content) keptAs = setAsideDamaged(held);
    }
  }
  if (problem)
    notifyOrHold(held, "save.json " + *problem + "; started without a save" + keptAs, true);
  return std::nullopt;
}

std::string SaveStore::freeName(std::string_view base, std::string_view after) const {
  const std::string stamped = std::string(base) + timeStamp();
  // Within one second the names are numbered, so that they still sort by age, also after the
  // ones (`after`, the newest of their kind) that an earlier call made in that second.
  const bool sameSecond = after.substr(0, stamped.size()) == stamped;
  std::string name = stamped;
  for (int n = 2;
       fs_->kindOf(sys::joinPath(dir_, name)) != EntryKind::kNone || (sameSecond && name <= after);
       ++n) {
    char number[16];
    std::snprintf(number, sizeof number, "-%04d", n);
    name = stamped + number;
  }
  return name;
}

std::string SaveStore::setAsideDamaged(HeldNotices* held) const {
  std::vector<std::string> kept;
  for (std::string& entry : fs_->listFolder(dir_)) {
    if (entry.rfind(kDamagedPrefix, 0) == 0) kept.push_back(std::move(entry));
  }
  std::sort(kept.begin(), kept.end());
  const std::string name = freeName(kDamagedPrefix, kept.empty() ? "" : kept.back());
  const int error = fs_->renameFile(sys::joinPath(dir_, kSaveName), sys::joinPath(dir_, name));
  if (error != 0) return " (it could not be kept aside: " + errorText(error) + ")";
  (void)fs_->syncDirectory(dir_);
  // Only the newest few are kept: a save that keeps getting damaged must not fill the folder.
  kept.push_back(name);
  for (size_t i = 0; i + kDamagedKept < kept.size(); ++i) {
    if (fs_->removeFile(sys::joinPath(dir_, kept[i])) != 0) {
      notifyOrHold(held, "could not remove the old damaged save " + sys::joinPath(dir_, kept[i]),
                   true);
    }
  }
  return " (kept as " + sys::joinPath(dir_, name) + ")";
}

std::optional<std::string> SaveStore::moveObstacleAside(std::string_view name, EntryKind kind,
                                                        HeldNotices* held) const {
  const std::string path = sys::joinPath(dir_, name);
  const std::string aside = freeName(std::string(name) + ".unusable-");
  if (const int error = fs_->renameFile(path, sys::joinPath(dir_, aside))) {
    return "could not move " + path + " out of the way: " + errorText(error);
  }
  (void)fs_->syncDirectory(dir_);
  notifyOrHold(held,
               "moved " + path + " aside to " + aside + ": it was " +
                   (kind == EntryKind::kFolder ? "a folder" : "not a regular file") +
                   " where the save belongs",
               true);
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
  const std::string backupPath = sys::joinPath(dir_, kBackupName);
  // Whatever is not a regular file where the save or its backup belongs (a folder, a FIFO, a
  // socket, a device) is moved aside whole, never emptied or replaced: the player may have put it
  // there, and the save must still be written.
  for (const std::string_view name : {kSaveName, kBackupName}) {
    const EntryKind kind = fs_->kindOf(sys::joinPath(dir_, name));
    if (kind != EntryKind::kFolder && kind != EntryKind::kOther) continue;
    if (auto error = moveObstacleAside(name, kind, held)) {
      if (name == kBackupName) {
        notifyOrHold(held, *error, true);  // the save is still better stored without a backup
        continue;
      }
      return SaveError{SaveError::Kind::kFileSystem, 0, std::move(*error)};
    }
  }
  if (fs_->kindOf(savePath) == EntryKind::kRegular) {
    // A save of several MiB is read and checked again only when it is not the one written last.
    if (stillWrittenByUs(savePath) || isUsable(fs_->readFile(savePath, kLimit))) {
      // Only a backup: a save that cannot be backed up is still better stored than lost. The
      // store replaces "save.json" only by renaming, so the backup may share its file (see
      // keepCopyDurably) instead of writing the same bytes to the disk once more.
      (void)fs_->keepCopyDurably(savePath, backupPath);
    } else {
      // A damaged save never takes the place of a good backup.
      const std::string keptAs = setAsideDamaged(held);
      notifyOrHold(held, "save.json was damaged; the backup was kept" + keptAs, true);
    }
  }
  if (auto error = fs_->writeFileDurably(savePath, text)) {
    return SaveError{SaveError::Kind::kFileSystem, 0, std::move(*error)};
  }
  rememberWritten(savePath);
  return std::nullopt;
}

}  // namespace kavo
