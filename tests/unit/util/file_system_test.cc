/*
 * Exercises file reading, durable writing and copying, backups and folder listing against a fresh
 * folder on the real disk, then repeats the durable operations with single steps made to fail. Two
 * result styles meet here: the durable operations and createDirectories give nothing on success or
 * a readable message, while the single steps they are built on give 0 or an errno value. Most
 * durable tests end by comparing the folder's names with the expected set, so a leftover temporary
 * file fails them even when the contents are right.
 */
#include "util/file_system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fakes/faulty_file_system.h"
#include "fakes/test_files.h"
#include "util/system.h"

namespace kavo {
namespace {

namespace fs = std::filesystem;

// Gives each test its own empty folder and the real file system. Files are prepared and inspected
// through the test helpers rather than through real_, so a fault in the code under test can't hide
// itself in the check.
class FileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = sys::joinPath(sys::tempDir(), "kavo-fs-test-XXXXXX");
    // mkdtemp replaces the six X characters in place, so it needs the string's writable buffer;
    // dir_ takes the finished name only after the call has succeeded.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  // remove_all deletes a symbolic link itself and not what it points to, so tests may leave links
  // in the folder.
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return sys::joinPath(dir_, name); }

  static void put(const std::string& file, const std::string& bytes) {
    test::writeFile(file, bytes);
  }
  // A file that can't be read looks the same as an empty one here. Where that difference matters,
  // the test has to check names() as well.
  static std::string get(const std::string& file) { return test::readFile(file).value_or(""); }
  std::set<std::string> names() const { return test::fileNames(dir_); }

  FileSystem& real_ = FileSystem::real();
  std::string dir_;
};

TEST_F(FileSystemTest, ReadFileGivesExactBytesUpToTheLimit) {
  // The explicit length 6 keeps the NUL inside the text; without it the string would end after
  // "a". The whole content is 100006 bytes, so it also shows that neither NUL, an invalid UTF-8
  // byte nor CRLF is altered.
  const std::string bytes = std::string("a\0b\xFF\r\n", 6) + std::string(100000, 'z');
  put(path("f"), bytes);
  EXPECT_EQ(real_.readFile(path("f"), bytes.size()), bytes);
  // The limit is inclusive: 100006 bytes pass with a limit of 100006 and are refused with 100005.
  // A file over the limit gives nothing at all, not a shortened text.
  EXPECT_EQ(real_.readFile(path("f"), bytes.size() - 1), std::nullopt);
  put(path("empty"), "");
  // An empty file is a successful read, distinct from the nullopt of a failed one, even with a
  // limit of 0.
  EXPECT_EQ(real_.readFile(path("empty"), 0), "");
}

TEST_F(FileSystemTest, ReadFileRefusesWhatIsNotAReadableRegularFile) {
  fs::create_directory(path("folder"));
  EXPECT_EQ(real_.readFile(path("folder"), 100), std::nullopt);
  EXPECT_EQ(real_.readFile(path("missing"), 100), std::nullopt);
}

