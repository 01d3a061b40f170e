#include "save/save_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fakes/faulty_file_system.h"
#include "fakes/scoped_env.h"
#include "fakes/test_files.h"
#include "util/system.h"

namespace kavo {
namespace {

namespace fs = std::filesystem;
using Kind = SaveError::Kind;
using Step = FaultyFileSystem::Step;

constexpr size_t kLimit = SaveStore::kLimit;

// A JSON array holding one string, `total` bytes long in all.
std::string arrayOfSize(size_t total) { return "[\"" + std::string(total - 4, 'x') + "\"]"; }

class SaveStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = sys::joinPath(sys::tempDir(), "kavo-save-test-XXXXXX");
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    dir_ = sys::joinPath(root_, "saves");
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string file(const std::string& name) const { return sys::joinPath(dir_, name); }

  void put(const std::string& name, const std::string& bytes) const {
    fs::create_directories(dir_);
    test::writeFile(file(name), bytes);
  }
  std::optional<std::string> get(const std::string& name) const {
    return test::readFile(file(name));
  }
  // Everything in the save folder, temporary files included.
  std::set<std::string> names() const { return test::fileNames(dir_); }

  std::string root_;
  std::string dir_;
};

// `levels` objects and arrays alternating around `inner`, outermost an object.
std::string nested(size_t levels, const std::string& inner) {
  std::string open, close;
  for (size_t i = 0; i < levels; ++i) {
    open += i % 2 == 0 ? "{\"k\":" : "[";
    close.insert(0, i % 2 == 0 ? "}" : "]");
  }
  return open + inner + close;
}

const std::set<std::string> kBothFiles = {"save.json", "save.json.bak"};

TEST(SaveError, DescriptionsAreTheUserReadableSentences) {
  EXPECT_EQ((SaveError{Kind::kTooLarge, 5242884, {}}.description()),
            "save is too large (5242884 bytes, limit 5242880)");
  EXPECT_EQ((SaveError{Kind::kInvalidJSON, 0, {}}.description()),
            "save is not valid JSON (must be an object or array)");
  EXPECT_EQ((SaveError{Kind::kTooDeep, 0, {}}.description()),
            "save is nested too deeply (more than 512 levels)");
  EXPECT_EQ((SaveError{Kind::kFileSystem, 0, "could not write /s/save.json: Disk quota exceeded"}
                 .description()),
            "could not write /s/save.json: Disk quota exceeded");
}

TEST_F(SaveStoreTest, ReadWithoutAnyFileGivesNothing) {
  EXPECT_EQ(SaveStore(dir_).read(), std::nullopt);
  fs::create_directories(dir_);
  EXPECT_EQ(SaveStore(dir_).read(), std::nullopt);
}

TEST_F(SaveStoreTest, FirstWriteCreatesTheFolderWithParentsAndNoBackup) {
  dir_ = sys::joinPath(root_, "deeper/still/saves");
  const SaveStore store(dir_);
  EXPECT_EQ(store.write(R"({"level":1})"), std::nullopt);
  EXPECT_EQ(store.read(), R"({"level":1})");
  EXPECT_EQ(names(), std::set<std::string>{"save.json"});
}

TEST_F(SaveStoreTest, SecondWriteKeepsThePreviousSaveAsBackup) {
  const SaveStore store(dir_);
  ASSERT_EQ(store.write(R"({"level":1})"), std::nullopt);
  ASSERT_EQ(store.write(R"({"level":2})"), std::nullopt);
  EXPECT_EQ(store.read(), R"({"level":2})");
  EXPECT_EQ(get("save.json.bak"), R"({"level":1})");
  ASSERT_EQ(store.write(R"([3])"), std::nullopt);
  EXPECT_EQ(get("save.json.bak"), R"({"level":2})");
  EXPECT_EQ(names(), kBothFiles);
}

TEST_F(SaveStoreTest, TextIsStoredAndGivenBackByteForByte) {
  const std::string text = " {\"name\" : \"Zo\xC3\xAB \\u00e9\",\n\t\"n\": [1.50, 2e+0]}\r\n";
  const SaveStore store(dir_);
  ASSERT_EQ(store.write(text), std::nullopt);
  EXPECT_EQ(get("save.json"), text);
  EXPECT_EQ(store.read(), text);
}

// Refusals are decided before the disk is touched: neither file changes, and a folder that does
// not exist yet is not created.
TEST_F(SaveStoreTest, RefusedTextsChangeNothing) {
  const struct {
    std::string text;
    Kind kind;
    long long byteCount;
  } cases[] = {
      {"{level:3", Kind::kInvalidJSON, 0},
      {"42", Kind::kInvalidJSON, 0},
      {"\"a string\"", Kind::kInvalidJSON, 0},
      {"null", Kind::kInvalidJSON, 0},
      {"", Kind::kInvalidJSON, 0},
      {"{\"a\":1} trailing", Kind::kInvalidJSON, 0},
      {"[\"\xC0\x80\"]", Kind::kInvalidJSON, 0},  // not UTF-8
      {arrayOfSize(kLimit + 4), Kind::kTooLarge, static_cast<long long>(kLimit + 4)},
      // Too large is checked first, so text that is also not JSON is reported as too large.
      {std::string(kLimit + 1, '{'), Kind::kTooLarge, static_cast<long long>(kLimit + 1)},
      // Deeper than the page could read back: 600 levels, and one level past the limit, also
      // when only an empty innermost container makes it so.
      {nested(600, "1"), Kind::kTooDeep, 0},
      {nested(SaveStore::kMaxDepth, "[]"), Kind::kTooDeep, 0},
      // Broken and deep at once is reported as not JSON.
      {nested(600, "1").substr(1), Kind::kInvalidJSON, 0},
  };
  for (const auto& c : cases) {
    const SaveStore fresh(dir_);
    const auto refusal = fresh.write(c.text);
    ASSERT_TRUE(refusal.has_value()) << c.text.substr(0, 40);
    EXPECT_EQ(refusal->kind, c.kind) << c.text.substr(0, 40);
    EXPECT_EQ(refusal->byteCount, c.byteCount) << c.text.substr(0, 40);
    EXPECT_FALSE(fs::exists(dir_)) << c.text.substr(0, 40);
  }

  const SaveStore store(dir_);
  ASSERT_EQ(store.write(R"({"level":1})"), std::nullopt);
  ASSERT_EQ(store.write(R"({"level":2})"), std::nullopt);
  for (const auto& c : cases) {
    EXPECT_TRUE(store.write(c.text).has_value());
    EXPECT_EQ(store.read(), R"({"level":2})");
    EXPECT_EQ(get("save.json.bak"), R"({"level":1})");
  }
  EXPECT_EQ(names(), kBothFiles);
}

TEST_F(SaveStoreTest, NestingUpToTheDepthLimitIsStoredAndReadBack) {
  const SaveStore store(dir_);
  for (const std::string& text :
       {nested(SaveStore::kMaxDepth, "1"), nested(SaveStore::kMaxDepth - 1, "[]")}) {
    ASSERT_EQ(store.write(text), std::nullopt);
    EXPECT_EQ(store.read(), text);
  }
}

TEST_F(SaveStoreTest, TextOfExactlyTheLimitIsAccepted) {
  const std::string text = arrayOfSize(kLimit);
  ASSERT_EQ(text.size(), kLimit);
  const SaveStore store(dir_);
  EXPECT_EQ(store.write(text), std::nullopt);
  EXPECT_EQ(store.read(), text);

  const auto refusal = store.write(arrayOfSize(kLimit + 1));
  ASSERT_TRUE(refusal.has_value());
  EXPECT_EQ(refusal->description(), "save is too large (5242881 bytes, limit 5242880)");
}

// Whatever makes "save.json" unusable, read() falls back to the backup under the same rules,
// says so once, and sets a damaged file aside so that the next save cannot make it the backup.
TEST_F(SaveStoreTest, ReadFallsBackToTheBackupWhenTheSaveIsUnusable) {
  const struct {
    const char* why;
    std::optional<std::string> save;  // nothing: no such file
    bool damaged;                     // read, refused and set aside
  } cases[] = {
      {"missing", std::nullopt, false},
      {"damaged", "garbage{", true},
      {"empty", "", true},
      {"top-level scalar", "42", true},
      {"not UTF-8", "[\"\xFF\"]", true},
      // Deeper than a save may be written, so deeper than the page is sure to read back; the
      // backup is the last save the page could use.
      {"one level deeper than the writing limit", nested(SaveStore::kMaxDepth + 1, "1"), true},
      {"nested 100,000 levels deep", nested(100000, "1"), true},
      // Refused unread, so nothing says it is damaged; the next save sets it aside instead.
      {"valid but one byte over the limit", arrayOfSize(kLimit + 1), false},
  };
  const std::string backup = R"({"level":1})";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    for (const bool withBackup : {true, false}) {
      fs::remove_all(dir_);
      fs::create_directories(dir_);
      if (withBackup) put("save.json.bak", backup);
      if (c.save) put("save.json", *c.save);
      std::vector<std::string> notices;
      const SaveStore store(dir_, FileSystem::real(), [&](std::string_view m, bool error) {
        notices.push_back((error ? "E " : "") + std::string(m));
      });
      EXPECT_EQ(store.read(), withBackup ? std::optional<std::string>(backup) : std::nullopt);
      const std::string outcome =
          withBackup ? "; started from the backup" : "; started without a save";
      std::set<std::string> expectedNames;
      if (withBackup) expectedNames.insert("save.json.bak");
      if (!c.save) {
        EXPECT_TRUE(notices.empty());
      } else if (!c.damaged) {
        EXPECT_EQ(notices, std::vector<std::string>{"E save.json could not be read" + outcome});
        expectedNames.insert("save.json");
      } else {
        // Kept whole under a name of its own, named in the one line.
        ASSERT_EQ(notices.size(), 1u);
        const std::set<std::string> found = names();
        std::string kept;
        for (const std::string& name : found) {
          if (name.rfind("save.json.damaged-", 0) == 0) kept = name;
        }
        ASSERT_FALSE(kept.empty());
        EXPECT_EQ(get(kept), *c.save);
        EXPECT_EQ(notices[0],
                  "E save.json was damaged" + outcome + " (kept as " + file(kept) + ")");
        expectedNames.insert(kept);
      }
      EXPECT_EQ(names(), expectedNames);
    }
  }

