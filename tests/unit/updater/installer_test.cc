#include "updater/installer.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "fakes/faulty_file_system.h"
#include "fakes/scoped_env.h"
#include "updater/image_signature.h"
#include "updater/update_test_support.h"
#include "updater/versions.h"
#include "util/system.h"

// In the helpers' own namespace, so that they are named without it.
namespace kavo::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSignatureReason =
    "the update's signature isn't valid, so it wasn't installed";

// Sets the process's umask for a scope.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

// A running copy "games/Kavo Dash.app" at version 0.1.0, an empty temporary folder, and a signing
// key made by the release tool.
class InstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::makeApp(current_, "0.1.0");
    fs::create_directories(tmp_);
    publicKey_ = test::releaseToolKeygen(keyFile_);
    ASSERT_EQ(publicKey_.size(), 44u);
    before_ = Manifest::describe(current_).value_or("");
  }

  Installer::Options options() const { return {tmp_, publicKey_, "0.1.0", {}}; }
  std::string staging() const { return games_ + "/.Kavo Dash.app.update"; }

  // Publishes `name` at `version` with the release tool into a fresh output folder; gives the
  // image's path.
  std::string publish(const std::string& version, const std::string& name = "Kavo Dash.app") {
    const std::string src = dir_ / ("src-" + std::to_string(++serial_));
    const std::string out = dir_ / ("out-" + std::to_string(serial_));
    test::makeApp(src + "/" + name, version);
    const Process::Result r =
        test::releaseToolRun({"publish", "--key", keyFile_, "--app", src + "/" + name, "--url-base",
                              "http://127.0.0.1:9/u", "--out", out});
    EXPECT_EQ(r.status, 0) << r.output;
    published_ =
        UpdateFeed::fromJson(readFile(out + "/kavo.json").value_or("")).value_or(published_);
    for (const std::string& f : fileNames(out)) {
      if (f.ends_with(".tar.xz")) return out + "/" + f;
    }
    ADD_FAILURE() << "no image in " << out;
    return {};
  }

  // Unpacks `image` into a fresh folder, lets `change` alter the app folder in it, and packs it
  // again; gives the new image's path.
  std::string repack(const std::string& image,
                     const std::function<void(const std::string& app)>& change) {
    const std::string folder = dir_ / ("repack-" + std::to_string(++serial_));
    fs::create_directories(folder);
    const Process::Result r = Process::run("/usr/bin/tar", {"-x", "-J", "-f", image, "-C", folder});
    EXPECT_EQ(r.status, 0) << r.output;
    change(folder + "/Kavo Dash.app");
    const std::string out = folder + ".tar.xz";
    const std::set<std::string> names = fileNames(folder);
    test::packImage(folder, std::vector<std::string>(names.begin(), names.end()), out);
    return out;
  }

  // The running copy is as it was, and neither the temporary folder nor the folder beside the
  // running copy holds anything new.
  void expectNothingLeft() {
    EXPECT_EQ(Manifest::describe(current_).value_or("gone"), before_);
    EXPECT_TRUE(fileNames(tmp_).empty());
    EXPECT_EQ(fileNames(games_), (std::set<std::string>{"Kavo Dash.app"}));
  }

  ScratchDir dir_;
  std::string games_ = dir_ / "games";
  std::string current_ = games_ + "/Kavo Dash.app";
  std::string tmp_ = dir_ / "tmp";
  std::string keyFile_ = dir_ / "key.pem";
  std::string publicKey_;
  std::string before_;
  int serial_ = 0;
  UpdateFeed published_;  // the feed of the last image published
};

