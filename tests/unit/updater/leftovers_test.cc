/*
 * Checks which names count as an update's leftovers, then runs the sweep on real folders in a
 * scratch directory and compares what remains with exact sets of names. The fixture lays down what
 * interrupted updates leave, next to files that must survive. Tests then take holds, plant links
 * or change owners and permissions before sweeping. Where a hold is released and the sweep
 * repeated, the second pass shows that only the hold kept the item. Two tests branch on running as
 * root, since changing owners and becoming another user need it.
 */
#include "updater/leftovers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>

#include "updater/installer.h"
#include "updater/update_test_support.h"
#include "util/system.h"

namespace kavo::test {
namespace {

namespace fs = std::filesystem;

// Holds letters, so that its lower-case form is a different name and the table below can tell the
// two apart; the other one is digits only and reads the same in either case.
const std::string kUuid = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
const std::string kOtherUuid = "11111111-2222-3333-4444-555555555555";

TEST(LeftoversTest, KnowsTheUpdatersOwnNamesOnly) {
  struct Case {
    std::string name;
    bool ours;
  } cases[] = {
      {"twupdate-" + kUuid + ".tar.xz", true},
      {"twupdate-mnt-" + kUuid, true},
      {"twupdate-" + kUuid + ".sh", true},
      {"twupdate-" + kUuid + ".dmg", false},
      {"twupdate-" + kUuid, true},  // an update's private working folder
      {"twupdate-mnt-" + kUuid + ".x", false},
      {"twupdate-0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0.tar.xz", false},  // never made lower-case
      {"twupdate-" + kOtherUuid + ".sh", true},
      {"twupdate-" + kUuid.substr(1) + "0.sh", false},  // hyphens out of place
      {"twupdate-" + kUuid.substr(0, 35) + ".sh", false},
      {"twupdate-notes.txt", false},
      {"xtwupdate-" + kUuid + ".sh", false},
      {"systemd-private-abc", false},
  };
  for (const Case& c : cases) EXPECT_EQ(Leftovers::isTempItem(c.name), c.ours) << c.name;
}

// A temporary folder and a games folder holding what killed runs left, beside other people's
// files.
class SweepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(games_);
    makeApp(app_, "0.1.0");
    fs::create_directories(tmp_ + "/twupdate-mnt-" + kUuid + "/Kavo Dash.app/Resources");
    writeFile(tmp_ + "/twupdate-mnt-" + kUuid + "/Kavo Dash.app/Info.ini", "x");
    writeFile(tmp_ + "/twupdate-" + kUuid + ".tar.xz", "partial");
    writeFile(tmp_ + "/twupdate-" + kUuid + ".sh", "#!/bin/sh\n");
    // A lock file counts as a leftover in its own right, so it makes the fourth item to remove
    // here; the staging folder and the ".old" copy bring the total to six.
    writeFile(tmp_ + "/twupdate-" + kOtherUuid + ".tar.xz.lock", "");  // its image is gone
    makeApp(games_ + "/.Kavo Dash.app.update/Kavo Dash.app", "0.2.0");
    makeApp(app_ + ".old", "0.0.9");
    // Not ours, or not this copy's.
    writeFile(tmp_ + "/twupdate-notes.txt", "keep");
    writeFile(tmp_ + "/other.tar.xz", "keep");
    // Has the right prefix but no UUID after it, so a match on the prefix alone would wrongly
    // delete it.
    fs::create_directories(tmp_ + "/twupdate-mnt-folder");
    fs::create_directories(games_ + "/.Other.app.update");
    writeFile(games_ + "/notes.txt", "keep");
  }

  // Must stay ahead of the paths below: members are initialized in declaration order, and each
  // path is built from this one or from games_.
  ScratchDir dir_;
  std::string tmp_ = dir_ / "tmp";
  std::string games_ = dir_ / "games";
  std::string app_ = games_ + "/Kavo Dash.app";
  std::set<std::string> othersInTmp_{"twupdate-notes.txt", "other.tar.xz", "twupdate-mnt-folder"};
  std::set<std::string> othersInGames_{"Kavo Dash.app", ".Other.app.update", "notes.txt"};
};

TEST_F(SweepTest, RemovesWhatKilledRunsLeftAndNothingElse) {
  const std::vector<std::string> removed = Leftovers::sweep(tmp_, app_);
  // Four from the temporary folder and two from beside the application.
  EXPECT_EQ(removed.size(), 6u);
  EXPECT_EQ(fileNames(tmp_), othersInTmp_);
  EXPECT_EQ(fileNames(games_), othersInGames_);
  // The version tells the installed copy from the staged 0.2.0 and the older 0.0.9, so this also
  // shows that the sweep did not put either in its place.
  EXPECT_EQ(sys::shortVersionOf(app_ + "/Info.ini"), "0.1.0");
}

