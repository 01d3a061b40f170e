/*
 * Hands descriptors on and closes them, with -1 marking an owner that holds nothing.
 */
#include "util/unique_fd.h"

#include <unistd.h>

#include <cerrno>

namespace kavo {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

int UniqueFd::close() {
  // Cleared before ::close, so the destructor doesn't repeat a close that failed.
  const int fd = std::exchange(fd_, -1);
  if (fd < 0) return 0;
  return ::close(fd) == 0 ? 0 : errno;
}

}  // namespace kavo
