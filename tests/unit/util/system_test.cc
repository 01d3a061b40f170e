/*
 * Checks the helpers for paths, user folders, environment flags, version lookup and UUIDs, mostly
 * as tables of input and expected result. Tests that depend on the environment set it through
 * ScopedEnv for the length of a scope, where a null value stands for an unset variable. What
 * differs between machines, such as root's home, is looked up rather than written into the table.
 */
#include "util/system.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "fakes/scoped_env.h"

namespace kavo::sys {
namespace {

using test::ScopedEnv;

TEST(SystemTest, ExpandTildeTable) {
  const ScopedEnv home("HOME", "/home/ada");
  const passwd* root = ::getpwnam("root");
  ASSERT_NE(root, nullptr);
  // Copied because getpwnam returns a pointer to static storage that a later password lookup, such
  // as the one for another user, may overwrite.
  const std::string rootHome = root->pw_dir;
  const struct {
    std::string path;
    std::string expanded;
  } cases[] = {
      {"~", "/home/ada"},
      {"~/", "/home/ada/"},
      {"~/saves/kavo", "/home/ada/saves/kavo"},
      {"~root", rootHome},
      {"~root/x", (rootHome == "/" ? "" : rootHome) + "/x"},
      {"~no-such-user-kavo/x", "~no-such-user-kavo/x"},  // an unknown user: left alone
      {"", ""},
      {"/abs/~/x", "/abs/~/x"},  // only a leading tilde counts
      {"rel/~", "rel/~"},
      {"a~", "a~"},
  };
  // A home of "/" adds nothing before the rest, so "~root/x" becomes "/x" and not "//x".
  for (const auto& c : cases) {
    EXPECT_EQ(expandTilde(c.path), c.expanded) << c.path;
  }
}

TEST(SystemTest, ExpandTildeJoinsAHomeWithATrailingSlashOnce) {
  const ScopedEnv home("HOME", "/home/ada/");
  EXPECT_EQ(expandTilde("~/x"), "/home/ada/x");
  // Overrides the same variable a second time; locals are destroyed in reverse order, so this
  // override ends before the one it covers.
  const ScopedEnv rootHome("HOME", "/");
  EXPECT_EQ(expandTilde("~/x"), "/x");
  EXPECT_EQ(expandTilde("~"), "/");
}

TEST(SystemTest, HomeFallsBackToThePasswordDatabase) {
  const passwd* me = ::getpwuid(::getuid());
  ASSERT_NE(me, nullptr);
  // An empty HOME counts as unset. Taken literally it would turn paths under the home folder into
  // paths from the root or the working folder.
  const ScopedEnv empty("HOME", "");
  EXPECT_EQ(homeDir(), me->pw_dir);
  const ScopedEnv unset("HOME", nullptr);
  EXPECT_EQ(homeDir(), me->pw_dir);
}

// Slashes at the seam collapse into one: "/a//" and "//b" give "/a/b". An empty first part adds no
// slash, so "/b" becomes the relative "b", while an empty second part leaves "/a/". Slashes at the
// end of the second part stay.
TEST(SystemTest, JoinPathTable) {
  const struct {
    std::string a, b, joined;
  } cases[] = {
      {"/a", "b", "/a/b"}, {"/a/", "b", "/a/b"}, {"/a//", "//b", "/a/b"},
      {"/", "b", "/b"},    {"//", "/b", "/b"},   {"a", "b/c/", "a/b/c/"},
      {"", "b", "b"},      {"", "/b", "b"},      {"/a", "", "/a/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(joinPath(c.a, c.b), c.joined) << c.a << " + " << c.b;
  }
}

// Trailing slashes are ignored before the last name is cut off: "/a/b//" counts as "/a/b" and
// gives "/a". The result is never empty: the root is its own parent, and a bare name gives ".".
TEST(SystemTest, ParentFolderTable) {
  const struct {
    std::string path, parent;
  } cases[] = {
      {"/a/b", "/a"}, {"/a/b/", "/a"}, {"/a/b//", "/a"}, {"/a", "/"}, {"/", "/"},
      {"a/b", "a"},   {"a", "."},      {"a/", "."},      {"", "."},   {"/a/Kavo Dash.app", "/a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parentFolder(c.path), c.parent) << c.path;
  }
}

TEST(SystemTest, UserFoldersTakeOnlyAbsoluteOverrides) {
  const ScopedEnv home("HOME", "/home/ada");
  {
    const ScopedEnv data("XDG_DATA_HOME", "/data");
    const ScopedEnv config("XDG_CONFIG_HOME", "/conf");
    EXPECT_EQ(userDataDir(), "/data");
    EXPECT_EQ(userConfigDir(), "/conf");
  }
  // Both values are treated as if the variable were unset; a relative folder would move with the
  // working folder. The block above has ended, so its overrides no longer apply.
  for (const char* ignored : {"", "relative/data"}) {
    const ScopedEnv data("XDG_DATA_HOME", ignored);
    const ScopedEnv config("XDG_CONFIG_HOME", ignored);
    EXPECT_EQ(userDataDir(), "/home/ada/.local/share") << ignored;
    EXPECT_EQ(userConfigDir(), "/home/ada/.config") << ignored;
  }
  const ScopedEnv tmp("TMPDIR", "");
  EXPECT_EQ(tempDir(), "/tmp");
}

// The whole value must match, with no trimming and no prefix match, as " 1" and "11" show.
TEST(SystemTest, EnvFlagIsOnlyExactlyOne) {
  const struct {
    const char* value;
    bool on;
  } cases[] = {{"1", true},     {nullptr, false}, {"", false},   {"0", false},
               {"true", false}, {"yes", false},   {" 1", false}, {"11", false}};
  for (const auto& c : cases) {
    const ScopedEnv flag("KAVO_SYSTEM_TEST_FLAG", c.value);
    EXPECT_EQ(envFlag("KAVO_SYSTEM_TEST_FLAG"), c.on) << (c.value ? c.value : "(unset)");
  }
}

// Blanks and a carriage return around key and value are dropped, a last line without a newline
// still counts, and the first match wins when the group is repeated. An empty value is no version,
// so callers never receive "".
TEST(SystemTest, ShortVersionFromInfoTable) {
  const struct {
    std::string info;
    std::optional<std::string> version;
  } cases[] = {
      {"[Bundle]\nShortVersion=1.4.2\n", "1.4.2"},
      {"[Bundle]\r\n  ShortVersion = 1.4.2 \r\n", "1.4.2"},
      {"[Other]\nShortVersion=9\n[Bundle]\nName=Kavo\nShortVersion=2.0", "2.0"},
      {"[Bundle]\nShortVersion=1\n[Bundle]\nShortVersion=2\n", "1"},
      {"[Bundle]\n[Other]\nShortVersion=9\n", std::nullopt},  // outside the group
      {"ShortVersion=1.0\n", std::nullopt},                   // before any group
      {"[Bundle]\nShortVersion=\n", std::nullopt},            // empty
      {"[Bundle]\nShortVersion\n", std::nullopt},
      {"[Bundle]\nshortversion=1.0\n", std::nullopt},  // names are exact
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    // PrintToString shows the line breaks as escapes, which keeps a failure message on one line.
    EXPECT_EQ(shortVersionFromInfo(c.info), c.version) << testing::PrintToString(c.info);
  }
}

// The test program sits in no application folder and has no info file beside it, which is the
// case in which the shell calls itself version "0.0.0".
TEST(SystemTest, NoInfoFileGivesNoShortVersion) {
  EXPECT_EQ(appFolder(), std::nullopt);
  EXPECT_EQ(appVersion(), std::nullopt);
}

TEST(SystemTest, NewUuidIsAFreshVersionFourUuid) {
  const std::string a = newUuid();
  const std::string b = newUuid();
  EXPECT_NE(a, b);
  // Must stop the test on failure, since fixed positions up to 23 are read below. 36 is 32 hex
  // digits plus 4 hyphens.
  ASSERT_EQ(a.size(), 36u);
  for (size_t i = 0; i < a.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      EXPECT_EQ(a[i], '-') << a;
    } else {
      EXPECT_TRUE((a[i] >= '0' && a[i] <= '9') || (a[i] >= 'A' && a[i] <= 'F')) << a;
    }
  }
  EXPECT_EQ(a[14], '4') << a;
  // Position 19 carries the variant in its top two bits, binary 10, which leaves just 8, 9, A and
  // B.
  EXPECT_NE(std::string("89AB").find(a[19]), std::string::npos) << a;
}

}  // namespace
}  // namespace kavo::sys
