/*
 * Runs Exchange::swap on real application folders in a scratch directory and judges it by what
 * ends up on disk. The fixture wraps the real renameat2, so a test can read each attempted rename
 * in order and make a chosen one fail. Version strings in the two Info.ini files tell which copy
 * sits where after a swap. The tests go from the single exchange, through the fallback of two
 * renames and its undo, to paths and folder permissions that must be refused before any rename.
 * The mode's exit codes come last.
 */
#include "updater/exchange.h"

#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "updater/update_test_support.h"
#include "util/system.h"

namespace kavo::test {
namespace {

namespace fs = std::filesystem;

// The running copy "Kavo Dash.app" (version old) and a staged new one (version new) in its
// staging folder, with calls that record every rename and may refuse the exchange.
class ExchangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    makeApp(current_, "old");
    makeApp(staged_, "new");
    ::chmod(staging_.c_str(), 0700);  // as the install makes it
  }

  // Wraps the real calls; an error of 0 leaves that step to the real renameat2. The lambdas
  // capture this, so the returned calls must not outlive the fixture.
  Exchange::Calls recording(int exchangeError = 0, int secondRenameError = 0) {
    Exchange::Calls calls = Exchange::realCalls();
    const auto real = calls.renameat2;
    calls.renameat2 = [this, real, exchangeError, secondRenameError](int fromDir, const char* from,
                                                                     int toDir, const char* to,
                                                                     unsigned flags) {
      // Recorded before any refusal, so renames_ counts attempts and not successes. The names are
      // relative to the two folder descriptors, which is why no full path shows up in them.
      renames_.push_back(std::string(from) + " -> " + to + (flags != 0 ? " (exchange)" : ""));
      if (flags != 0 && exchangeError != 0) {
        errno = exchangeError;
        return -1;
      }
      // Counts every attempt since renames_ was last cleared: 1 is the refused exchange, 2 moves
      // the old copy aside, 3 moves the new one in. Only the third fails, so a fourth, which puts
      // the old copy back, still reaches the real call. An uncleared list would shift the count
      // and miss the step.
      if (flags == 0 && renames_.size() == 3 && secondRenameError != 0) {
        errno = secondRenameError;
        return -1;
      }
      return real(fromDir, from, toDir, to, flags);
    };
    calls.aroundRename = [this] { ++pauses_; };
    return calls;
  }

  // Gives nullopt when there is no Info.ini to read, so a copy that is missing fails the
  // comparison with "old" or "new".
  std::optional<std::string> versionAt(const std::string& app) {
    return sys::shortVersionOf(app + "/Info.ini");
  }

  // Declared first because the paths below are built from it in declaration order.
  ScratchDir dir_;
  std::string games_ = dir_ / "Kavo's Games";
  std::string current_ = games_ + "/Kavo Dash.app";
  std::string staging_ = games_ + "/.Kavo Dash.app.update";
  std::string staged_ = staging_ + "/Kavo Dash Beta.app";
  std::vector<std::string> renames_;
  int pauses_ = 0;
};

TEST_F(ExchangeTest, TradesTheTwoFoldersInOneRename) {
  const Exchange::Result result = Exchange::swap(staged_, current_, recording());
  EXPECT_EQ(result.error, std::nullopt);
  EXPECT_TRUE(result.exchanged);
  EXPECT_EQ(versionAt(current_), "new");
  EXPECT_EQ(versionAt(staged_), "old");  // removed with the staging folder by the script
  EXPECT_EQ(renames_, (std::vector<std::string>{"Kavo Dash Beta.app -> Kavo Dash.app (exchange)"}));
  EXPECT_EQ(pauses_, 2);  // before and after the rename
  // No "Kavo Dash.app.old" may appear here: that name belongs to the fallback alone.
  EXPECT_EQ(fileNames(games_), (std::set<std::string>{"Kavo Dash.app", ".Kavo Dash.app.update"}));
}

