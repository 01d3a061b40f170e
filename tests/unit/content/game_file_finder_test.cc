#include "content/game_file_finder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "content/game_files.h"
#include "content/game_scheme_handler.h"
#include "game_fixture.h"

namespace kavo {
namespace {

using content_test::GameFolder;
using Miss = GameFileFinder::Miss;
using Folders = GameFileFinder::Folders;

// The page's path as readFile turns it into a game URL.
TEST(UrlForPathTest, PathsBecomeGameUrlsAndUrlsStayAsTheyAre) {
  const struct {
    const char* path;
    const char* url;
  } cases[] = {
      {"data/a.bin", "kavo://game/data/a.bin"},
      {"/data/a.bin", "kavo://game/data/a.bin"},
      {"///data/a.bin", "kavo://game/data/a.bin"},
      {"", "kavo://game/"},
      {"../x", "kavo://game/../x"},
      {"two%20words.txt", "kavo://game/two%20words.txt"},
      {"kavo://game/a.bin", "kavo://game/a.bin"},
      {"KAVO://GAME/a.bin", "KAVO://GAME/a.bin"},
      {"https://example.com/a", "https://example.com/a"},
      {"file:///etc/passwd", "file:///etc/passwd"},
      // Not a scheme: a colon after something no scheme may hold, or at the start.
      {"1a:b", "kavo://game/1a:b"},
      {"da ta:x", "kavo://game/da ta:x"},
      {":x", "kavo://game/:x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GameFiles::urlForPath(c.path), c.url) << c.path;
  }
}

class GameFileFinderTest : public ::testing::Test {
 protected:
  GameFolder folder_;
  GameFileFinder finder_{folder_.game()};
  GameSchemeHandler handler_{folder_.game()};
};

// readFile and the scheme answer every request alike, except that readFile reads no folder: what
// the scheme serves, readFile reads (folders aside), and what the scheme answers 404, readFile
// refuses, with the reason.
TEST_F(GameFileFinderTest, ReadsWhatTheSchemeServesAndRefusesWhatItDoesNot) {
  const struct {
    const char* url;
    Miss read;         // readFile's answer
    int schemeStatus;  // the scheme's
  } cases[] = {
      {"kavo://game/src/main.js", Miss::kNone, 200},
      {"kavo://game/theme.mp3", Miss::kNone, 200},
      {"kavo://game/empty.txt", Miss::kNone, 200},
      {"kavo://game/src/../index.html", Miss::kNone, 200},
      {"kavo://game/outside/save.json", Miss::kNone, 200},  // a link the maker placed
      {"kavo://game/nothing.png", Miss::kNotFound, 404},
      {"kavo://game/src/main.js/x", Miss::kNotFound, 404},
      {"kavo://game/%zz", Miss::kNotFound, 404},
      {"kavo://game/index.html%00", Miss::kNotFound, 404},
      {"kavo://game/../saves/save.json", Miss::kOutside, 404},
      {"kavo://game/%2E%2E/saves/save.json", Miss::kOutside, 404},
      {"kavo://game/..", Miss::kOutside, 404},
      {"kavo://other/index.html", Miss::kOutside, 404},
      {"https://game/index.html", Miss::kOutside, 404},
      {"not a url", Miss::kOutside, 404},
      // Folders: the scheme serves one's index page where it has one; readFile reads files only.
      {"kavo://game/", Miss::kFolder, 200},
      {"kavo://game/levels", Miss::kFolder, 200},
      {"kavo://game/levels/", Miss::kFolder, 200},
      {"kavo://game/src", Miss::kFolder, 404},
      {"kavo://game/odd", Miss::kFolder, 404},  // its index.html is a folder
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const GameFileFinder::Result found = finder_.find(c.url, Folders::kRefuse);
    EXPECT_EQ(found.miss, c.read);
    EXPECT_EQ(found.file != nullptr, c.read == Miss::kNone);
    EXPECT_EQ(handler_.respond(c.url, nullptr)->status, c.schemeStatus);
  }
}

TEST_F(GameFileFinderTest, FoundFileIsTheNamedOneOpenForReading) {
  const GameFileFinder::Result found = finder_.find("kavo://game/theme.mp3", Folders::kRefuse);
  ASSERT_TRUE(found.file);
  EXPECT_EQ(found.path, folder_.realGame() + "/theme.mp3");
  EXPECT_EQ(found.file->size(), 1000);
  char byte = 0;
  EXPECT_EQ(::pread(found.file->descriptor(), &byte, 1, 300), 1);
  EXPECT_EQ(byte, static_cast<char>(300 % 251));
  // Read-only: the descriptor handed to the page's process cannot change the game.
  EXPECT_EQ(::write(found.file->descriptor(), "x", 1), -1);
}

// A FIFO in a file's place is neither waited on nor passed to the page's process.
TEST_F(GameFileFinderTest, WhatIsNoRegularFileIsUnreadableWithItsReason) {
  ASSERT_EQ(::mkfifo((folder_.game() + "/pipe.bin").c_str(), 0600), 0);
  const GameFileFinder::Result found = finder_.find("kavo://game/pipe.bin", Folders::kRefuse);
  EXPECT_EQ(found.miss, Miss::kUnreadable);
  EXPECT_EQ(found.file, nullptr);
  EXPECT_EQ(describeReadMiss(found.miss, "pipe.bin", found.error).message,
            "\"pipe.bin\" cannot be read: not a regular file");
}

TEST(DescribeReadMissTest, EachRefusalNamesThePathAsTheMakerWroteIt) {
  const struct {
    Miss miss;
    int error;
    const char* code;
    const char* message;
  } cases[] = {
      {Miss::kNotFound, 0, "not-found", "\"a/b.bin\" was not found in the game folder"},
      {Miss::kOutside, 0, "outside", "\"a/b.bin\" is outside the game folder"},
      {Miss::kFolder, 0, "folder", "\"a/b.bin\" is a folder, not a file"},
      {Miss::kUnreadable, EINVAL, "unreadable", "\"a/b.bin\" cannot be read: not a regular file"},
  };
  for (const auto& c : cases) {
    const ReadRefusal refusal = describeReadMiss(c.miss, "a/b.bin", c.error);
    EXPECT_EQ(refusal.code, c.code);
    EXPECT_EQ(refusal.message, c.message);
  }
}

}  // namespace
}  // namespace kavo