  fs::remove_all(dir_);
  fs::create_directories(file("save.json"));  // a folder where the file should be
  put("save.json.bak", backup);
  EXPECT_EQ(SaveStore(dir_).read(), backup);
}

TEST_F(SaveStoreTest, AUsableSaveHidesTheBackup) {
  put("save.json", "[2]");
  put("save.json.bak", "[1]");
  EXPECT_EQ(SaveStore(dir_).read(), "[2]");
  put("save.json.bak", "garbage");
  EXPECT_EQ(SaveStore(dir_).read(), "[2]");
}

// The backup only ever holds a save that read() accepts: a damaged "save.json", whether the
// read at start passed it over or it was damaged later, is set aside instead of copied over the
// good backup, and only the newest three such files are kept.
TEST_F(SaveStoreTest, DamagedSaveNeverBecomesTheBackup) {
  put("save.json", "garbage{");
  put("save.json.bak", R"({"level":1})");
  const SaveStore store(dir_);
  ASSERT_EQ(store.read(), R"({"level":1})");
  ASSERT_EQ(store.write(R"({"level":3})"), std::nullopt);
  EXPECT_EQ(get("save.json.bak"), R"({"level":1})");
  EXPECT_EQ(store.read(), R"({"level":3})");

  std::vector<std::string> notices;
  const SaveStore told(dir_, FileSystem::real(),
                       [&](std::string_view m, bool) { notices.emplace_back(m); });
  std::vector<std::string> damagedTexts;
  for (int i = 0; i < 5; ++i) {
    // Damaged behind the store's back, between two saves.
    const std::string damaged = "[\"torn " + std::to_string(i);
    put("save.json", damaged);
    damagedTexts.push_back(damaged);
    ASSERT_EQ(told.write(R"({"level":4})"), std::nullopt);
    EXPECT_EQ(get("save.json.bak"), R"({"level":1})");
    EXPECT_EQ(get("save.json"), R"({"level":4})");
    ASSERT_FALSE(notices.empty());
    EXPECT_EQ(notices.back().rfind("save.json was damaged; the backup was kept (kept as ", 0), 0u)
        << notices.back();
  }
  std::vector<std::string> kept;
  for (const std::string& name : names()) {
    if (name.rfind("save.json.damaged-", 0) == 0) kept.push_back(*get(name));
  }
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, std::vector<std::string>(damagedTexts.end() - 3, damagedTexts.end()));
}

