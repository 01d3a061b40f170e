// Reads one slice of an open file front to back in whatever pieces the caller asks for: the body
// of a game-scheme answer as the web engine pulls it, 8 KiB at a time. A system call costs far
// more than copying 8 KiB on the machines this runs on, so small asks are served from a read-ahead
// block of kReadAhead bytes filled by one pread, while an ask that covers a whole block or the
// rest of the slice is read straight into the caller's buffer without the extra copy. A slice
// that is read in one piece therefore costs exactly one pread, and a small file never allocates
// the block.
//
// A file cut short while the slice is read is an error, not an early end: the reader gives what
// is still there, then fails with ENODATA, so that the body's consumer learns that it got less
// than was promised instead of taking a truncated body for a whole one. Nothing is mapped, so
// nothing can fault.
//
// The reader holds the file and its read-ahead block only while the slice is being read: both are
// let go as soon as the last byte of the slice has been given out, so a body that has been read
// to its end but not yet closed keeps neither a descriptor nor memory.
//
// Thread rules: one reader belongs to one caller at a time; several readers may share one file.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "content/open_file.h"

namespace kavo {

class SliceReader {
 public:
  // The read-ahead block: the size `cat` reads in, large enough that the system call is a small
  // part of its cost and small enough to stay in the processor's cache while it is handed out.
  static constexpr size_t kReadAhead = 128 * 1024;

  // Reads `length` bytes of `file` from `offset`. REQUIRES: file is not null, offset >= 0 and
  // length >= 0.
  SliceReader(std::shared_ptr<const OpenFile> file, int64_t offset, int64_t length);

  // The errno value of a read that finds the file ending before the slice does.
  static constexpr int kCutShort = ENODATA;

  // Gives up to `n` bytes of the slice from the current position into `buffer` and moves past
  // them. Returns the count, which may be short; 0 at the end of the slice; -1 with errno set on a
  // read error, kCutShort when the file now ends before the slice (the position is unchanged).
  ssize_t read(void* buffer, size_t n) noexcept;

  // Moves past up to `n` bytes of the slice without reading them; returns how many.
  size_t skip(size_t n) noexcept;

  // Bytes of the slice given out or skipped so far.
  int64_t position() const { return position_; }
  int64_t length() const { return length_; }

 private:
  size_t buffered() const { return filled_ - used_; }
  // Lets go of the file and the block once the whole slice has been given out.
  void releaseAtEnd() noexcept;

  std::shared_ptr<const OpenFile> file_;
  int64_t offset_;
  int64_t length_;
  int64_t position_ = 0;
  // The read-ahead block, allocated on first need. Bytes [used_, filled_) of it are the slice's
  // bytes from position_ on.
  std::unique_ptr<char[]> block_;
  size_t filled_ = 0;
  size_t used_ = 0;
};

}  // namespace kavo