TEST_F(SweepTest, WithoutAnApplicationFolderOnlyTheTemporaryFolderIsSwept) {
  (void)Leftovers::sweep(tmp_, std::nullopt);
  EXPECT_EQ(fileNames(tmp_), othersInTmp_);
  EXPECT_TRUE(fs::exists(games_ + "/.Kavo Dash.app.update"));
  EXPECT_TRUE(fs::exists(app_ + ".old"));
}

TEST_F(SweepTest, WhatAnotherCopyHoldsStays) {
  const std::string image = tmp_ + "/twupdate-" + kOtherUuid + ".tar.xz";
  // The lock lies beside the image under the added name ".lock", which is how a download can be
  // protected before its first byte is written. The fixture's abandoned lock file already has that
  // name, and taking the hold must still succeed.
  Leftovers::Hold downloading = Leftovers::holdCompanion(image);  // before the file exists
  ASSERT_TRUE(downloading.held());
  writeFile(image, "arriving");
  Leftovers::Hold unpacking = Leftovers::hold(tmp_ + "/twupdate-mnt-" + kUuid);
  Leftovers::Hold script = Leftovers::hold(tmp_ + "/twupdate-" + kUuid + ".sh");
  Leftovers::Hold staging = Leftovers::hold(games_ + "/.Kavo Dash.app.update");
  ASSERT_TRUE(unpacking.held() && script.held() && staging.held());

  (void)Leftovers::sweep(tmp_, app_);
  // The fixture's kUuid ".tar.xz" is missing from this set on purpose: nobody holds it, so it goes
  // even though the folder and script with the same UUID stay.
  std::set<std::string> held = othersInTmp_;
  held.insert({"twupdate-" + kOtherUuid + ".tar.xz", "twupdate-" + kOtherUuid + ".tar.xz.lock",
               "twupdate-mnt-" + kUuid, "twupdate-" + kUuid + ".sh"});
  EXPECT_EQ(fileNames(tmp_), held);
  EXPECT_EQ(sys::shortVersionOf(games_ + "/.Kavo Dash.app.update/Kavo Dash.app/Info.ini"), "0.2.0");
  // Holding the staging folder does not cover the previous copy; the install lock, tested further
  // down, keeps both.
  EXPECT_FALSE(fs::exists(app_ + ".old"));

  // Once let go, the items are leftovers like any other; a companion lock goes with its hold.
  downloading.release();
  EXPECT_FALSE(fs::exists(image + ".lock"));
  unpacking.release();
  script.release();
  staging.release();
  (void)Leftovers::sweep(tmp_, app_);
  EXPECT_EQ(fileNames(tmp_), othersInTmp_);
  EXPECT_EQ(fileNames(games_), othersInGames_);
}

// A working folder goes when it is the player's own real folder and nobody holds it; what
// another user put under such a name is not touched, and only what is really gone is reported.
TEST_F(SweepTest, WorkingFoldersGoOnlyWhenTheyAreThePlayersOwn) {
  std::string inUse;
  Leftovers::Hold held;
  std::string error;
  const std::optional<std::string> made = Leftovers::makeWorkFolder(tmp_, &held, &error);
  ASSERT_TRUE(made) << error;
  struct stat st {};
  ASSERT_EQ(::lstat(made->c_str(), &st), 0);
  // The mask keeps the permission bits plus setuid, setgid and sticky, and drops the file type;
  // the folder must be open to its owner alone.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  writeFile(*made + "/twupdate-" + kUuid + ".tar.xz", "arriving");

  const std::string killed = tmp_ + "/twupdate-" + kOtherUuid;
  fs::create_directories(killed + "/twupdate-mnt-" + kUuid);
  const std::string planted = tmp_ + "/twupdate-22222222-3333-4444-5555-666666666666";
  fs::create_directories(dir_ / "target");
  // A link under a working folder's name is left in place, unlike one under a "twupdate-mnt-"
  // name, which a later test expects to be removed.
  fs::create_directory_symlink(dir_ / "target", planted);
  // As root, another user's items under every name the sweep knows.
  std::vector<std::string> foreign;
  if (::geteuid() == 0) {
    const std::string other = "33333333-4444-5555-6666-777777777777";
    foreign = {tmp_ + "/twupdate-" + other, tmp_ + "/twupdate-mnt-" + other,
               tmp_ + "/twupdate-" + other + ".tar.xz", tmp_ + "/twupdate-" + other + ".sh",
               tmp_ + "/twupdate-" + other + ".sh.lock"};
    fs::create_directories(foreign[0]);
    fs::create_directories(foreign[1]);
    // The first two entries are folders made above; the rest are plain files.
    for (size_t i = 2; i < foreign.size(); ++i) writeFile(foreign[i], "theirs");
    for (const std::string& path : foreign) ASSERT_EQ(::chown(path.c_str(), 4321, 4321), 0);
  }

  const std::vector<std::string> removed = Leftovers::sweep(tmp_, std::nullopt);
  EXPECT_TRUE(std::find(removed.begin(), removed.end(), killed) != removed.end());
  EXPECT_FALSE(fs::exists(killed));
  EXPECT_TRUE(fs::exists(*made + "/twupdate-" + kUuid + ".tar.xz"));  // held
  EXPECT_TRUE(fs::is_symlink(planted));
  EXPECT_TRUE(fs::exists(dir_ / "target"));
  for (const std::string& path : foreign) {
    EXPECT_TRUE(fs::exists(path)) << path;
    EXPECT_TRUE(std::find(removed.begin(), removed.end(), path) == removed.end()) << path;
  }
  // symlink_status does not follow links, so a link left dangling would still count as present and
  // fail the check.
  for (const std::string& path : removed)
    EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path;

  held.release();
  (void)Leftovers::sweep(tmp_, std::nullopt);
  EXPECT_FALSE(fs::exists(*made));
}

