// One regular file held open for reading at any offset. The game scheme handler opens the file a
// request names and hands the open file to whoever streams the body, so the body is read in the
// pieces the web engine asks for: a range of a huge file costs the bytes read and nothing more
// (no mapping of the whole file to set up and tear down), and a file that another process cuts
// short while it is being read merely ends the body early, where a memory map would have taken
// the whole process down with SIGBUS.
//
// Holders share the file through std::shared_ptr; the last one to let go closes the descriptor.
// The descriptor keeps the file reachable after it is unlinked or replaced by rename, so a body
// that is still being read stays the file it started as.
//
// Thread rules: every operation is const and the object has no mutable state (readAt() uses
// pread, which has no shared file position), so it may be used from several threads at once.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace kavo {

class OpenFile {
 public:
  // Opens the regular file at `path` for reading. Nothing when it cannot be opened or is not a
  // regular file; a FIFO is refused at once rather than waited on for a writer. Then `error`, when
  // given, receives why: the errno value of open(), EISDIR for a folder, or EINVAL for anything
  // else that is not a regular file.
  static std::shared_ptr<const OpenFile> open(const std::string& path, int* error = nullptr);

  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile();

  // The size in bytes when the file was opened. The file may change size afterwards; readAt()
  // reports what is there now.
  int64_t size() const { return size_; }

  // Reads up to `n` bytes at `offset` into `buffer`. Returns the count read, which is short or 0
  // at the current end of the file, or -1 with errno set on an error (EINVAL for a negative
  // offset). An interrupted read is retried.
  ssize_t readAt(void* buffer, size_t n, int64_t offset) const;

  // The open descriptor (read-only), for handing the file to another process, which gets a
  // duplicate of it. It stays owned by this object.
  int descriptor() const { return fd_; }

  // Tells the kernel that the file is about to be read front to back, so it reads ahead further.
  // Only a hint: failures are ignored.
  void adviseSequential() const;

 private:
  OpenFile(int fd, int64_t size) : fd_(fd), size_(size) {}

  const int fd_;
  const int64_t size_;
};

}  // namespace kavo
