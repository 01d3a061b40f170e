#include "content/open_file.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string>

#include "game_fixture.h"

namespace kavo {
namespace {

using content_test::GameFolder;

std::string themeBytes(size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to; ++i) out.push_back(static_cast<char>(i % 251));
  return out;
}

// Reads up to `n` bytes at `offset` in one call; nothing on an error.
std::optional<std::string> readAt(const OpenFile& file, size_t n, int64_t offset) {
  std::string buf(n, '\x7f');
  const ssize_t got = file.readAt(buf.data(), n, offset);
  if (got < 0) return std::nullopt;
  buf.resize(static_cast<size_t>(got));
  return buf;
}

// How many of this process's descriptors are open on `path`, or on anything when it is empty.
int descriptorsOn(const std::string& path = "") {
  int count = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == ::dirfd(dir)) continue;
    char target[PATH_MAX];
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n > 0 && (path.empty() || std::string(target, static_cast<size_t>(n)) == path)) ++count;
  }
  ::closedir(dir);
  return count;
}

TEST(OpenFileTest, ReadsAnySliceAndStopsAtTheEnd) {
  GameFolder folder;
  const auto file = OpenFile::open(folder.game() + "/theme.mp3");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->size(), 1000);
  struct Case {
    size_t n;
    int64_t offset;
    size_t from, to;  // the bytes expected back
  };
  for (const Case& c :
       {Case{1000, 0, 0, 1000}, Case{3, 250, 250, 253}, Case{100, 950, 950, 1000},
        Case{1, 999, 999, 1000}, Case{10, 1000, 0, 0}, Case{10, 5000, 0, 0}, Case{0, 10, 0, 0}}) {
    SCOPED_TRACE(std::to_string(c.n) + " at " + std::to_string(c.offset));
    EXPECT_EQ(readAt(*file, c.n, c.offset), themeBytes(c.from, c.to));
  }
}

TEST(OpenFileTest, EmptyFileOpensAndReadsNothing) {
  GameFolder folder;
  const auto file = OpenFile::open(folder.game() + "/empty.txt");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->size(), 0);
  EXPECT_EQ(readAt(*file, 10, 0), "");
}

TEST(OpenFileTest, NegativeOffsetIsAnError) {
  GameFolder folder;
  const auto file = OpenFile::open(folder.game() + "/theme.mp3");
  ASSERT_NE(file, nullptr);
  char byte = 0;
  errno = 0;
  EXPECT_EQ(file->readAt(&byte, 1, -1), -1);
  EXPECT_EQ(errno, EINVAL);
}

TEST(OpenFileTest, RefusesWhatIsNotARegularFile) {
  GameFolder folder;
  const std::string fifo = folder.game() + "/pipe.mp3";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int open = descriptorsOn();
  // A FIFO with no writer must be refused at once rather than block the caller.
  // The reason tells a folder (which the scheme answers with its index page) from the rest.
  const struct {
    std::string path;
    int error;
  } refused[] = {{fifo, EINVAL},
                 {folder.game() + "/src", EISDIR},
                 {folder.game() + "/missing", ENOENT},
                 {folder.game() + "/index.html/x", ENOTDIR},
                 {"", ENOENT}};
  for (const auto& [path, expected] : refused) {
    SCOPED_TRACE(path);
    int error = 0;
    EXPECT_EQ(OpenFile::open(path, &error), nullptr);
    EXPECT_EQ(error, expected);
  }
  // Refusals leave no descriptor behind.
  EXPECT_EQ(descriptorsOn(), open);
}

TEST(OpenFileTest, StaysReadableAfterTheFileIsDeleted) {
  GameFolder folder;
  const std::string path = folder.game() + "/theme.mp3";
  const auto file = OpenFile::open(path);
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(::unlink(path.c_str()), 0);
  EXPECT_EQ(readAt(*file, 100, 900), themeBytes(900, 1000));
}

TEST(OpenFileTest, FileCutShortReadsWhatIsLeft) {
  GameFolder folder;
  const std::string path = folder.game() + "/theme.mp3";
  const auto file = OpenFile::open(path);
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(::truncate(path.c_str(), 600), 0);
  // The size stays what it was at open; reads report what is there now.
  EXPECT_EQ(file->size(), 1000);
  EXPECT_EQ(readAt(*file, 100, 550), themeBytes(550, 600));
  EXPECT_EQ(readAt(*file, 100, 800), "");
}

TEST(OpenFileTest, LastHolderClosesTheDescriptor) {
  GameFolder folder;
  const std::string path = folder.realGame() + "/theme.mp3";
  auto file = OpenFile::open(path);
  ASSERT_NE(file, nullptr);
  auto other = file;
  EXPECT_EQ(descriptorsOn(path), 1);
  file.reset();
  EXPECT_EQ(descriptorsOn(path), 1);
  other.reset();
  EXPECT_EQ(descriptorsOn(path), 0);
}

}  // namespace
}  // namespace kavo
