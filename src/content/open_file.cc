#include "content/open_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace kavo {

std::shared_ptr<const OpenFile> OpenFile::open(const std::string& path, int* error) {
  // O_NONBLOCK keeps open() from waiting for a writer when the path names a FIFO; it has no
  // effect on reads of a regular file, and anything else is refused below.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (error != nullptr) *error = errno;
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
    ::close(fd);
    if (error != nullptr) *error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return nullptr;
  }
  return std::shared_ptr<const OpenFile>(new OpenFile(fd, static_cast<int64_t>(st.st_size)));
}

OpenFile::~OpenFile() { ::close(fd_); }

ssize_t OpenFile::readAt(void* buffer, size_t n, int64_t offset) const {
  if (offset < 0) {
    errno = EINVAL;
    return -1;
  }
  // pread may not be asked for more than SSIZE_MAX; a short count is allowed anyway.
  if (n > static_cast<size_t>(SSIZE_MAX)) n = static_cast<size_t>(SSIZE_MAX);
  for (;;) {
    const ssize_t got = ::pread(fd_, buffer, n, static_cast<off_t>(offset));
    if (got >= 0 || errno != EINTR) return got;
  }
}

void OpenFile::adviseSequential() const { (void)::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL); }

}  // namespace kavo
