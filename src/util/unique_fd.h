// An open file descriptor owned by one scope, the POSIX counterpart of std::unique_ptr: the
// descriptor is closed when its owner goes. A close error means nothing for a descriptor that was
// only read or listed; a writer calls close() itself and checks, since a file system may report a
// failed delayed write only there.
#pragma once

#include <utility>

namespace kavo {

class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now and gives 0 or the errno value of close(); afterwards nothing is owned.
  int close();

 private:
  int fd_;
};

}  // namespace kavo