// A file far larger than memory is refused by its size alone: were it read, the test would run
// out of memory or time.
TEST_F(FileSystemTest, ReadFileRefusesAnOversizedFileWithoutReadingIt) {
  const int fd = ::open(path("huge").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  // ftruncate sets the size without writing data, so the file takes almost no disk space while
  // reporting 1 TiB.
  ASSERT_EQ(::ftruncate(fd, off_t{1} << 40), 0);  // 1 TiB, sparse
  ::close(fd);
  EXPECT_EQ(real_.readFile(path("huge"), 5242880), std::nullopt);
}

TEST_F(FileSystemTest, CreateDirectoriesMakesParentsAndAcceptsAnExistingFolder) {
  // The doubled and the trailing slash must not produce empty folder names; the result is plain
  // a/b/c.
  const std::string deep = path("a/b//c/");
  EXPECT_EQ(real_.createDirectories(deep), std::nullopt);
  EXPECT_TRUE(fs::is_directory(path("a/b/c")));
  EXPECT_EQ(real_.createDirectories(deep), std::nullopt);

  put(path("file"), "x");
  EXPECT_EQ(real_.createDirectories(path("file/sub")),
            "could not create folder " + path("file/sub") + ": Not a directory");
  // An existing entry is accepted only if it is a folder. A regular file at the path itself gives
  // the same reason as one in the middle of the path.
  EXPECT_EQ(real_.createDirectories(path("file")),
            "could not create folder " + path("file") + ": Not a directory");
}

TEST_F(FileSystemTest, WriteFileDurablyCreatesOrReplacesAndLeavesNoTemporaryFile) {
  EXPECT_EQ(real_.writeFileDurably(path("save"), "one"), std::nullopt);
  EXPECT_EQ(get(path("save")), "one");
  EXPECT_EQ(real_.writeFileDurably(path("save"), "two, longer"), std::nullopt);
  EXPECT_EQ(get(path("save")), "two, longer");
  EXPECT_EQ(real_.writeFileDurably(path("save"), ""), std::nullopt);
  EXPECT_EQ(get(path("save")), "");
  // Also proves that the empty write left a file behind, since get() would return "" for a missing
  // one too.
  EXPECT_EQ(names(), std::set<std::string>{"save"});
}

TEST_F(FileSystemTest, WriteFileDurablyIntoAMissingFolderFailsWithAReadableMessage) {
  EXPECT_EQ(real_.writeFileDurably(path("nowhere/save"), "x"),
            "could not write " + path("nowhere/save") + ": No such file or directory");
}

TEST_F(FileSystemTest, CopyFileDurablyCopiesEveryByte) {
  // Larger than one copy buffer, with every byte value.
  std::string bytes;
  // 7 and 256 share no factor, so any 256 consecutive bytes hold every value once; for example i =
  // 37 gives 259 % 256 = 3.
  for (int i = 0; i < 300000; ++i) bytes.push_back(static_cast<char>(i * 7 % 256));
  put(path("from"), bytes);
  put(path("to"), "old");
  EXPECT_EQ(real_.copyFileDurably(path("from"), path("to")), std::nullopt);
  EXPECT_EQ(get(path("to")), bytes);
  EXPECT_EQ(names(), (std::set<std::string>{"from", "to"}));
}

TEST_F(FileSystemTest, CopyFileDurablyOfAMissingOrFolderSourceLeavesTheTargetAlone) {
  put(path("to"), "old");
  EXPECT_EQ(
      real_.copyFileDurably(path("missing"), path("to")),
      "could not copy " + path("missing") + " to " + path("to") + ": No such file or directory");
  fs::create_directory(path("folder"));
  // A folder can be opened for reading on Linux, so this source fails differently from a missing
  // one, and must still fail before the target is touched.
  EXPECT_EQ(real_.copyFileDurably(path("folder"), path("to")),
            "could not copy " + path("folder") + " to " + path("to") + ": Is a directory");
  EXPECT_EQ(get(path("to")), "old");
  EXPECT_EQ(names(), (std::set<std::string>{"folder", "to"}));
}

// The backup of a file that is only ever replaced by renaming may share it: it then holds the
// old content after the replacement, as a copy would. A file with another name (which someone
// could change in place) and a link-less file system get a real copy.
TEST_F(FileSystemTest, KeepCopyDurablySharesASingleNamedFileAndCopiesOtherwise) {
  put(path("save"), "first");
  put(path("bak"), "older");
  // The backup name already exists, and a plain link() refuses an existing name, so sharing has to
  // replace the old backup as well.
  EXPECT_EQ(real_.keepCopyDurably(path("save"), path("bak")), std::nullopt);
  EXPECT_EQ(get(path("bak")), "first");
  EXPECT_EQ(fs::hard_link_count(path("bak")), 2u) << "no bytes written: a second name";
  // The durable write puts a new file under the name "save", so "bak" is left as the sole name of
  // the old one: its content stays "first" and its link count drops from 2 to 1.
  EXPECT_EQ(real_.writeFileDurably(path("save"), "second"), std::nullopt);
  EXPECT_EQ(get(path("bak")), "first");
  EXPECT_EQ(fs::hard_link_count(path("bak")), 1u);
  EXPECT_EQ(names(), (std::set<std::string>{"bak", "save"}));

  // Now "save" has two names. Sharing it would let an in-place change through "elsewhere" alter
  // the backup, hence the real copy with a link count of 1.
  fs::create_hard_link(path("save"), path("elsewhere"));
  EXPECT_EQ(real_.keepCopyDurably(path("save"), path("bak")), std::nullopt);
  EXPECT_EQ(get(path("bak")), "second");
  EXPECT_EQ(fs::hard_link_count(path("bak")), 1u) << "copied";
  fs::create_symlink(path("elsewhere"), path("link"));
  put(path("bak"), "older");
  // The link is followed to its content. A backup that was itself a link would change along with
  // the file it points to.
  EXPECT_EQ(real_.keepCopyDurably(path("link"), path("bak")), std::nullopt);
  EXPECT_EQ(get(path("bak")), "second");
  EXPECT_FALSE(fs::is_symlink(path("bak")));

  EXPECT_EQ(
      real_.keepCopyDurably(path("missing"), path("bak")),
      "could not copy " + path("missing") + " to " + path("bak") + ": No such file or directory");
  EXPECT_EQ(get(path("bak")), "second");

  FaultyFileSystem faulty;
  EXPECT_EQ(faulty.keepCopyDurably(path("elsewhere"), path("bak")), std::nullopt);
  EXPECT_EQ(faulty.calls(FaultyFileSystem::Step::kCopyToNewFile), 1);
}

TEST_F(FileSystemTest, WriteNewFileRefusesToOverwrite) {
  put(path("taken"), "theirs");
  EXPECT_EQ(real_.writeNewFile(path("taken"), "mine"), EEXIST);
  // Source and target are the same file here: opening the target with truncation would wipe the
  // content before it was copied, which the next check would show.
  EXPECT_EQ(real_.copyToNewFile(path("taken"), path("taken")), EEXIST);
  EXPECT_EQ(get(path("taken")), "theirs");
}

// Every step that can fail in a durable write: the target keeps its old content (except when
// only the final folder sync fails, after the new content is in place), the message names the
// target and the reason, and no temporary file is left, even when the failing step left a torn
// one behind.
TEST_F(FileSystemTest, DurableWriteFailuresKeepTheTargetAndCleanUp) {
  using Step = FaultyFileSystem::Step;
  // In the last row an error is reported although the new content is already in place, so a caller
  // can't take an error as proof that the old content remains. That message names the folder, not
  // the target.
  const struct {
    Step step;
    int error;
    std::string message;
    std::string after;
  } cases[] = {
      {Step::kWriteNewFile, ENOSPC, "could not write {}: No space left on device", "old"},
      {Step::kRenameFile, EIO, "could not replace {}: Input/output error", "old"},
      {Step::kSyncDirectory, EIO, "could not sync folder {dir}: Input/output error", "new"},
  };
  for (const auto& c : cases) {
    // Rewritten each round because a round may leave "new" behind; the fresh FaultyFileSystem
    // likewise keeps one round's failure out of the next.
    put(path("target"), "old");
    FaultyFileSystem faulty;
    faulty.fail(c.step, c.error);
    std::string expected = c.message;
    // "{}" doesn't match inside "{dir}", so each row has just its own placeholder filled; 2 and 5
    // are the placeholders' lengths.
    if (auto at = expected.find("{}"); at != std::string::npos)
      expected.replace(at, 2, path("target"));
    if (auto at = expected.find("{dir}"); at != std::string::npos) expected.replace(at, 5, dir_);
    EXPECT_EQ(faulty.writeFileDurably(path("target"), "new"), expected);
    EXPECT_EQ(get(path("target")), c.after) << expected;
    EXPECT_EQ(names(), std::set<std::string>{"target"}) << expected;
  }
}

TEST_F(FileSystemTest, DurableCopyFailuresKeepTheTargetAndCleanUp) {
  using Step = FaultyFileSystem::Step;
  // Both steps come no later than the replacement itself, which is why each round can expect the
  // old content.
  for (const Step step : {Step::kCopyToNewFile, Step::kRenameFile}) {
    put(path("from"), "new content");
    put(path("to"), "old");
    FaultyFileSystem faulty;
    faulty.fail(step, EIO);
    const auto error = faulty.copyFileDurably(path("from"), path("to"));
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find(path("to")), std::string::npos) << *error;
    EXPECT_NE(error->find("Input/output error"), std::string::npos) << *error;
    EXPECT_EQ(get(path("to")), "old");
    EXPECT_EQ(names(), (std::set<std::string>{"from", "to"}));
  }
}

