#include "updater/exchange.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "updater/installer.h"
#include "util/file_system.h"
#include "util/fixed_names.h"
#include "util/system.h"
#include "util/unique_fd.h"

#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1 << 1)
#endif

namespace kavo::Exchange {
namespace {

std::string nameOf(std::string_view path) { return std::string(path.substr(path.rfind('/') + 1)); }

// Absolute, no empty, "." or ".." piece, no trailing slash.
bool plainAbsolute(std::string_view path) {
  if (path.size() < 2 || path.front() != '/' || path.back() == '/') return false;
  size_t start = 1;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view piece = path.substr(start, end - start);
    if (piece.empty() || piece == "." || piece == "..") return false;
    start = end + 1;
  }
  return true;
}

bool isAppName(std::string_view name) {
  const std::string_view suffix = fixed::kAppFolderSuffix;
  return name.size() > suffix.size() && name.ends_with(suffix);
}

// A real folder, not a link to one.
bool isFolder(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string failure(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

// The errors by which a file system says it cannot exchange two entries.
bool cannotExchange(int error) {
  return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == EPERM;
}

int renameWith(const Calls& calls, int fromDir, const std::string& from, int toDir,
               const std::string& to, unsigned flags) {
  if (calls.aroundRename) calls.aroundRename();
  const int rc = calls.renameat2(fromDir, from.c_str(), toDir, to.c_str(), flags);
  const int error = errno;
  if (calls.aroundRename) calls.aroundRename();
  errno = error;
  return rc;
}

// fsync of every file and folder of the tree open at `dirfd` (links are not followed), reached
// from that descriptor alone: only the new copy's own data is waited for, not everything else on
// its file system as syncfs would. Gives 0 or the first errno value.
int syncTree(int dirfd) {
  FileSystem& fs = FileSystem::real();
  std::vector<FolderEntry> entries;
  if (const int error = fs.readFolder(dirfd, &entries)) return error;
  for (const FolderEntry& entry : entries) {
    if (entry.statError != 0) return entry.statError;
    if (S_ISDIR(entry.st.st_mode)) {
      UniqueFd folder;
      if (const int error = fs.openFolderAt(dirfd, entry.name, &folder)) return error;
      if (const int error = syncTree(folder.get())) return error;
    } else if (S_ISREG(entry.st.st_mode)) {
      const UniqueFd file(
          ::openat(dirfd, entry.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
      if (!file.valid()) return errno;
      if (::fsync(file.get()) != 0) return errno;
    }
  }
  return ::fsync(dirfd) == 0 ? 0 : errno;
}

// Why the folder open at `fd` (`path` for the message) may not take part in the swap: it must
// belong to the running user and be writable by nobody else; the staging folder must be private
// (mode 0700) as the install made it.
std::optional<std::string> unsafe(int fd, const std::string& path, bool privateFolder) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return failure("couldn't look at " + path, errno);
  if (st.st_uid != ::geteuid()) return path + " belongs to another user";
  if (privateFolder ? (st.st_mode & 077) != 0 : (st.st_mode & S_IWOTH) != 0) {
    return path + " may be changed by other users";
  }
  if (!privateFolder && (st.st_mode & S_IWGRP) != 0 &&
      !Installer::isPrivateGroup(st.st_gid, st.st_uid)) {
    return path + " may be changed by other users";
  }
  return std::nullopt;
}

}  // namespace

Calls realCalls() {
  Calls calls;
  calls.renameat2 = [](int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
    return static_cast<int>(::syscall(SYS_renameat2, fromDir, from, toDir, to, flags));
  };
  return calls;
}

std::optional<std::string> checkPaths(const std::string& staged, const std::string& current) {
  if (!plainAbsolute(staged) || !plainAbsolute(current)) {
    return "both paths must be absolute, without \".\", \"..\" or empty parts";
  }
  if (!isAppName(nameOf(current)) || !isAppName(nameOf(staged))) {
    return "both paths must name application folders (ending in \".app\")";
  }
  const std::string staging = Installer::stagingFolder(current);
  if (sys::parentFolder(staged) != staging) {
    return "the new copy must lie in the staging folder " + staging;
  }
  if (!isFolder(current)) return "no application folder at " + current;
  if (!isFolder(staging)) return "no staging folder at " + staging;
  if (!isFolder(staged)) return "no new copy at " + staged;
  return std::nullopt;
}

Result swap(const std::string& staged, const std::string& current, const Calls& calls) {
  Result result;
  if (auto refused = checkPaths(staged, current)) {
    result.error = std::move(refused);
    return result;
  }
  // Every folder is opened once, each from the one that holds it and never through a link, and
  // checked through its descriptor; the renames below go through the same descriptors, so
  // nothing put at one of the paths after these checks takes part.
  const std::string stagingPath = sys::parentFolder(staged);
  const std::string parentPath = sys::parentFolder(current);
  // Each opened from the one that holds it (the parent from its path), never through a link.
  const auto open = [&result](int at, const std::string& path, UniqueFd* folder) {
    const int error =
        FileSystem::real().openFolderAt(at, at == AT_FDCWD ? path : nameOf(path), folder);
    if (error != 0) result.error = failure("couldn't open " + path, error);
    return error == 0;
  };
  UniqueFd parent;
  if (!open(AT_FDCWD, parentPath, &parent)) return result;
  struct stat parentStat {};
  if (::fstat(parent.get(), &parentStat) != 0) {
    result.error = failure("couldn't look at " + parentPath, errno);
    return result;
  }
  if (auto why = Installer::othersMayChange(parentStat, ::geteuid())) {
    result.error = parentPath + " isn't safe for an update: " + *why;
    return result;
  }
  UniqueFd staging, currentFolder, stagedFolder;
  if (!open(parent.get(), stagingPath, &staging) || !open(parent.get(), current, &currentFolder) ||
      !open(staging.get(), staged, &stagedFolder)) {
    return result;
  }
  for (const auto& [fd, path, privateFolder] : {std::tuple{staging.get(), stagingPath, true},
                                                std::tuple{currentFolder.get(), current, false},
                                                std::tuple{stagedFolder.get(), staged, false}}) {
    if (auto why = unsafe(fd, path, privateFolder)) {
      result.error = std::move(why);
      return result;
    }
  }
  // In use: a starting copy of the program leaves the staging folder alone while this runs.
  (void)::flock(staging.get(), LOCK_SH);

  // Everything of the new copy reaches the disk before any name points at it.
  if (const int error = syncTree(stagedFolder.get())) {
    result.error = failure("couldn't write the new copy to disk", error);
    return result;
  }

  const std::string stagedName = nameOf(staged);
  const std::string currentName = nameOf(current);
  if (renameWith(calls, staging.get(), stagedName, parent.get(), currentName, RENAME_EXCHANGE) ==
      0) {
    result.exchanged = true;
  } else if (const int error = errno; !cannotExchange(error)) {
    result.error = failure("couldn't exchange " + staged + " and " + current, error);
    return result;
  } else {
    // The file system has no exchange: move the old copy aside, the new one in, and the old one
    // back should the second move fail.
    const std::string oldName = currentName + ".old";
    if (renameWith(calls, parent.get(), currentName, parent.get(), oldName, 0) != 0) {
      result.error = failure("couldn't move " + current + " aside", errno);
      return result;
    }
    if (renameWith(calls, staging.get(), stagedName, parent.get(), currentName, 0) != 0) {
      result.error = failure("couldn't move " + staged + " to " + current, errno);
      (void)renameWith(calls, parent.get(), oldName, parent.get(), currentName, 0);
      (void)::fsync(parent.get());
      return result;
    }
  }
  // The new names last too.
  (void)::fsync(parent.get());
  (void)::fsync(staging.get());
  return result;
}

int runMode(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: kavo-dash --exchange STAGED CURRENT\n", stderr);
    return 2;
  }
  Calls calls = realCalls();
#if KAVO_TEST_HOOKS
  if (auto ms = sys::getEnv("KAVO_TEST_SLOW_RENAME_MS"); ms && !ms->empty()) {
    const long pause = std::strtol(ms->c_str(), nullptr, 10);
    calls.aroundRename = [pause] { std::this_thread::sleep_for(std::chrono::milliseconds(pause)); };
    std::fputs("[native] test hook: every rename of the swap waits KAVO_TEST_SLOW_RENAME_MS\n",
               stderr);
  }
#endif
  const Result result = swap(argv[0], argv[1], calls);
  if (result.error) {
    const std::string line = "[native] the update couldn't be swapped in: " + *result.error + "\n";
    std::fputs(line.c_str(), stderr);
    return 1;
  }
  return 0;
}

}  // namespace kavo::Exchange
