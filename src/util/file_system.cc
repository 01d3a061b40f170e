#include "util/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <thread>

#include "util/system.h"

namespace kavo {
namespace {

// GNU strerror_r gives a char pointer, the XSI one an int and fills the buffer; the overloads
// take whichever this C library has.
[[maybe_unused]] const char* pickErrorText(const char* text, const char*) { return text; }
[[maybe_unused]] const char* pickErrorText(int result, const char* buffer) {
  return result == 0 ? buffer : "Unknown error";
}

std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A hidden name with a fresh UUID beside `target`, so that the rename stays inside one folder (and
// so one file system) and two writers never pick the same temporary file.
std::string temporaryPathBeside(const std::string& target) {
  const size_t slash = target.rfind('/');
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  return sys::joinPath(folderOf(target), "." + base + "." + sys::newUuid() + ".tmp");
}

std::string failure(std::string_view what, int error) {
  std::string out(what);
  out += ": ";
  out += errorText(error);
  return out;
}

// Closes a descriptor at the end of a scope. Errors of close() on a descriptor that was only read
// mean nothing; writers close explicitly and check.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now and gives 0 or the errno value of close(); a file system may report a failed
  // delayed write only here.
  int close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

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
int finishNewFile(FileDescriptor& fd) {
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

bool isUuidText(std::string_view text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

class PosixFileSystem final : public FileSystem {
 public:
  std::optional<std::string> readFile(const std::string& path, size_t limit) override {
    // Anything but a regular file is refused before it is opened: opening a FIFO waits for a
    // writer, and a device may never end.
    if (!isRegularFile(path)) return std::nullopt;
    FileDescriptor fd(openRegularForReading(path));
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

  std::vector<std::string> listFolder(const std::string& path) override {
    std::vector<std::string> names;
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return names;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
  }

  FolderLock lockFolder(const std::string& path, bool exclusive) override {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return FolderLock::failed(errno);
    int result;
    do {
      result = ::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
      const int error = errno;
      ::close(fd);
      return FolderLock::failed(error);
    }
    return FolderLock(fd);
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
          (void)syncDirectory(folderOf(prefix));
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
    FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd.valid()) return errno;
    if (const int error = writeAll(fd.get(), bytes.data(), bytes.size())) return error;
    return finishNewFile(fd);
  }

  int copyToNewFile(const std::string& from, const std::string& to) override {
    const EntryKind kind = kindOf(from);
    if (kind == EntryKind::kNone) return ENOENT;
    if (kind != EntryKind::kRegular) return kind == EntryKind::kFolder ? EISDIR : EINVAL;
    FileDescriptor in(openRegularForReading(from));
    if (!in.valid()) return errno;
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) return errno;
    if (!S_ISREG(st.st_mode)) return S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    FileDescriptor out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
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

  int renameFile(const std::string& from, const std::string& to) override {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  }

  int syncDirectory(const std::string& path) override {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return errno;
    if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != EROFS) return errno;
    return 0;
  }

  int removeFile(const std::string& path) override {
    return ::unlink(path.c_str()) == 0 ? 0 : errno;
  }
};

}  // namespace

std::string errorText(int error) {
  char buffer[256] = {};
  return pickErrorText(::strerror_r(error, buffer, sizeof buffer), buffer);
}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    error_ = other.error_;
    other.fd_ = -1;
  }
  return *this;
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the descriptor releases the lock
}

FileSystem::~FileSystem() = default;

FileSystem& FileSystem::real() {
  static PosixFileSystem* const instance = new PosixFileSystem();  // never destroyed
  return *instance;
}

std::optional<std::string> FileSystem::createDirectories(const std::string& path) {
  if (const int error = makeDirectories(path))
    return failure("could not create folder " + path, error);
  return std::nullopt;
}

std::optional<std::string> FileSystem::writeFileDurably(const std::string& path,
                                                        std::string_view bytes) {
  const FolderLock lock = lockForWriting(folderOf(path));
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
  const FolderLock lock = lockForWriting(folderOf(to));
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

int FileSystem::linkNewFile(const std::string&, const std::string&) { return ENOTSUP; }

std::optional<std::string> FileSystem::moveIntoPlace(const std::string& temp,
                                                     const std::string& target) {
  if (const int error = renameFile(temp, target)) {
    (void)removeFile(temp);
    return failure("could not replace " + target, error);
  }
  const std::string folder = folderOf(target);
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
  return name[0] == '.' && isUuidText(name.substr(1, kUuidLength)) &&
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

void FaultyFileSystem::fail(Step step, int error, int skip, int count) {
  Slot& s = slot(step);
  s.error = error;
  s.failFromCall = s.calls + skip + 1;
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
  if (enter(Step::kReadFile) != 0) return std::nullopt;
  return base_.readFile(path, limit);
}

EntryKind FaultyFileSystem::kindOf(const std::string& path) { return base_.kindOf(path); }

std::vector<std::string> FaultyFileSystem::listFolder(const std::string& path) {
  return base_.listFolder(path);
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
    if (error != EEXIST) (void)base_.writeNewFile(path, bytes.substr(0, bytes.size() / 2));
    return error;
  }
  return base_.writeNewFile(path, bytes);
}

int FaultyFileSystem::copyToNewFile(const std::string& from, const std::string& to) {
  if (const int error = enter(Step::kCopyToNewFile)) {
    if (error != EEXIST) {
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
  if (const int error = enter(Step::kRemoveFile)) return error;
  return base_.removeFile(path);
}

}  // namespace kavo