// The folder steps every listing goes through: entries in byte order, each described as it is
// (a link as a link), a link never entered by openFolderAt, and a descriptor listed again from
// its start.
TEST_F(FileSystemTest, FolderStepsListInByteOrderAndNeverEnterALink) {
  fs::create_directory(path("A"));
  put(path("A/inner"), "x");
  put(path("b"), "bytes");
  // The target "A" is relative and resolves from the folder that holds the link. Byte order puts
  // "A" (0x41) before "a-link" (0x61) and "b" (0x62).
  fs::create_directory_symlink("A", path("a-link"));

  UniqueFd top;
  ASSERT_EQ(real_.openFolderAt(AT_FDCWD, dir_, &top), 0);
  std::vector<FolderEntry> entries;
  // The second pass fails if reading continues from where the first one stopped, or if entries are
  // appended to the list: it would then hold 6 instead of 3.
  for (int pass = 0; pass < 2; ++pass) {
    ASSERT_EQ(real_.readFolder(top.get(), &entries), 0);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, "A");
    EXPECT_TRUE(S_ISDIR(entries[0].st.st_mode));
    EXPECT_EQ(entries[1].name, "a-link");
    EXPECT_TRUE(S_ISLNK(entries[1].st.st_mode));
    EXPECT_EQ(entries[2].name, "b");
    EXPECT_TRUE(S_ISREG(entries[2].st.st_mode));
    EXPECT_EQ(entries[2].st.st_size, 5);
    for (const FolderEntry& e : entries) EXPECT_EQ(e.statError, 0) << e.name;
  }

  UniqueFd inner;
  EXPECT_NE(real_.openFolderAt(top.get(), "a-link", &inner), 0);
  // A failed open leaves the descriptor empty, so it can be used again for the next attempt.
  EXPECT_FALSE(inner.valid());
  ASSERT_EQ(real_.openFolderAt(top.get(), "A", &inner), 0);
  ASSERT_EQ(real_.readFolder(inner.get(), &entries), 0);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "inner");
  // openFolder follows a link, as a path given by the user may be one.
  EXPECT_EQ(real_.listFolder(path("a-link")), std::vector<std::string>{"inner"});

  UniqueFd file;
  EXPECT_EQ(real_.openFolderAt(top.get(), "b", &file), ENOTDIR);
  const UniqueFd plain(::open(path("b").c_str(), O_RDONLY | O_CLOEXEC));
  // Starts with one dummy entry so that the emptiness check below proves a failed read clears the
  // list.
  entries.assign(1, FolderEntry{});
  EXPECT_EQ(real_.readFolder(plain.get(), &entries), ENOTDIR);
  EXPECT_TRUE(entries.empty());
  EXPECT_TRUE(real_.listFolder(path("missing")).empty());
}

