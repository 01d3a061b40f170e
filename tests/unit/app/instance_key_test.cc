#include "app/instance_key.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "app/command_line.h"

namespace kavo {
namespace {

namespace fs = std::filesystem;

// A scratch folder with a real folder, a link to it and a file, removed at the end.
class CanonicalFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kavo-instance-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    // The scratch folder's own path may hold links (a /tmp that is one): compare resolved paths.
    root_ = fs::canonical(pattern).string();
    fs::create_directories(root_ + "/real/saves");
    fs::create_directory_symlink(root_ + "/real", root_ + "/link");
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string root_;
};

TEST_F(CanonicalFolderTest, OneFolderHasOneSpellingWhetherItExistsOrNot) {
  struct Case {
    std::string path;
    std::string expected;
  };
  const std::string r = root_;
  const Case cases[] = {
      {r + "/real/saves", r + "/real/saves"},
      {r + "/real/saves/", r + "/real/saves"},
      {r + "//real/./saves", r + "/real/saves"},
      {r + "/link/saves", r + "/real/saves"},
      {r + "/real/other/../saves", r + "/real/saves"},  // through a folder that isn't there
      // Folders that don't exist yet: the part that exists is resolved, links included.
      {r + "/link/new", r + "/real/new"},
      {r + "/link/new/deeper/", r + "/real/new/deeper"},
      {r + "/link/new/../newer", r + "/real/newer"},
      {r + "/link/../elsewhere", r + "/elsewhere"},  // ".." after a link goes where the kernel goes
      {r + "/missing/a/b", r + "/missing/a/b"},
      {"/", "/"},
  };
  for (const Case& c : cases) EXPECT_EQ(Instance::canonicalFolder(c.path), c.expected) << c.path;
}

TEST_F(CanonicalFolderTest, RelativePathsAreTakenAgainstTheCurrentFolder) {
  const fs::path before = fs::current_path();
  fs::current_path(root_ + "/link");
  const std::string existing = Instance::canonicalFolder("saves");
  const std::string missing = Instance::canonicalFolder("./not-yet/../later");
  fs::current_path(before);
  EXPECT_EQ(existing, root_ + "/real/saves");
  EXPECT_EQ(missing, root_ + "/real/later");
}

// A cache folder that is a link to the runtime folder (a RAM cache set up so) is one place: one
// lock is taken there, not two that would take each other for another copy.
TEST_F(CanonicalFolderTest, FoldersThatAreOneOnDiskAreLockedOnce) {
  fs::create_directories(root_ + "/other");
  const std::vector<std::string> folders = {root_ + "/real", root_ + "/link", root_ + "/other",
                                            root_ + "/real/../real", root_ + "/missing"};
  EXPECT_EQ(Instance::distinctFolders(folders),
            (std::vector<std::string>{root_ + "/real", root_ + "/other", root_ + "/missing"}));
  EXPECT_EQ(Instance::distinctFolders({root_ + "/link", root_ + "/real"}),
            std::vector<std::string>{root_ + "/link"});
}

TEST(InstanceKeyTest, KeysAreStableHexAndDifferPerFolder) {
  const std::string a = Instance::key("/home/player/.local/share/Kavo Dash");
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos) << a;
  EXPECT_EQ(Instance::key("/home/player/.local/share/Kavo Dash"), a);
  std::set<std::string> keys;
  for (const char* folder : {"/a", "/b", "/a/", "/A", "/home/player/.local/share/Kavo Dash"})
    keys.insert(Instance::key(folder));
  EXPECT_EQ(keys.size(), 5u);
  EXPECT_EQ(Instance::lockFileName(a), "instance-" + a + ".lock");
}

TEST(InstanceKeyTest, LocksLiveInTheRuntimeFolderAndTheCacheFolder) {
  struct Case {
    std::optional<std::string> runtime;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"/run/user/1000", {"/run/user/1000/kavo-dash", "/home/p/.cache/kavo-dash"}},
      {"/run/user/1000/", {"/run/user/1000/kavo-dash", "/home/p/.cache/kavo-dash"}},
      {std::nullopt, {"/home/p/.cache/kavo-dash"}},
      {"", {"/home/p/.cache/kavo-dash"}},
      {"relative/run", {"/home/p/.cache/kavo-dash"}},    // not a usable runtime folder
      {"/home/p/.cache", {"/home/p/.cache/kavo-dash"}},  // one folder is locked once
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Instance::lockFolders(c.runtime, "/home/p/.cache"), c.expected)
        << c.runtime.value_or("(unset)");
  }
}

TEST(InstanceKeyTest, TheDefaultFolderIsReachedUnderTheApplicationId) {
  const std::string standard = "/home/p/.local/share/Kavo Dash";
  EXPECT_EQ(Instance::busName(standard, standard), "com.tollwick.KavoDash");
  const std::string other = Instance::busName("/srv/saves/player 2", standard);
  EXPECT_EQ(other, "com.tollwick.KavoDash.Save_" + Instance::key("/srv/saves/player 2"));
  // A bus name element: letters, digits and "_", not starting with a digit; 255 bytes at most.
  const std::string last = other.substr(other.rfind('.') + 1);
  EXPECT_EQ(
      last.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_"),
      std::string::npos);
  EXPECT_FALSE(std::isdigit(static_cast<unsigned char>(last.front())));
  EXPECT_LE(other.size(), 255u);
}

TEST(CommandLineTest, ModesEndingWithoutTheGameAreFoundAnywhere) {
  using M = CommandLine::Mode;
  struct Case {
    std::vector<std::string_view> args;
    M expected;
  };
  const Case cases[] = {
      {{"kavo-dash"}, M::kGame},
      {{"kavo-dash", "--selftest"}, M::kSelfTest},
      {{"kavo-dash", "--display=:1", "--selftest"}, M::kSelfTest},
      {{"kavo-dash", "--help", "--selftest"}, M::kSelfTest},  // the self-check wins
      {{"kavo-dash", "--help"}, M::kHelp},
      {{"kavo-dash", "-h"}, M::kHelp},
      {{"kavo-dash", "--version", "--help"}, M::kHelp},
      {{"kavo-dash", "--version"}, M::kVersion},
      {{"kavo-dash", "--display", ":1", "--version"}, M::kVersion},
      // Near misses start the game, as they always did.
      {{"kavo-dash", "--selftest=1"}, M::kGame},
      {{"kavo-dash", "--SELFTEST"}, M::kGame},
      {{"kavo-dash", "selftest"}, M::kGame},
      {{"kavo-dash", "--Help"}, M::kGame},
      {{"kavo-dash", "-help"}, M::kGame},
      {{"kavo-dash", "--version=2"}, M::kGame},
      // Element 0 is the program's path, never an option.
      {{"--help"}, M::kGame},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (auto a : c.args) joined += std::string(a) + " ";
    EXPECT_EQ(CommandLine::modeOf(c.args), c.expected) << joined;
  }
}

TEST(CommandLineTest, TheUsageNamesEveryOptionAndEnvironmentVariable) {
  const std::string text = CommandLine::usage();
  for (const char* name :
       {"--selftest", "--help", "--version", "KAVO_DEBUG", "KAVO_GAME_DIR", "KAVO_START_QUERY",
        "KAVO_SAVE_DIR", "TOLLWICK_UPDATE_FEED", "KAVO_UPDATE_AUTOACCEPT"}) {
    EXPECT_NE(text.find(name), std::string::npos) << name;
  }
  EXPECT_EQ(CommandLine::versionLine("1.2.3"), "Kavo Dash 1.2.3");
}

}  // namespace
}  // namespace kavo