TEST_F(SweepTest, WhatCouldNotBeRemovedIsNotReportedAsRemoved) {
  const std::string stuck = tmp_ + "/twupdate-mnt-" + kOtherUuid;
  fs::create_directories(stuck + "/locked");
  writeFile(stuck + "/locked/file", "x");
  if (::geteuid() != 0) {
    // Without write permission on the inner folder its file can't be unlinked, so neither that
    // folder nor the one around it can go. The mode is put back before the checks, so that the
    // tree can be deleted again.
    ASSERT_EQ(::chmod((stuck + "/locked").c_str(), 0500), 0);
    const std::vector<std::string> removed = Leftovers::sweep(tmp_, app_);
    ::chmod((stuck + "/locked").c_str(), 0700);
    EXPECT_TRUE(fs::exists(stuck));
    EXPECT_TRUE(std::find(removed.begin(), removed.end(), stuck) == removed.end());
    // The fixture's six items are still removed and reported: one failure does not stop the sweep.
    EXPECT_EQ(removed.size(), 6u);
    return;
  }
  // As root: another user's start sweeps a shared (sticky) temporary folder in which root's
  // item lies; it can't remove it, and must not say it did.
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0711), 0);
  // In a sticky folder a user may remove only what they own, unless they own the folder itself.
  // Mode 0711 on the parent lets the other user pass through to it.
  ASSERT_EQ(::chmod(tmp_.c_str(), 01777), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child answers through its exit status, because a failed expectation there would not be
  // recorded in the parent's test run.
  if (child == 0) {
    // The group has to change first: once the user is no longer root, setgid would be refused.
    if (::setgid(4321) != 0 || ::setuid(4321) != 0) ::_exit(3);
    const std::vector<std::string> removed = Leftovers::sweep(tmp_, std::nullopt);
    const bool claimed = std::find(removed.begin(), removed.end(), stuck) != removed.end();
    ::_exit(claimed ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: reported as removed; 3: couldn't become another user";
  EXPECT_TRUE(fs::exists(stuck));
}

// While a copy installs into the application folder, a start leaves its staging folder alone.
TEST_F(SweepTest, TheStagingFolderStaysWhileACopyHoldsTheInstallLock) {
  int error = 0;
  Leftovers::Hold installing = Leftovers::holdExclusive(Installer::installLockFile(app_), &error);
  ASSERT_TRUE(installing.held()) << error;
  // Refused even within the same process, so the lock belongs to the hold and not to the process.
  Leftovers::Hold second = Leftovers::holdExclusive(Installer::installLockFile(app_), &error);
  EXPECT_FALSE(second.held());
  EXPECT_EQ(error, EWOULDBLOCK);
  (void)Leftovers::sweep(tmp_, app_);
  EXPECT_TRUE(fs::exists(games_ + "/.Kavo Dash.app.update/Kavo Dash.app"));
  EXPECT_TRUE(fs::exists(app_ + ".old"));
  installing.release();
  EXPECT_FALSE(fs::exists(Installer::installLockFile(app_)));
  (void)Leftovers::sweep(tmp_, app_);
  EXPECT_EQ(fileNames(games_), othersInGames_);
}

TEST_F(SweepTest, ALinkNamedLikeALeftoverGoesWithoutWhatItPointsTo) {
  // The real folder must go first, since a link can't be created under a name already taken.
  fs::remove_all(games_ + "/.Kavo Dash.app.update");
  fs::remove_all(app_ + ".old");
  fs::create_directories(dir_ / "precious");
  writeFile(dir_ / "precious/file", "keep");
  fs::create_directory_symlink(dir_ / "precious", games_ + "/.Kavo Dash.app.update");
  fs::create_directory_symlink(dir_ / "precious", tmp_ + "/twupdate-mnt-" + kOtherUuid);
  (void)Leftovers::sweep(tmp_, app_);
  EXPECT_EQ(readFile(dir_ / "precious/file"), "keep");
  EXPECT_EQ(fileNames(games_), othersInGames_);
  EXPECT_EQ(fileNames(tmp_), othersInTmp_);
}

}  // namespace
}  // namespace kavo::test