TEST_F(SaveStoreTest, FolderThatCannotBeCreatedIsAFileSystemError) {
  fs::create_directories(root_);
  std::ofstream(sys::joinPath(root_, "blocker")) << "x";
  dir_ = sys::joinPath(root_, "blocker/saves");
  const auto error = SaveStore(dir_).write("[1]");
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->kind, Kind::kFileSystem);
  EXPECT_EQ(error->description(), "could not create folder " + dir_ + ": Not a directory");
}

// ---- Failures injected into single steps of a write.

class SaveStoreFaultTest : public SaveStoreTest {
 protected:
  void SetUp() override {
    SaveStoreTest::SetUp();
    ASSERT_EQ(SaveStore(dir_).write(R"({"level":1})"), std::nullopt);
    ASSERT_EQ(SaveStore(dir_).write(R"({"level":2})"), std::nullopt);
  }
  FaultyFileSystem faulty_;
};

TEST_F(SaveStoreFaultTest, FailingFinalWriteKeepsThePreviousSave) {
  const SaveStore store(dir_, faulty_);
  faulty_.fail(Step::kWriteNewFile, ENOSPC);
  const auto error = store.write(R"({"level":3})");
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->kind, Kind::kFileSystem);
  EXPECT_EQ(error->description(),
            "could not write " + file("save.json") + ": No space left on device");
  EXPECT_EQ(store.read(), R"({"level":2})");
  // The backup step had already run: it holds a copy of the save that is still current.
  EXPECT_EQ(get("save.json.bak"), R"({"level":2})");
  EXPECT_EQ(names(), kBothFiles);  // the torn temporary file is gone
}

