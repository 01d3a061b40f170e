#include "content/slice_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "game_fixture.h"

namespace kavo {
namespace {

using content_test::GameFolder;

constexpr size_t kBlock = SliceReader::kReadAhead;
constexpr int64_t kBlockBytes = static_cast<int64_t>(kBlock);

// A file a few read-ahead blocks long whose bytes differ from those at any nearby offset.
std::string patternBytes(size_t size) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 7 + i / 251) % 256);
  return out;
}

// Reads the reader to its end (or its first error) in asks of `chunk` bytes; the bytes given.
std::string drain(SliceReader& reader, size_t chunk) {
  std::string out;
  std::vector<char> buf(chunk);
  for (;;) {
    const ssize_t n = reader.read(buf.data(), chunk);
    if (n <= 0) break;
    out.append(buf.data(), static_cast<size_t>(n));
  }
  return out;
}

class SliceReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_.write("game/big.bin", bytes_);
    file_ = OpenFile::open(path_);
    ASSERT_NE(file_, nullptr);
  }

  GameFolder folder_;
  const std::string path_ = folder_.game() + "/big.bin";
  const std::string bytes_ = patternBytes(3 * kBlock + 5000);
  std::shared_ptr<const OpenFile> file_;
};

TEST_F(SliceReaderTest, AnyAskSizeGivesExactlyTheSlice) {
  struct Slice {
    int64_t offset, length;
  };
  // Asks smaller than, equal to and larger than the block, and slices that start off a block
  // boundary, end inside one, are empty, or are a single byte.
  const auto size = static_cast<int64_t>(bytes_.size());
  for (const Slice s : {Slice{0, size}, Slice{12345, 2 * kBlockBytes + 7},
                        Slice{kBlockBytes - 1, 3}, Slice{100, 0}, Slice{size - 1, 1}}) {
    for (const size_t chunk :
         {size_t{1}, size_t{7}, size_t{8192}, kBlock - 1, kBlock, kBlock + 1, 4 * kBlock}) {
      SCOPED_TRACE("slice " + std::to_string(s.offset) + "+" + std::to_string(s.length) +
                   " in asks of " + std::to_string(chunk));
      SliceReader reader(file_, s.offset, s.length);
      EXPECT_EQ(drain(reader, chunk), bytes_.substr(s.offset, s.length));
      EXPECT_EQ(reader.position(), s.length);
      char more = 0;
      EXPECT_EQ(reader.read(&more, 1), 0) << "read past the end of the slice";
    }
  }
}

TEST_F(SliceReaderTest, SkipMovesPastBytesReadAheadOrNot) {
  SliceReader reader(file_, 10, 2 * kBlockBytes);
  std::string got(100, '\0');
  ASSERT_EQ(reader.read(got.data(), 100), 100);  // fills the block
  EXPECT_EQ(reader.skip(50), 50u);               // inside the block
  ASSERT_EQ(reader.read(got.data(), 100), 100);
  EXPECT_EQ(got, bytes_.substr(10 + 150, 100));
  EXPECT_EQ(reader.skip(kBlock), kBlock);  // past the block's end
  ASSERT_EQ(reader.read(got.data(), 100), 100);
  EXPECT_EQ(got, bytes_.substr(10 + 250 + kBlock, 100));
  EXPECT_EQ(reader.skip(10 * kBlock), kBlock - 350);  // clamped to the slice
  EXPECT_EQ(reader.position(), static_cast<int64_t>(2 * kBlock));
  EXPECT_EQ(reader.read(got.data(), 100), 0);
}

TEST_F(SliceReaderTest, FileCutShortFailsTheSliceAfterWhatIsLeft) {
  // The slice starts at 1000; the file is cut to `cutTo` after `before` bytes were read. What was
  // already read ahead is still given out; after that the next read fails with kCutShort, never
  // an end that would pass the short slice off as whole.
  struct Case {
    size_t before, ask;
    size_t cutTo, end;
  };
  for (const Case& c :
       {Case{8192, 8192, 1000 + kBlock / 2, 1000 + kBlock},
        Case{0, 8192, 1000 + kBlock / 2, 1000 + kBlock / 2},
        Case{0, 4 * kBlock, 1000 + kBlock / 2, 1000 + kBlock / 2}, Case{0, 8192, 500, 1000}}) {
    SCOPED_TRACE("cut to " + std::to_string(c.cutTo) + " after " + std::to_string(c.before) +
                 ", asks of " + std::to_string(c.ask));
    folder_.write("game/big.bin", bytes_);
    const auto file = OpenFile::open(path_);
    ASSERT_NE(file, nullptr);
    SliceReader reader(file, 1000, 3 * kBlockBytes);
    std::string got(c.before, '\0');
    if (c.before > 0) {
      ASSERT_EQ(reader.read(got.data(), c.before), static_cast<ssize_t>(c.before));
    }
    ASSERT_EQ(::truncate(path_.c_str(), static_cast<off_t>(c.cutTo)), 0);
    got += drain(reader, c.ask);
    EXPECT_EQ(got, bytes_.substr(1000, c.end - 1000));
    EXPECT_EQ(reader.position(), static_cast<int64_t>(c.end - 1000));
    std::vector<char> more(c.ask);
    errno = 0;
    EXPECT_EQ(reader.read(more.data(), c.ask), -1);
    EXPECT_EQ(errno, SliceReader::kCutShort);
    EXPECT_EQ(reader.position(), static_cast<int64_t>(c.end - 1000)) << "the failure is final";
  }
}

// A slice read to its end, or skipped to it, no longer holds the file: a body the engine has
// finished but not yet closed keeps no descriptor.
TEST_F(SliceReaderTest, LetsGoOfTheFileAtTheEndOfTheSlice) {
  const long before = file_.use_count();
  {
    SliceReader reader(file_, 0, 100);
    EXPECT_EQ(file_.use_count(), before + 1);
    EXPECT_EQ(drain(reader, 8192), bytes_.substr(0, 100));
    EXPECT_EQ(file_.use_count(), before) << "read to the end";
  }
  {
    SliceReader reader(file_, 0, 3 * kBlockBytes);
    std::string got(10, '\0');
    ASSERT_EQ(reader.read(got.data(), 10), 10);
    EXPECT_EQ(file_.use_count(), before + 1);
    EXPECT_EQ(reader.skip(10 * kBlock), 3 * kBlock - 10);
    EXPECT_EQ(file_.use_count(), before) << "skipped to the end";
    EXPECT_EQ(reader.read(got.data(), 10), 0);
  }
  SliceReader empty(file_, 5, 0);
  EXPECT_EQ(file_.use_count(), before) << "an empty slice";
}

TEST_F(SliceReaderTest, ReadErrorIsReportedWithErrno) {
  // A slice that runs past the largest offset a file can have: the read fails and the position
  // stays put.
  SliceReader reader(file_, INT64_MAX - 2, 8);
  char buf[8];
  errno = 0;
  EXPECT_EQ(reader.read(buf, sizeof buf), -1);
  EXPECT_NE(errno, 0);
  EXPECT_EQ(reader.position(), 0);
}

}  // namespace
}  // namespace kavo
