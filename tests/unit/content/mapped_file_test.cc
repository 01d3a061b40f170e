/*
 * Opens files as shared read-only maps and checks their bytes, the refusal of anything but a
 * regular file, and who holds the map after a move or after the file is deleted.
 */
#include "content/mapped_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "game_fixture.h"

namespace kavo {
namespace {

using content_test::GameFolder;

TEST(MappedFileTest, MapsWholeFile) {
  GameFolder folder;
  const auto file = MappedFile::open(folder.game() + "/theme.mp3");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(file->size(), 1000u);
  for (size_t i = 0; i < file->size(); ++i) {
    // The cast matters because char may be signed: bytes from 128 up would otherwise compare as
    // negative.
    ASSERT_EQ(static_cast<unsigned char>(file->data()[i]), i % 251) << i;
  }
}

TEST(MappedFileTest, EmptyFileIsAnEmptyMap) {
  GameFolder folder;
  const auto file = MappedFile::open(folder.game() + "/empty.txt");
  // mmap rejects a zero length, so an empty file needs its own path; it must still differ from a
  // failed open, which gives null.
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->size(), 0u);
  EXPECT_TRUE(file->bytes().empty());
}

TEST(MappedFileTest, RefusesWhatIsNotARegularFile) {
  GameFolder folder;
  const std::string fifo = folder.game() + "/pipe.mp3";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A FIFO with no writer must be refused at once rather than block the caller.
  EXPECT_EQ(MappedFile::open(fifo), nullptr);
  EXPECT_EQ(MappedFile::open(folder.game() + "/src"), nullptr);
  EXPECT_EQ(MappedFile::open(folder.game() + "/missing"), nullptr);
  EXPECT_EQ(MappedFile::open(""), nullptr);
}

TEST(MappedFileTest, OutlivesTheFileOnDisk) {
  GameFolder folder;
  const std::string path = folder.game() + "/theme.mp3";
  const auto file = MappedFile::open(path);
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(::unlink(path.c_str()), 0);
  // Position 250 is the last before the pattern wraps, and 999 % 251 is 246.
  EXPECT_EQ(file->bytes()[250], static_cast<char>(250));
  EXPECT_EQ(file->bytes()[999], static_cast<char>(999 % 251));
}

TEST(MappedFileTest, MoveTransfersTheMap) {
  GameFolder folder;
  // open returns a pointer to const, which cannot be moved from, hence the cast.
  auto shared =
      std::const_pointer_cast<MappedFile>(MappedFile::open(folder.game() + "/index.html"));
  ASSERT_NE(shared, nullptr);
  MappedFile moved(std::move(*shared));
  EXPECT_EQ(moved.bytes(), "<html>");
  // The source is left empty, so only one object still refers to the map.
  EXPECT_EQ(shared->size(), 0u);
  EXPECT_EQ(shared->data(), nullptr);

  auto other =
      std::const_pointer_cast<MappedFile>(MappedFile::open(folder.game() + "/src/main.js"));
  // Already holds a map of its own, which the assignment has to replace.
  ASSERT_NE(other, nullptr);
  *other = std::move(moved);
  EXPECT_EQ(other->bytes(), "<html>");
  EXPECT_TRUE(moved.bytes().empty());
}

}  // namespace
}  // namespace kavo