TEST(FaultyFileSystem, FailsOnlyTheChosenCalls) {
  using Step = FaultyFileSystem::Step;
  FaultyFileSystem faulty;
  // Call 1 is let through, calls 2 and 3 fail with EPERM, and call 4 is let through again. The
  // path's folder doesn't exist, so calls that reach the real system change nothing and answer
  // ENOENT, which can't be confused with the injected error.
  faulty.fail(Step::kRemoveFile, EPERM, /*skip=*/1, /*count=*/2);
  const std::string missing = "/nonexistent-kavo-folder/file";
  EXPECT_EQ(faulty.removeFile(missing), ENOENT);  // let through to the real file system
  EXPECT_EQ(faulty.removeFile(missing), EPERM);
  EXPECT_EQ(faulty.removeFile(missing), EPERM);
  EXPECT_EQ(faulty.removeFile(missing), ENOENT);
  // Counts the calls let through as well as the failed ones.
  EXPECT_EQ(faulty.calls(Step::kRemoveFile), 4);

  // Without skip and count the failure starts at once and lasts until heal().
  faulty.fail(Step::kRenameFile, EIO);
  EXPECT_EQ(faulty.renameFile(missing, missing + "2"), EIO);
  EXPECT_EQ(faulty.renameFile(missing, missing + "2"), EIO);
  faulty.heal();
  EXPECT_EQ(faulty.renameFile(missing, missing + "2"), ENOENT);
}

// These sentences form the ends of the messages above, so the tests comparing whole messages
// depend on this wording.
TEST(ErrorText, IsTheSystemsSentence) {
  EXPECT_EQ(errorText(ENOSPC), "No space left on device");
  EXPECT_EQ(errorText(EACCES), "Permission denied");
}

}  // namespace
}  // namespace kavo
