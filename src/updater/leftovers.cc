#include "updater/leftovers.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>
#include <utility>

#include "updater/installer.h"
#include "util/file_system.h"
#include "util/fixed_names.h"
#include "util/system.h"

namespace kavo::Leftovers {
namespace {

constexpr std::string_view kLockSuffix = ".lock";

int openItem(const std::string& path, int flags = 0) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | flags);
  return fd;
}

// Only the names this program makes: newUuid writes upper-case letters.
bool isUuid(std::string_view text) { return sys::isUuidText(text, sys::UuidLetters::kUpperCase); }

bool sameInode(int fd, const std::string& path) {
  struct stat held {};
  struct stat named {};
  return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// Locks `path` exclusively without waiting: true when nobody holds it (or it is gone or is not
// something that can be opened, such as a link), false while someone does.
bool unused(const std::string& path, int* fd) {
  *fd = openItem(path);
  if (*fd < 0) return true;
  if (::flock(*fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(*fd);
    *fd = -1;
    return false;
  }
  return true;
}

void removeTree(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

bool gone(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// Removes `item` and its companion lock file when neither is held; gives whether anything of
// them is really gone now.
bool removeIfUnused(const std::string& item) {
  const std::string companion = item + std::string(kLockSuffix);
  int companionFd = -1;
  int itemFd = -1;
  bool removed = false;
  if (unused(companion, &companionFd) && unused(item, &itemFd)) {
    struct stat st {};
    if (::lstat(item.c_str(), &st) == 0) {
      removeTree(item);
      removed = gone(item);
    }
    if (::unlink(companion.c_str()) == 0) removed = true;
  }
  if (itemFd >= 0) ::close(itemFd);
  if (companionFd >= 0) ::close(companionFd);
  return removed;
}

}  // namespace

Hold::Hold(Hold&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), removeOnRelease_(std::move(other.removeOnRelease_)) {}

Hold& Hold::operator=(Hold&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
    removeOnRelease_ = std::move(other.removeOnRelease_);
  }
  return *this;
}

Hold::~Hold() { release(); }

void Hold::release() {
  if (fd_ < 0) return;
  // Removed while still locked, so that nobody locks the file just before it goes.
  if (!removeOnRelease_.empty()) (void)::unlink(removeOnRelease_.c_str());
  ::close(fd_);
  fd_ = -1;
}

void Hold::keepUntilExit() {
  fd_ = -1;
  removeOnRelease_.clear();
}

Hold hold(const std::string& path) {
  Hold out;
  const int fd = openItem(path);
  if (fd < 0) return out;
  if (::flock(fd, LOCK_SH) != 0) {
    ::close(fd);
    return out;
  }
  out.fd_ = fd;
  return out;
}

Hold holdCompanion(const std::string& item) {
  const std::string path = item + std::string(kLockSuffix);
  Hold out;
  // A start that removes the file between its creation and the lock leaves this process a lock
  // on a file that no longer has the name; so the name is checked again after locking.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return out;
    if (::flock(fd, LOCK_SH) == 0 && sameInode(fd, path)) {
      out.fd_ = fd;
      out.removeOnRelease_ = path;
      return out;
    }
    ::close(fd);
  }
  return out;
}

Hold holdExclusive(const std::string& path, int* error) {
  Hold out;
  *error = 0;
  // As for a companion: a holder that lets go removes the file while it still holds it, so the
  // name is checked again after locking.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      *error = errno;
      return out;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      *error = errno;
      ::close(fd);
      return out;
    }
    if (sameInode(fd, path)) {
      out.fd_ = fd;
      out.removeOnRelease_ = path;
      return out;
    }
    ::close(fd);
  }
  *error = EAGAIN;
  return out;
}

std::optional<std::string> makeWorkFolder(const std::string& tempDir, Hold* inUse,
                                          std::string* error) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::string path =
        sys::joinPath(tempDir, std::string(fixed::kUpdateTempPrefix) + sys::newUuid());
    // mkdir never takes an existing entry (a link included), so nobody else's folder is used.
    if (::mkdir(path.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      *error = "couldn't create a folder in " + tempDir + ": " + std::strerror(errno);
      return std::nullopt;
    }
    Hold held;
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && ::flock(fd, LOCK_SH) == 0 && sameInode(fd, path) && ::fstat(fd, &st) == 0 &&
        st.st_uid == ::geteuid()) {
      (void)::fchmod(fd, 0700);  // whatever the umask
      held.fd_ = fd;
      *inUse = std::move(held);
      return path;
    }
    // A starting copy's sweep took it before it was held: try another name.
    if (fd >= 0) ::close(fd);
  }
  *error = "couldn't create a private folder in " + tempDir;
  return std::nullopt;
}

bool isTempItem(std::string_view name) {
  const std::string_view prefix = fixed::kUpdateTempPrefix;
  if (!name.starts_with(prefix)) return false;
  name.remove_prefix(prefix.size());
  if (isUuid(name)) return true;
  if (name.starts_with("mnt-")) return isUuid(name.substr(4));
  for (std::string_view suffix : {std::string_view(".tar.xz"), std::string_view(".sh")}) {
    if (name.ends_with(suffix)) return isUuid(name.substr(0, name.size() - suffix.size()));
  }
  return false;
}

std::vector<std::string> sweep(const std::string& tempDir,
                               const std::optional<std::string>& currentApp) {
  FileSystem& fs = FileSystem::real();
  std::vector<std::string> candidates;
  UniqueFd dir;
  std::vector<FolderEntry> entries;
  if (fs.openFolder(tempDir, &dir) == 0 && fs.readFolder(dir.get(), &entries) == 0) {
    // Only the player's own items go. In a shared temporary folder another user's items under
    // these names are theirs, and root, who could remove them, must leave them too; an item whose
    // companion lock is someone else's (or the other way round) stays as well.
    std::map<std::string_view, bool> own;
    for (const FolderEntry& entry : entries) {
      std::string_view name = entry.name;
      // A companion lock whose item is already gone is a leftover of its own.
      if (name.ends_with(kLockSuffix)) name.remove_suffix(kLockSuffix.size());
      if (!isTempItem(name)) continue;
      bool mine = entry.statError == 0 && entry.st.st_uid == ::geteuid();
      // A working folder is also a real folder, not a link to one.
      if (name == entry.name &&
          isUuid(name.substr(std::string_view(fixed::kUpdateTempPrefix).size()))) {
        mine = mine && S_ISDIR(entry.st.st_mode);
      }
      const auto [it, inserted] = own.emplace(name, mine);
      if (!inserted) it->second = it->second && mine;
    }
    for (const auto& [name, mine] : own) {
      if (mine) candidates.push_back(sys::joinPath(tempDir, name));
    }
  }
  // Beside the application only while no copy installs into it.
  Hold installing;
  if (currentApp) {
    int error = 0;
    installing = holdExclusive(Installer::installLockFile(*currentApp), &error);
    if (installing.held()) {
      candidates.push_back(Installer::stagingFolder(*currentApp));
      candidates.push_back(*currentApp + ".old");
    }
  }
  std::vector<std::string> removed;
  for (const std::string& item : candidates) {
    if (removeIfUnused(item)) removed.push_back(item);
  }
  return removed;
}

}  // namespace kavo::Leftovers