TEST_F(ExchangeTest, WithoutAnExchangeInTheFileSystemFallsBackToTwoRenames) {
  for (int error : {EINVAL, ENOSYS, EOPNOTSUPP, EPERM}) {
    SCOPED_TRACE(error);
    // The previous round left the new version in place and the old one at ".old", so each error
    // starts from freshly made folders.
    fs::remove_all(games_);
    SetUp();
    renames_.clear();
    const Exchange::Result result = Exchange::swap(staged_, current_, recording(error));
    EXPECT_EQ(result.error, std::nullopt);
    EXPECT_FALSE(result.exchanged);
    EXPECT_EQ(versionAt(current_), "new");
    EXPECT_EQ(versionAt(current_ + ".old"), "old");
    // The refused exchange, the old copy moved aside, the new copy moved in.
    EXPECT_EQ(renames_.size(), 3u);
  }
}

TEST_F(ExchangeTest, AFailedSecondRenamePutsTheOldCopyBack) {
  // EINVAL refuses the exchange and so opens the fallback; EIO then hits its second rename.
  const Exchange::Result result = Exchange::swap(staged_, current_, recording(EINVAL, EIO));
  ASSERT_TRUE(result.error);
  EXPECT_NE(result.error->find("couldn't move"), std::string::npos) << *result.error;
  EXPECT_EQ(versionAt(current_), "old");
  EXPECT_EQ(versionAt(staged_), "new");
  EXPECT_FALSE(fs::exists(current_ + ".old"));
  EXPECT_EQ(renames_.size(), 4u);  // aside, in (refused), back
}

TEST_F(ExchangeTest, AnotherExchangeErrorMovesNothing) {
  // None of these leads to the fallback, unlike the four errors above. As nothing moves, the
  // folders serve every round and only the record is cleared.
  for (int error : {EXDEV, EIO, EACCES}) {
    renames_.clear();
    const Exchange::Result result = Exchange::swap(staged_, current_, recording(error));
    ASSERT_TRUE(result.error);
    EXPECT_EQ(renames_.size(), 1u);
    EXPECT_EQ(versionAt(current_), "old");
    EXPECT_EQ(versionAt(staged_), "new");
  }
}

TEST_F(ExchangeTest, RefusesPathsOutsideTheProgramsOwnPlaces) {
  // These folders exist on disk, so the cases that name them aren't refused merely for a missing
  // path.
  fs::create_directories(dir_ / "elsewhere/Kavo Dash.app");
  fs::create_directories(dir_ / "Other/.Kavo Dash.app.update/New.app");
  fs::create_directories(staging_ + "/notes");
  fs::create_symlink(current_, games_ + "/Link.app");
  const std::string stagedOfLink = games_ + "/.Link.app.update/Kavo Dash Beta.app";
  fs::create_directories(stagedOfLink);
  struct Case {
    std::string staged, current;
  } cases[] = {
      {"Kavo Dash Beta.app", current_},                                       // relative
      {staged_, "Kavo Dash.app"},                                             // relative
      {staged_ + "/", current_},                                              // trailing slash
      {staging_ + "/../.Kavo Dash.app.update/Kavo Dash Beta.app", current_},  // ".."
      {games_ + "/./.Kavo Dash.app.update/Kavo Dash Beta.app", current_},     // "."
      {games_ + "//.Kavo Dash.app.update/Kavo Dash Beta.app", current_},      // empty piece
      {staging_ + "/notes", current_},                           // not an application folder
      {staged_, games_},                                         // not an application folder
      {dir_ / "Other/.Kavo Dash.app.update/New.app", current_},  // another folder's staging
      {dir_ / "Other/.Kavo Dash.app.update/New.app", dir_ / "elsewhere/Kavo Dash.app"},
      {current_, staged_},                    // the other way round
      {staging_ + "/Missing.app", current_},  // no new copy
      {stagedOfLink, games_ + "/Link.app"},   // current is a link
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.staged + " | " + c.current);
    const Exchange::Result result = Exchange::swap(c.staged, c.current, recording());
    EXPECT_TRUE(result.error);
  }
  // The record is not cleared between cases, so this one check covers them all: not even a failed
  // rename was attempted.
  EXPECT_TRUE(renames_.empty());
  EXPECT_EQ(versionAt(current_), "old");
  EXPECT_EQ(versionAt(staged_), "new");
}

