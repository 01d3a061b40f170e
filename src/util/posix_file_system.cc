// The real file system: each step of FileSystem is one POSIX call (or a short loop of them) that
// reports 0 or an errno value. It keeps no state, so one instance serves every thread.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "util/file_system.h"
#include "util/system.h"
#include "util/unique_fd.h"

namespace kavo {
namespace {

int writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

// Copies the rest of `in` to `out`, in the kernel when it can (copy_file_range), else through a
// buffer. Both descriptors' offsets advance, so the buffer loop carries on where the kernel
// copy stopped.
int copyContent(int in, int out) {
  bool kernelCopy = true;
  while (kernelCopy) {
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t{1} << 30, 0);
    if (n == 0) return 0;
    if (n > 0) continue;
    if (errno == EINTR) continue;
    // These say that the kernel cannot copy between these two files, not that the copy failed.
    if (errno != ENOSYS && errno != EXDEV && errno != EINVAL && errno != EOPNOTSUPP) return errno;
    kernelCopy = false;
  }
  std::string buffer(size_t{1} << 16, '\0');
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (const int error = writeAll(out, buffer.data(), static_cast<size_t>(n))) return error;
  }
}

// Syncs and closes a freshly written file; 0 or the first errno value.
int finishNewFile(UniqueFd& fd) {
  if (::fsync(fd.get()) != 0) {
    const int error = errno;
    fd.close();
    return error;
  }
  return fd.close();
}

bool isRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Opens what was just seen to be a regular file for reading. O_NONBLOCK keeps open() from
// waiting when a FIFO has been put in its place since (it has no effect on reading a regular
// file), and O_NOCTTY keeps a terminal device from becoming the process's own; the caller checks
// the type again on the open descriptor.
int openRegularForReading(const std::string& path) {
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
}

class PosixFileSystem final : public FileSystem {
 public:
  std::optional<std::string> readFile(const std::string& path, size_t limit) override {
    // Anything but a regular file is refused before it is opened: opening a FIFO waits for a
    // writer, and a device may never end.
    if (!isRegularFile(path)) return std::nullopt;
    UniqueFd fd(openRegularForReading(path));
    if (!fd.valid()) return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return std::nullopt;
    const auto size = static_cast<unsigned long long>(st.st_size);
    if (size > limit) return std::nullopt;
    std::string content(static_cast<size_t>(size), '\0');
    size_t done = 0;
    while (done < content.size()) {
      const ssize_t n = ::read(fd.get(), content.data() + done, content.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::nullopt;
      }
      if (n == 0) break;  // the file shrank while it was read: keep what was there
      done += static_cast<size_t>(n);
    }
    content.resize(done);
    return content;
  }

  EntryKind kindOf(const std::string& path) override {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return EntryKind::kNone;
    if (S_ISREG(st.st_mode)) return EntryKind::kRegular;
    if (S_ISDIR(st.st_mode)) return EntryKind::kFolder;
    return EntryKind::kOther;
  }

  int openFolder(const std::string& path, UniqueFd* folder) override {
    *folder = UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return folder->valid() ? 0 : errno;
  }

  int openFolderAt(int dirfd, const std::string& name, UniqueFd* folder) override {
    *folder =
        UniqueFd(::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return folder->valid() ? 0 : errno;
  }

  int readFolder(int dirfd, std::vector<FolderEntry>* entries) override {
    entries->clear();
    // The listing gets a descriptor of its own, which closedir() closes; it shares the caller's
    // position in the folder, so it starts again from the top.
    const int own = ::fcntl(dirfd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return errno;
    DIR* dir = ::fdopendir(own);
    if (dir == nullptr) {
      const int error = errno;
      ::close(own);
      return error;
    }
    ::rewinddir(dir);
    int error = 0;
    for (;;) {
      errno = 0;
      const dirent* found = ::readdir(dir);
      if (found == nullptr) {
        error = errno;
        break;
      }
      const std::string_view name = found->d_name;
      if (name == "." || name == "..") continue;
      FolderEntry& entry = entries->emplace_back();
      entry.name = name;
      if (::fstatat(dirfd, found->d_name, &entry.st, AT_SYMLINK_NOFOLLOW) != 0) {
        entry.statError = errno;
      }
    }
    ::closedir(dir);
    if (error != 0) {
      entries->clear();
      return error;
    }
    std::sort(entries->begin(), entries->end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    return 0;
  }

  FolderLock lockFolder(const std::string& path, bool exclusive) override {
    UniqueFd folder;
    if (const int error = openFolder(path, &folder)) return FolderLock::failed(error);
    int result;
    do {
      result = ::flock(folder.get(), (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) return FolderLock::failed(errno);
    return FolderLock(std::move(folder));
  }

  int makeDirectories(const std::string& path) override {
    if (path.empty()) return ENOENT;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    // Walks the path from its start, creating every missing component.
    size_t pos = 0;
    for (;;) {
      const size_t slash = path.find('/', pos + 1);
      const std::string prefix = path.substr(0, slash);
      pos = slash;
      if (!prefix.empty() && prefix != "/" && prefix.back() != '/') {
        if (::mkdir(prefix.c_str(), 0777) == 0) {
          // The new folder's own entry lives in its parent: sync that, so that a save written
          // into the folder right after is not lost with the folder in a power cut.
          (void)syncDirectory(sys::parentFolder(prefix));
        } else if (errno != EEXIST) {
          return errno;
        } else if (::stat(prefix.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
          return ENOTDIR;
        }
      }
      if (slash == std::string::npos) return 0;
    }
  }

  int writeNewFile(const std::string& path, std::string_view bytes) override {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd.valid()) return errno;
    if (const int error = writeAll(fd.get(), bytes.data(), bytes.size())) return error;
    return finishNewFile(fd);
  }

  int copyToNewFile(const std::string& from, const std::string& to) override {
    const EntryKind kind = kindOf(from);
    if (kind == EntryKind::kNone) return ENOENT;
    if (kind != EntryKind::kRegular) return kind == EntryKind::kFolder ? EISDIR : EINVAL;
    UniqueFd in(openRegularForReading(from));
    if (!in.valid()) return errno;
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) return errno;
    if (!S_ISREG(st.st_mode)) return S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!out.valid()) return errno;
    if (const int error = copyContent(in.get(), out.get())) return error;
    return finishNewFile(out);
  }

  int linkNewFile(const std::string& from, const std::string& to) override {
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0) return errno;
    if (!S_ISREG(st.st_mode)) return S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    if (st.st_nlink != 1) return EMLINK;
    return ::link(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  }

  std::optional<FreeSpace> freeSpace(const std::string& path) override {
    struct statvfs vfs {};
    struct stat st {};
    if (::statvfs(path.c_str(), &vfs) != 0 || ::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FreeSpace{static_cast<uint64_t>(vfs.f_bavail) * static_cast<uint64_t>(vfs.f_frsize),
                     static_cast<uint64_t>(st.st_dev)};
  }

  int renameFile(const std::string& from, const std::string& to) override {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  }

  int syncDirectory(const std::string& path) override {
    UniqueFd fd;
    if (const int error = openFolder(path, &fd)) return error;
    if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != EROFS) return errno;
    return 0;
  }

  int removeFile(const std::string& path) override {
    return ::unlink(path.c_str()) == 0 ? 0 : errno;
  }
};

}  // namespace

FileSystem& FileSystem::real() {
  static PosixFileSystem* const instance = new PosixFileSystem();  // never destroyed
  return *instance;
}

}  // namespace kavo
