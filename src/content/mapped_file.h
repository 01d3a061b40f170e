// A read-only memory map of one whole file. The game scheme handler answers every request from such
// a map so that a byte range of a large file costs only the pages actually read, and the body
// handed to the web engine is a view into the map rather than a copy. Holders share the map
// through std::shared_ptr; the last one to let go unmaps it.
//
// Thread rules: the contents never change after open() (the map is private and read-only), so
// const access from several threads is safe. If another process truncates the file while it is
// mapped, reading past the new end raises SIGBUS, as with any file mapping.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace kavo {

class MappedFile {
 public:
  // Maps the regular file at `path` whole. An empty file gives a valid empty map without calling
  // mmap. Nothing when the file cannot be opened, is not a regular file (so a FIFO never blocks
  // the caller), or cannot be mapped.
  static std::shared_ptr<const MappedFile> open(const std::string& path);

  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  const char* data() const { return data_; }
  size_t size() const { return size_; }
  std::string_view bytes() const { return {data_, size_}; }

 private:
  MappedFile(const char* data, size_t size) : data_(data), size_(size) {}
  void unmap() noexcept;

  const char* data_ = nullptr;  // null exactly when size_ is 0
  size_t size_ = 0;
};

}  // namespace kavo