TEST_F(InstallerTest, AGenuineUpdateIsStagedBesideTheRunningCopy) {
  // The player's umask must not change the modes the archive carries, or the copy would fail
  // verification; the maker's locale must not change the manifest's order.
  const test::ScopedEnv locale("LC_ALL", "C.UTF-8");
  const ScopedUmask mask(077);
  const std::string image = publish("0.2.0");

  const Installer::Prepared p = Installer::prepare(image, current_, options());
  ASSERT_FALSE(p.error) << p.error->description << " " << p.detail;
  EXPECT_EQ(p.newApp, staging() + "/Kavo Dash.app");
  EXPECT_EQ(readFile(p.newApp + "/Info.ini"), "[Bundle]\nShortVersion=0.2.0\n");
  EXPECT_EQ(fileNames(staging()), (std::set<std::string>{"Kavo Dash.app"}));
  struct stat st {};
  ASSERT_EQ(::stat((p.newApp + "/kavo-dash").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);

  // Only the staging folder is new: the running copy and the temporary folder are untouched.
  EXPECT_EQ(Manifest::describe(current_).value_or(""), before_);
  EXPECT_TRUE(fileNames(tmp_).empty());
  // The install lock stays while the result lives.
  EXPECT_EQ(fileNames(games_), (std::set<std::string>{"Kavo Dash.app", ".Kavo Dash.app.update",
                                                      ".Kavo Dash.app.lock"}));
  ASSERT_TRUE(p.installing && p.installing->held());
  struct stat staged {};
  ASSERT_EQ(::lstat(staging().c_str(), &staged), 0);
  EXPECT_EQ(staged.st_mode & 07777, 0700u);
}

TEST_F(InstallerTest, AnUnprivilegedUnpackKeepsTheArchivesModesWhateverTheUmask) {
  // Root keeps archive modes anyway; a player does not, unless tar is told to. So tar runs here
  // as an unprivileged user, under a umask that would strip every group and other bit.
  if (::geteuid() != 0 || !fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "needs root and setpriv";
  const std::string image = publish("0.2.0");
  fs::permissions(dir_.path(), fs::perms::others_exec, fs::perm_options::add);
  fs::permissions(fs::path(image).parent_path(), fs::perms::others_exec, fs::perm_options::add);
  const std::string asNobody = dir_ / "tar-as-nobody";
  writeFile(
      asNobody,
      "#!/bin/sh\nfor a; do last=$a; done\nchown 65534:65534 \"$last\"\n"
      "exec /usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/tar \"$@\"\n");
  ::chmod(asNobody.c_str(), 0755);
  Installer::Options o = options();
  o.tools.tar = asNobody;
  const ScopedUmask mask(077);
  const Installer::Prepared p = Installer::prepare(image, current_, o);
  ASSERT_FALSE(p.error) << p.error->description << " " << p.detail;
  struct stat st {};
  ASSERT_EQ(::stat((p.newApp + "/Resources/game/index.html").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_TRUE(fileNames(tmp_).empty());
}

TEST_F(InstallerTest, EveryBadImageEndsWithItsReasonAndLeavesNothing) {
  struct Case {
    const char* what;
    std::function<std::string()> image;
    std::string reason;  // a prefix when it ends in "("
  };
  const std::string good = publish("0.2.0");
  const Case cases[] = {
      {"not an archive",
       [&] {
         writeFile(dir_ / "junk.tar.xz", "this is not an archive\n");
         return dir_ / "junk.tar.xz";
       },
       "the disk image couldn't be opened ("},
      {"missing image", [&] { return dir_ / "missing.tar.xz"; },
       "the disk image couldn't be opened ("},
      {"app only in a subfolder",
       [&] {
         const std::string folder = dir_ / "nested";
         fs::create_directories(folder + "/sub");
         test::makeApp(folder + "/sub/Kavo Dash.app", "0.2.0");
         writeFile(folder + "/readme.txt", "");
         test::packImage(folder, {"sub", "readme.txt"}, dir_ / "nested.tar.xz");
         return dir_ / "nested.tar.xz";
       },
       "the update contains no app"},
      {"only app is a link",
       [&] {
         const std::string folder = dir_ / "linked";
         fs::create_directories(folder + "/real");
         test::makeApp(folder + "/real/Kavo Dash.app", "0.2.0");
         fs::create_symlink("real/Kavo Dash.app", folder + "/Kavo Dash.app");
         test::packImage(folder, {"Kavo Dash.app", "real"}, dir_ / "linked.tar.xz");
         return dir_ / "linked.tar.xz";
       },
       "the update contains no app"},
      {"tampered file",
       [&] {
         return repack(good, [](const std::string& a) {
           writeFile(a + "/Resources/game/index.html", "<p>evil</p>\n");
         });
       },
       kSignatureReason},
      {"extra file",
       [&] { return repack(good, [](const std::string& a) { writeFile(a + "/evil.so", ""); }); },
       kSignatureReason},
      {"missing file",
       [&] {
         return repack(good, [](const std::string& a) { fs::remove(a + "/Resources/start.html"); });
       },
       kSignatureReason},
      {"signed by another key",
       [&] {
         return repack(good, [](const std::string& a) { test::signApp(a, test::TestKey()); });
       },
       kSignatureReason},
      {"unsigned",
       [&] { return repack(good, [](const std::string& a) { fs::remove_all(a + "/Signature"); }); },
       kSignatureReason},
      {"same version", [&] { return publish("0.1.0"); },
       "the update's version 0.1.0 is not newer than the running version 0.1.0"},
      {"older version", [&] { return publish("0.0.9"); },
       "the update's version 0.0.9 is not newer than the running version 0.1.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string image = c.image();
    const Installer::Prepared p = Installer::prepare(image, current_, options());
    ASSERT_TRUE(p.error);
    if (c.reason.ends_with("(")) {
      EXPECT_TRUE(p.error->description.starts_with(c.reason)) << p.error->description;
      EXPECT_TRUE(p.error->description.ends_with(")")) << p.error->description;
      EXPECT_GT(p.error->description.size(), c.reason.size() + 1);  // tar's message inside
      EXPECT_FALSE(p.error->description.ends_with("\n)")) << p.error->description;
    } else {
      EXPECT_EQ(p.error->description, c.reason) << p.detail;
    }
    expectNothingLeft();
  }
}

TEST_F(InstallerTest, ABuildWithoutTrustedKeyInstallsNothing) {
  Installer::Options o = options();
  o.publicKey.clear();
  const Installer::Prepared p = Installer::prepare(publish("0.2.0"), current_, o);
  ASSERT_TRUE(p.error);
  EXPECT_EQ(p.error->description, kSignatureReason);
  expectNothingLeft();
}

TEST_F(InstallerTest, TheFirstAppInCodePointOrderIsTaken) {
  // "B.app" sorts before "Kavo Dash.app" and "a.app" after both ("B" < "K" < "a").
  const std::string folder = dir_ / "two";
  fs::create_directories(folder);
  const std::string signedImage = publish("0.2.0", "B.app");
  ASSERT_EQ(Process::run("/usr/bin/tar", {"-x", "-J", "-f", signedImage, "-C", folder}).status, 0);
  test::makeApp(folder + "/a.app", "0.3.0");
  test::makeApp(folder + "/Kavo Dash.app", "0.4.0");
  test::packImage(folder, {"a.app", "Kavo Dash.app", "B.app"}, dir_ / "two.tar.xz");
  const Installer::Prepared p = Installer::prepare(dir_ / "two.tar.xz", current_, options());
  ASSERT_FALSE(p.error) << p.error->description;
  // Staged under its own name; the swap installs it under the running copy's name.
  EXPECT_EQ(p.newApp, staging() + "/B.app");
  EXPECT_EQ(readFile(p.newApp + "/Info.ini"), "[Bundle]\nShortVersion=0.2.0\n");
}

TEST_F(InstallerTest, AFailedCopyShowsTheToolsWordsAndLeavesNoStagingFolder) {
  const std::string fakeCp = dir_ / "fake-cp";
  writeFile(
      fakeCp,
      "#!/bin/sh\nmkdir -p \"$3\"\necho \"cp: writing: No space left on device\" >&2\nexit 1\n");
  ::chmod(fakeCp.c_str(), 0755);
  Installer::Options o = options();
  o.tools.cp = fakeCp;
  const Installer::Prepared p = Installer::prepare(publish("0.2.0"), current_, o);
  ASSERT_TRUE(p.error);
  EXPECT_EQ(p.error->description,
            "the new version couldn't be copied (cp: writing: No space left on device)");
  expectNothingLeft();
}

TEST_F(InstallerTest, AStagingFolderThatCannotBeMadeGivesTheSystemsReason) {
  // The running copy's folder is a file, so nothing can be made beside the copy.
  writeFile(dir_ / "not-a-folder", "");
  const Installer::Prepared p =
      Installer::prepare(publish("0.2.0"), dir_ / "not-a-folder/Kavo Dash.app", options());
  ASSERT_TRUE(p.error);
  EXPECT_NE(p.error->description.find("not-a-folder/.Kavo Dash.app."), std::string::npos)
      << p.error->description;
  EXPECT_TRUE(fileNames(tmp_).empty());
}

TEST_F(InstallerTest, ALeftoverStagingFolderOfThePlayersOwnIsReplaced) {
  fs::create_directories(staging() + "/Kavo Dash.app/stale");
  writeFile(staging() + "/junk", "left by an interrupted install");
  ASSERT_EQ(::chmod(staging().c_str(), 0700), 0);
  const Installer::Prepared p = Installer::prepare(publish("0.2.0"), current_, options());
  ASSERT_FALSE(p.error) << p.error->description;
  EXPECT_EQ(fileNames(staging()), (std::set<std::string>{"Kavo Dash.app"}));
  EXPECT_FALSE(fs::exists(p.newApp + "/stale"));
}

// Someone who made the staging folder beforehand could change the copy after it was verified:
// anything at that name that isn't the player's own private folder is refused and left alone.
TEST_F(InstallerTest, AStagingFolderSomeoneElseCouldChangeIsNeverUsed) {
  const std::string image = publish("0.2.0");
  struct Case {
    const char* what;
    std::function<void()> plant;
  } cases[] = {
      {"a folder others may write",
       [&] {
         fs::create_directories(staging() + "/Kavo Dash.app");
         ::chmod(staging().c_str(), 0777);
       }},
      {"a readable folder",
       [&] { fs::create_directories(staging()), ::chmod(staging().c_str(), 0755); }},
      {"a file", [&] { writeFile(staging(), "x"); }},
      {"a link to a private folder",
       [&] {
         fs::create_directories(dir_ / "elsewhere");
         ::chmod((dir_ / "elsewhere").c_str(), 0700);
         fs::create_directory_symlink(dir_ / "elsewhere", staging());
       }},
      {"another user's private folder",
       [&] {
         fs::create_directories(staging() + "/Kavo Dash.app");
         ::chmod(staging().c_str(), 0700);
         if (::geteuid() == 0) {
           ASSERT_EQ(::chown(staging().c_str(), 4321, 4321), 0);
         }
       }},
  };
  for (const Case& c : cases) {
    if (std::string(c.what) == "another user's private folder" && ::geteuid() != 0) continue;
    c.plant();
    struct stat before {};
    ASSERT_EQ(::lstat(staging().c_str(), &before), 0) << c.what;
    const Installer::Prepared p = Installer::prepare(image, current_, options());
    ASSERT_TRUE(p.error) << c.what;
    EXPECT_EQ(p.error->description,
              staging() + " is in the way (it isn't a private folder of yours)")
        << c.what;
    struct stat after {};
    ASSERT_EQ(::lstat(staging().c_str(), &after), 0) << c.what;
    EXPECT_EQ(after.st_ino, before.st_ino) << c.what;
    EXPECT_EQ(after.st_mode, before.st_mode) << c.what;
    EXPECT_TRUE(fileNames(tmp_).empty()) << c.what;
    EXPECT_FALSE(fs::exists(games_ + "/.Kavo Dash.app.lock")) << c.what;
    fs::remove_all(staging());
  }
}

// Two copies of one app folder accept the same update: the second leaves the first's work alone
// and says why, while the first holds the install lock or its staged copy is in use.
TEST_F(InstallerTest, ASecondCopyInstallingIntoTheSameFolderIsToldAndTouchesNothing) {
  const std::string image = publish("0.2.0");
  Installer::Prepared first = Installer::prepare(image, current_, options());
  ASSERT_FALSE(first.error) << first.error->description;
  const std::string before = Manifest::describe(first.newApp).value_or("gone");

  const Installer::Prepared second = Installer::prepare(image, current_, options());
  ASSERT_TRUE(second.error);
  EXPECT_EQ(second.error->description, Installer::kAnotherCopyInstalls);
  EXPECT_EQ(Manifest::describe(first.newApp).value_or("gone"), before);

  // The first has handed over to its relaunch script, which holds the staging folder.
  first.installing.reset();
  const Installer::Prepared third = Installer::prepare(image, current_, options());
  ASSERT_TRUE(third.error);
  EXPECT_EQ(third.error->description, Installer::kAnotherCopyInstalls);
  EXPECT_EQ(Manifest::describe(first.newApp).value_or("gone"), before);
  EXPECT_TRUE(fileNames(tmp_).empty());
}

// The first copy has quit, which ended its locks, and its relaunch has swapped the folder: a
// second copy that accepted the same update while it ran finds a version it doesn't run there,
// says so and leaves the new program alone.
TEST_F(InstallerTest, ACopyWhoseFolderAnotherCopyUpdatedIsToldAndTouchesNothing) {
  const std::string image = publish("0.2.0");
  {
    Installer::Prepared first = Installer::prepare(image, current_, options());
    ASSERT_FALSE(first.error) << first.error->description;
    fs::remove_all(staging());
  }
  writeFile(current_ + "/Info.ini", "[Bundle]\nShortVersion=0.2.0\n");
  const std::string updated = Manifest::describe(current_).value_or("gone");

  const Installer::Prepared second = Installer::prepare(image, current_, options());
  ASSERT_TRUE(second.error);
  EXPECT_EQ(second.error->description, Installer::kAnotherCopyInstalled);
  EXPECT_EQ(Manifest::describe(current_).value_or("gone"), updated);
  EXPECT_FALSE(fs::exists(staging()));
  EXPECT_TRUE(fileNames(tmp_).empty());
}

TEST(InstallerFolderTest, OnlyTheUserAndRootMayChangeAFolderTheUpdateUses) {
  constexpr uid_t kUser = 1000;
  constexpr gid_t kOwnGroup = 1000;
  auto privateGroup = [](gid_t group, uid_t user) { return group == kOwnGroup && user == kUser; };
  struct Case {
    uid_t owner;
    gid_t group;
    mode_t mode;
    std::optional<std::string> why;
  } cases[] = {
      {kUser, kOwnGroup, 0755, std::nullopt},
      {kUser, kOwnGroup, 0775, std::nullopt},  // the user's private group
      {0, 0, 0755, std::nullopt},              // a root-owned folder the user was let write
      {kUser, 100, 0775, "a group of other users may write to it"},
      {kUser, kOwnGroup, 0757, "other users may write to it"},
      {0, 0, 01777, "it is shared with other users (sticky)"},
      {kUser, kOwnGroup, 01700, "it is shared with other users (sticky)"},
      {1001, 1001, 0700, "it belongs to another user"},
  };
  for (const Case& c : cases) {
    struct stat st {};
    st.st_uid = c.owner;
    st.st_gid = c.group;
    st.st_mode = S_IFDIR | c.mode;
    EXPECT_EQ(Installer::othersMayChange(st, kUser, privateGroup), c.why)
        << c.owner << " " << c.group << " " << std::oct << c.mode;
  }
}

TEST(InstallerFolderTest, OnlyTheUsersOwnGroupIsPrivate) {
  // root's primary group "root" lists no members on every Debian system.
  EXPECT_TRUE(Installer::isPrivateGroup(0, 0));
  EXPECT_FALSE(Installer::isPrivateGroup(100, 0));    // "users"
  EXPECT_FALSE(Installer::isPrivateGroup(0, 65534));  // nobody's group isn't root's
}

// A failing tool's own error lines reach the alert; tar's listing of names never does, and the
// text stays short whatever the tool wrote.
TEST(InstallerToolErrorsTest, KeepsTheToolsErrorLinesOnly) {
  std::string listing;
  for (int i = 0; i < 5000; ++i)
    listing += "Kavo Dash.app/Resources/game/file" + std::to_string(i) + "\n";
  struct Case {
    const char* what;
    std::string output;
    std::string expected;
  } cases[] = {
      {"listing then error",
       listing + "/usr/bin/tar: Kavo Dash.app/x: Cannot open: No space left on device\n"
                 "/usr/bin/tar: Exiting with failure status due to previous errors\n",
       "/usr/bin/tar: Kavo Dash.app/x: Cannot open: No space left on device; /usr/bin/tar: "
       "Exiting with failure status due to previous errors"},
      {"child", "tar (child): x: Cannot open: No such file or directory\n",
       "tar (child): x: Cannot open: No such file or directory"},
      {"checkpoints are no errors", "tar: kavo-checkpoint\ntar: broken\n", "tar: broken"},
      {"no tool line", "something odd\n", "something odd"},
      {"nothing", "", "it ended with status 2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Installer::toolErrors("/usr/bin/tar", c.output, 2), c.expected) << c.what;
  }
  std::string many = listing;
  for (int i = 0; i < 1000; ++i)
    many +=
        "tar: Kavo Dash.app/f" + std::to_string(i) + ": Cannot mkdir: No space left on device\n";
  const std::string cut = Installer::toolErrors("/usr/bin/tar", many, 2);
  EXPECT_LE(cut.size(), Installer::kToolErrorLength);
  EXPECT_TRUE(cut.starts_with("tar: Kavo Dash.app/f0: Cannot mkdir")) << cut;
  EXPECT_TRUE(cut.ends_with("\u2026")) << cut;
}

TEST_F(InstallerTest, TheImageIsUnpackedIntoAPrivateFolder) {
  // A stand-in tar notes the folder it is given and how it may be reached, then does the work.
  const std::string record = dir_ / "record";
  const std::string fakeTar = dir_ / "fake-tar";
  writeFile(fakeTar, "#!/bin/sh\nfor a; do last=$a; done\nstat -c '%a %n' \"$last\" > '" + record +
                         "'\nexec /usr/bin/tar \"$@\"\n");
  ::chmod(fakeTar.c_str(), 0755);
  Installer::Options o = options();
  o.tools.tar = fakeTar;
  const Installer::Prepared p = Installer::prepare(publish("0.2.0"), current_, o);
  ASSERT_FALSE(p.error) << p.error->description;
  const std::string seen = readFile(record).value_or("");
  EXPECT_TRUE(seen.starts_with("700 " + tmp_ + "/twupdate-mnt-")) << seen;
  EXPECT_EQ(seen.size(), std::string("700 ").size() + tmp_.size() + 14 + 36 + 1) << seen;
  EXPECT_TRUE(fileNames(tmp_).empty());
}

TEST_F(InstallerTest, HostileArchivesNeverWriteOutsideTheUnpackFolder) {
  const std::string outside = dir_ / "outside";
  fs::create_directories(outside);
  writeFile(outside + "/victim.txt", "original\n");
  for (const char* kind :
       {"absolute", "dotdot", "symlink", "symlink-top", "dotdot-link", "hardlink", "device"}) {
    SCOPED_TRACE(kind);
    const std::string image = dir_ / (std::string(kind) + ".tar.xz");
    const Process::Result made = Process::run(
        "/usr/bin/python3",
        {test::sourceDir() + "/tests/unit/updater/make_hostile_archive.py", kind, image, outside});
    ASSERT_EQ(made.status, 0) << made.output;
    const Installer::Prepared p = Installer::prepare(image, current_, options());
    ASSERT_TRUE(p.error);
    EXPECT_TRUE(p.error->description.starts_with("the disk image couldn't be opened (") ||
                p.error->description == kSignatureReason)
        << p.error->description;
    EXPECT_EQ(fileNames(outside), (std::set<std::string>{"victim.txt"}));
    EXPECT_EQ(readFile(outside + "/victim.txt"), "original\n");
    EXPECT_EQ(fileNames(dir_.path()).count("dotdot2.txt"), 0u);
    expectNothingLeft();
  }
}

TEST_F(InstallerTest, ADownloadIsCheckedAgainstTheFeedAndAlwaysRemoved) {
  const std::string published = publish("0.2.0");
  const std::string sha = Versions::sha256(published).value_or("");
  const auto size = static_cast<int64_t>(fs::file_size(published));
  // The published image's signature unless `signature` is given.
  auto feed = [&](int64_t feedSize, std::string feedSha,
                  std::optional<std::string> signature = std::nullopt) {
    UpdateFeed f;
    f.version = "0.2.0";
    f.size = feedSize;
    f.sha256 = std::move(feedSha);
    f.signature = signature.value_or(published_.signature);
    return f;
  };
  const std::string signature = published_.signature;
  ASSERT_EQ(signature.size(), 88u);
  const UpdateFeed mine = published_;
  // Signed by the same key, but for another image (another version's statement).
  publish("0.3.0");
  const std::string otherSignature = published_.signature;
  published_ = mine;
  std::string flipped = signature;
  flipped[10] = flipped[10] == 'A' ? 'B' : 'A';
  struct Case {
    const char* what;
    UpdateFeed feed;
    std::string reason;  // empty: installed
  };
  std::string otherSha = sha;
  otherSha[0] = otherSha[0] == '0' ? '1' : '0';
  const Case cases[] = {
      {"size and checksum match", feed(size, sha), ""},
      {"no size, no checksum", feed(0, ""), ""},
      {"negative size turns the test off", feed(-5, sha), ""},
      {"short download", feed(size + 1000, sha),
       "the download is incomplete (" + std::to_string(size) + " of " +
           std::to_string(size + 1000) + " bytes)"},
      {"other checksum", feed(size, otherSha), "the download doesn't match the published checksum"},
      {"no signature", feed(size, sha, std::string()), kSignatureReason},
      {"signature of another image", feed(size, sha, otherSignature), kSignatureReason},
      {"signature altered", feed(size, sha, flipped), kSignatureReason},
      {"signature not base64", feed(size, sha, std::string(88, '*')), kSignatureReason},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string image = tmp_ + "/twupdate-" + std::to_string(++serial_) + ".tar.xz";
    fs::copy_file(published, image);
    Installer::Prepared p = Installer::verifyDownload(image, c.feed, current_, options());
    if (c.reason.empty()) {
      EXPECT_FALSE(p.error) << p.error->description;
      EXPECT_EQ(p.newApp, staging() + "/Kavo Dash.app");
      fs::remove_all(staging());
      p.installing.reset();  // the install lock goes with its hold
    } else {
      ASSERT_TRUE(p.error);
      EXPECT_EQ(p.error->description, c.reason);
    }
    expectNothingLeft();  // the image is gone too
  }

  // An image that cannot be read for hashing gives the system's reason.
  const Installer::Prepared p =
      Installer::verifyDownload(tmp_ + "/gone.tar.xz", feed(0, sha), current_, options());
  ASSERT_TRUE(p.error);
  EXPECT_NE(p.error->description.find("gone.tar.xz"), std::string::npos) << p.error->description;
}

// The 512-byte ustar header of a plain file `name` (mode 0644, owner 0) of `size` bytes.
std::string ustarFileHeader(const std::string& name, unsigned long long size) {
  char header[512] = {};
  std::snprintf(header, 100, "%s", name.c_str());
  std::snprintf(header + 100, 8, "0000644");
  std::snprintf(header + 108, 8, "0000000");
  std::snprintf(header + 116, 8, "0000000");
  std::snprintf(header + 124, 12, "%011llo", size);
  std::snprintf(header + 136, 12, "00000000000");
  std::memset(header + 148, ' ', 8);
  header[156] = '0';
  std::memcpy(header + 257, "ustar", 6);
  std::memcpy(header + 263, "00", 2);
  unsigned sum = 0;
  for (const char c : header) sum += static_cast<unsigned char>(c);
  std::snprintf(header + 148, 8, "%06o", sum);
  return std::string(header, sizeof header);
}

// Writes `out` (.tar.xz): `count` empty files under "Kavo Dash.app/", a small image that unpacks
// into a great many entries. The tar stream is made here, header by header, which is far quicker
// than making the files.
void writeManyFilesImage(const std::string& out, int count) {
  std::string tar;
  tar.reserve(static_cast<size_t>(count + 2) * 512);
  for (int i = 0; i < count; ++i) {
    tar += ustarFileHeader("Kavo Dash.app/f" + std::to_string(i), 0);
  }
  tar.append(1024, '\0');
  writeFile(out + ".tar", tar);
  const Process::Result r = Process::run("/usr/bin/xz", {"-0", "-T0", out + ".tar"});
  ASSERT_EQ(r.status, 0) << r.output;
  fs::rename(out + ".tar.xz", out);
}

// 100,000 empty files in a 150 KB image: without the maker's signature of exactly this image
// nothing is unpacked at all (tar is never started), and even with it tar is stopped at the entry
// bound, with nothing left.
TEST_F(InstallerTest, AnImageOfAHundredThousandFilesIsRefusedBeforeOrWhileUnpacking) {
  const std::string image = dir_ / "many.tar.xz";
  writeManyFilesImage(image, 100000);
  const std::string sha = Versions::sha256(image).value_or("");
  const auto size = static_cast<int64_t>(fs::file_size(image));
  publish("0.2.0");  // for a signature by the maker's key of another image
  TestKey stranger;

  UpdateFeed feed;
  feed.version = "0.2.0";
  feed.size = size;
  feed.sha256 = sha;
  Installer::Options noTools = options();
  noTools.tools.tar = "/nonexistent/tar";
  noTools.tools.xz = "/nonexistent/xz";
  const struct {
    const char* what;
    std::string signature;
  } unsigned_[] = {
      {"no signature", ""},
      {"the signature of another image", published_.signature},
      {"signed by another key",
       *ImageSignature::sign(ImageSignature::statement("0.2.0", size, sha), stranger.get())},
  };
  for (const auto& c : unsigned_) {
    SCOPED_TRACE(c.what);
    const std::string copy = tmp_ + "/twupdate-many.tar.xz";
    fs::copy_file(image, copy);
    feed.signature = c.signature;
    const Installer::Prepared p = Installer::verifyDownload(copy, feed, current_, noTools);
    ASSERT_TRUE(p.error);
    EXPECT_EQ(p.error->description, kSignatureReason);
    expectNothingLeft();
  }

  // Signed by the maker all the same: tar starts and is stopped at the bound.
  std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> maker(nullptr, EVP_PKEY_free);
  if (FILE* f = std::fopen(keyFile_.c_str(), "r")) {
    maker.reset(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr));
    std::fclose(f);
  }
  ASSERT_TRUE(maker);
  feed.signature =
      *ImageSignature::sign(ImageSignature::statement("0.2.0", size, sha), maker.get());
  const std::string copy = tmp_ + "/twupdate-many.tar.xz";
  fs::copy_file(image, copy);
  const Installer::Prepared p = Installer::verifyDownload(copy, feed, current_, options());
  ASSERT_TRUE(p.error);
  EXPECT_EQ(p.error->description, "the disk image is too large when unpacked");
  expectNothingLeft();
}

// Before unpacking, the archive's index tells how much it unpacks to: more than the bound, or more
// than the folders written to can hold, is refused before tar starts.
TEST_F(InstallerTest, UnpackingIsRefusedWhenTheIndexExceedsTheBoundOrTheFreeSpace) {
  const std::string good = publish("0.2.0");
  // A file of 300 MiB of zeros in an image of some 100 KB: far past 32 times its size. The .xz
  // streams of its parts are made once and repeated, as xz allows streams to follow each other.
  const std::string part = dir_ / "part";
  const std::string bomb = dir_ / "zeros.tar.xz";
  const std::string header = ustarFileHeader("Kavo Dash.app/big", 300ULL << 20);
  std::string image;
  for (const std::string& plain : {header, std::string(1 << 20, '\0'), std::string(1024, '\0')}) {
    writeFile(part, plain);
    ASSERT_EQ(Process::run("/usr/bin/xz", {"-0", "-f", part}).status, 0);
    const std::string packed = readFile(part + ".xz").value_or("");
    image += packed;
    if (plain.size() == (1u << 20)) {
      for (int i = 1; i < 300; ++i) image += packed;
    }
  }
  writeFile(bomb, image);

  Installer::Options noTar = options();
  noTar.tools.tar = "/nonexistent/tar";
  const Installer::Prepared refused = Installer::prepare(bomb, current_, noTar);
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(refused.error->description, "the disk image is too large when unpacked");
  expectNothingLeft();

  FaultyFileSystem full;
  noTar.fs = &full;
  full.setFreeSpace(FreeSpace{3'000'000, 7});
  const Installer::Prepared tight = Installer::prepare(good, current_, noTar);
  ASSERT_TRUE(tight.error);
  // The image unpacks to some ten kilobytes, twice over (unpacked and copied) on one file system,
  // plus the margin.
  EXPECT_TRUE(tight.error->description.starts_with("not enough disk space: needs 68 MB, has 3 MB"))
      << tight.error->description;
  expectNothingLeft();

  full.setFreeSpace(FreeSpace{uint64_t{1} << 40, 7});
  Installer::Options roomy = options();
  roomy.fs = &full;
  const Installer::Prepared staged = Installer::prepare(good, current_, roomy);
  EXPECT_FALSE(staged.error) << staged.error->description;
}

// A disk that fails to list a folder (an I/O error, which no test can make a real disk give on
// cue) at each point of the install where one is listed: the unpacked image, and a folder of the
// new copy while it is verified. Either way the install ends with its reason and leaves nothing.
TEST_F(InstallerTest, AFolderThatCannotBeListedEndsTheInstallAndLeavesNothing) {
  const std::string image = publish("0.2.0");
  struct Case {
    int listingsBefore;  // folders listed before the one that fails
    const char* reason;
    const char* detail;
  };
  // The unpacked image is listed first; the verifier then lists the signature folder, the top of
  // the copy and then its folders in byte order ("Info.ini" < "Resources" < "kavo-dash").
  const Case cases[] = {
      {0, "the update contains no app", ""},
      {2, kSignatureReason, "couldn't list the folder"},
      {3, kSignatureReason, "couldn't list Resources"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listingsBefore);
    FaultyFileSystem disk;
    disk.fail(FaultyFileSystem::Step::kReadFolder, EIO, c.listingsBefore, 1);
    Installer::Options o = options();
    o.fs = &disk;
    const std::string copy = dir_ / ("image-" + std::to_string(c.listingsBefore) + ".tar.xz");
    fs::copy_file(image, copy);
    const Installer::Prepared p = Installer::prepare(copy, current_, o);
    ASSERT_TRUE(p.error);
    EXPECT_EQ(p.error->description, c.reason);
    EXPECT_EQ(p.detail, c.detail);
    EXPECT_EQ(disk.calls(FaultyFileSystem::Step::kReadFolder), c.listingsBefore + 1);
    expectNothingLeft();
  }
}

TEST(InstallerDiskSpaceTest, TheSentenceRoundsTheNeedUpAndWhatThereIsDown) {
  EXPECT_EQ(Installer::diskSpaceError(1'000'001, 999'999),
            "not enough disk space: needs 2 MB, has 0 MB");
  EXPECT_EQ(Installer::diskSpaceError(int64_t{1} << 60, 5'500'000),
            "not enough disk space: needs 1152921504607 MB, has 5 MB");
}

TEST(InstallerPathsTest, StagingFolderAndVersionFile) {
  EXPECT_EQ(Installer::stagingFolder("/home/p/Games/Kavo Dash.app"),
            "/home/p/Games/.Kavo Dash.app.update");
  EXPECT_EQ(Installer::stagingFolder("/home/p/Games/Kavo Dash.app/"),
            "/home/p/Games/.Kavo Dash.app.update");
  EXPECT_EQ(Installer::stagingFolder("/K.app"), "/.K.app.update");

  ScratchDir dir;
  struct Case {
    const char* text;
    std::optional<std::string> version;
  };
  const Case cases[] = {
      {"[Bundle]\nShortVersion=1.2.3\n", "1.2.3"},
      {"[Other]\nShortVersion=9\n[Bundle]\n  ShortVersion = 1.0 \r\n", "1.0"},
      {"[Other]\nShortVersion=9\n", std::nullopt},
      {"[Bundle]\nShortVersion=\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    writeFile(dir / "Info.ini", c.text);
    EXPECT_EQ(sys::shortVersionOf(dir / "Info.ini"), c.version) << c.text;
  }
  EXPECT_EQ(sys::shortVersionOf(dir / "none.ini"), std::nullopt);
}

}  // namespace
}  // namespace kavo::test