TEST_F(SaveStoreFaultTest, FailingFinalRenameKeepsThePreviousSave) {
  const SaveStore store(dir_, faulty_);
  faulty_.fail(Step::kRenameFile, EIO, /*skip=*/1);  // the first rename is the backup's
  const auto error = store.write(R"({"level":3})");
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->description(),
            "could not replace " + file("save.json") + ": Input/output error");
  EXPECT_EQ(store.read(), R"({"level":2})");
  EXPECT_EQ(names(), kBothFiles);
}

// A crash in the middle of making the backup must not cost the old backup: it stays whole until
// its replacement is complete, and the save itself goes on.
TEST_F(SaveStoreFaultTest, FailingBackupDoesNotStopTheWriteNorTearTheOldBackup) {
  const SaveStore store(dir_, faulty_);
  for (const Step step : {Step::kCopyToNewFile, Step::kRenameFile}) {
    faulty_.fail(step, EIO, /*skip=*/0, /*count=*/1);
    EXPECT_EQ(store.write(R"({"level":3})"), std::nullopt);
    EXPECT_EQ(store.read(), R"({"level":3})");
    EXPECT_EQ(get("save.json.bak"), R"({"level":1})");
    EXPECT_EQ(names(), kBothFiles);
    // Back to the state of the fixture for the next step.
    std::ofstream(file("save.json"), std::ios::binary) << R"({"level":2})";
  }
}

TEST_F(SaveStoreFaultTest, FailingFolderCreationWritesNothing) {
  const SaveStore store(dir_, faulty_);
  faulty_.fail(Step::kMakeDirectories, EACCES);
  const auto error = store.write(R"({"level":3})");
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->description(), "could not create folder " + dir_ + ": Permission denied");
  EXPECT_EQ(faulty_.calls(Step::kCopyToNewFile), 0);
  EXPECT_EQ(faulty_.calls(Step::kWriteNewFile), 0);
  EXPECT_EQ(store.read(), R"({"level":2})");
  EXPECT_EQ(get("save.json.bak"), R"({"level":1})");
}

// The rename has happened when the folder sync fails: the new save is in place, but the caller
// learns that it may not survive a power cut.
TEST_F(SaveStoreFaultTest, FailingFolderSyncIsReported) {
  const SaveStore store(dir_, faulty_);
  faulty_.fail(Step::kSyncDirectory, EIO);
  const auto error = store.write(R"({"level":3})");
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->description(), "could not sync folder " + dir_ + ": Input/output error");
  EXPECT_EQ(get("save.json"), R"({"level":3})");
  EXPECT_EQ(names(), kBothFiles);
}

TEST_F(SaveStoreFaultTest, UnreadableSaveFallsBackToTheBackup) {
  const SaveStore store(dir_, faulty_);
  faulty_.fail(Step::kReadFile, EIO, /*skip=*/0, /*count=*/1);
  EXPECT_EQ(store.read(), R"({"level":1})");
  faulty_.fail(Step::kReadFile, EIO);
  EXPECT_EQ(store.read(), std::nullopt);
}

// ---- The default folder.

using test::ScopedEnv;

TEST(SaveStoreDefaultDirectory, FollowsTheOverrideElseTheUserDataFolder) {
  ScopedEnv home("HOME", "/home/player");
  ScopedEnv data("XDG_DATA_HOME", "/data/player");
  const std::string cwd = fs::current_path();
  const struct {
    const char* value;  // nullptr: unset
    std::string expected;
  } cases[] = {
      {nullptr, "/data/player/Kavo Dash"},
      {"", "/data/player/Kavo Dash"},
      {"~/games/saves", "/home/player/games/saves"},
      {"~", "/home/player"},
      {"/srv/kavo saves", "/srv/kavo saves"},
      {"/etc/passwd", "/etc/passwd"},  // a file, or a folder that does not exist, is taken as is
      {"relative/saves", cwd + "/relative/saves"},
  };
  for (const auto& c : cases) {
    ScopedEnv override("KAVO_SAVE_DIR", c.value);
    EXPECT_EQ(SaveStore::defaultDirectory(), c.expected) << (c.value ? c.value : "(unset)");
  }
}

TEST(SaveStoreDefaultDirectory, WithoutXdgDataHomeUsesLocalShare) {
  ScopedEnv home("HOME", "/home/player");
  ScopedEnv data("XDG_DATA_HOME", nullptr);
  ScopedEnv override("KAVO_SAVE_DIR", nullptr);
  EXPECT_EQ(SaveStore::defaultDirectory(), "/home/player/.local/share/Kavo Dash");
}

}  // namespace
}  // namespace kavo