TEST_F(ExchangeTest, AStagingFolderThatIsALinkIsRefused) {
  // staged_ still leads to the genuine new copy, now through the link, so a check that follows
  // links would notice nothing.
  fs::rename(staging_, dir_ / "real staging");
  fs::create_directory_symlink(dir_ / "real staging", staging_);
  EXPECT_TRUE(Exchange::swap(staged_, current_, recording()).error);
  EXPECT_TRUE(renames_.empty());
  EXPECT_EQ(versionAt(current_), "old");
}

// Just before the swap, each folder that takes part is checked through the descriptor the swap
// then uses: a folder someone else owns or may write is refused and nothing moves.
TEST_F(ExchangeTest, FoldersOtherUsersCouldChangeAreRefused) {
  struct Case {
    const char* what;
    std::string path;
    mode_t mode;
    uid_t owner;  // 0: unchanged
    std::string error;
  } cases[] = {
      {"staging readable by others", staging_, 0755, 0,
       staging_ + " may be changed by other users"},
      {"staging writable by all", staging_, 0777, 0, staging_ + " may be changed by other users"},
      {"current writable by all", current_, 0777, 0, current_ + " may be changed by other users"},
      {"new copy writable by all", staged_, 0757, 0, staged_ + " may be changed by other users"},
      {"parent sticky", games_, 01777, 0,
       games_ + " isn't safe for an update: it is shared with other users (sticky)"},
      {"staging of another user", staging_, 0700, 4321, staging_ + " belongs to another user"},
      {"new copy of another user", staged_, 0755, 4321, staged_ + " belongs to another user"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.owner != 0 && ::geteuid() != 0) continue;  // only root can give a folder away
    // The cases share one set of folders, so each puts back the mode and owner it found; otherwise
    // a later case could be refused for an earlier one's change.
    struct stat before {};
    ASSERT_EQ(::stat(c.path.c_str(), &before), 0);
    ASSERT_EQ(::chmod(c.path.c_str(), c.mode), 0);
    if (c.owner != 0) {
      ASSERT_EQ(::chown(c.path.c_str(), c.owner, c.owner), 0);
    }
    const Exchange::Result result = Exchange::swap(staged_, current_, recording());
    // Compares the whole sentence, so the refusal must name the very folder that was altered.
    EXPECT_EQ(result.error, c.error);
    // The mask drops the file type bits that stat reports: 040700 & 07777 gives 0700.
    ASSERT_EQ(::chmod(c.path.c_str(), before.st_mode & 07777), 0);
    ASSERT_EQ(::chown(c.path.c_str(), before.st_uid, before.st_gid), 0);
  }
  EXPECT_TRUE(renames_.empty());
  EXPECT_EQ(versionAt(current_), "old");
  EXPECT_EQ(versionAt(staged_), "new");
}

TEST(ExchangeModeTest, NeedsExactlyTwoArguments) {
  // An array and not a literal, since runMode takes writable char pointers.
  char a[] = "/a/.b.app.update/c.app";
  char* one[] = {a, nullptr};
  // The count covers the arguments alone, without a program name. A wrong count gives 2, whereas a
  // swap that is refused gives 1.
  EXPECT_EQ(Exchange::runMode(1, one), 2);
  char* three[] = {a, a, a, nullptr};
  EXPECT_EQ(Exchange::runMode(3, three), 2);
  // The count is right, but the same path stands for both copies, so the swap itself refuses.
  char* two[] = {a, a, nullptr};
  EXPECT_EQ(Exchange::runMode(2, two), 1);  // refused paths
}

}  // namespace
}  // namespace kavo::test
