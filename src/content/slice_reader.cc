#include "content/slice_reader.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace kavo {

SliceReader::SliceReader(std::shared_ptr<const OpenFile> file, int64_t offset, int64_t length)
    : file_(std::move(file)), offset_(offset), length_(length) {
  releaseAtEnd();  // an empty slice needs nothing
}

ssize_t SliceReader::read(void* buffer, size_t n) noexcept {
  const auto left = static_cast<uint64_t>(std::max<int64_t>(0, length_ - position_));
  n = static_cast<size_t>(std::min<uint64_t>(n, left));
  if (n == 0) return 0;

  if (buffered() == 0) {
    // An ask that covers a block or the rest of the slice gains nothing from the block.
    const bool direct = n >= kReadAhead || n == left;
    if (!direct && !block_) {
      // Without memory for the block, reading each ask directly is slower but still correct.
      block_.reset(new (std::nothrow) char[kReadAhead]);
    }
    if (direct || !block_) {
      const ssize_t got = file_->readAt(buffer, n, offset_ + position_);
      if (got == 0) errno = kCutShort;
      if (got <= 0) return -1;
      position_ += got;
      releaseAtEnd();
      return got;
    }
    const auto want = static_cast<size_t>(std::min<uint64_t>(kReadAhead, left));
    const ssize_t got = file_->readAt(block_.get(), want, offset_ + position_);
    if (got == 0) errno = kCutShort;
    if (got <= 0) return -1;
    filled_ = static_cast<size_t>(got);
    used_ = 0;
  }

  const size_t take = std::min(n, buffered());
  std::memcpy(buffer, block_.get() + used_, take);
  used_ += take;
  position_ += static_cast<int64_t>(take);
  releaseAtEnd();
  return static_cast<ssize_t>(take);
}

void SliceReader::releaseAtEnd() noexcept {
  if (position_ < length_) return;
  file_.reset();
  block_.reset();
  filled_ = used_ = 0;
}

size_t SliceReader::skip(size_t n) noexcept {
  const auto left = static_cast<uint64_t>(std::max<int64_t>(0, length_ - position_));
  n = static_cast<size_t>(std::min<uint64_t>(n, left));
  // Skipped bytes that were already read ahead are dropped from the block with them.
  const size_t fromBlock = std::min(n, buffered());
  used_ += fromBlock;
  position_ += static_cast<int64_t>(n);
  releaseAtEnd();
  return n;
}

}  // namespace kavo
