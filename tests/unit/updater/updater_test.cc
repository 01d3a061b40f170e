/*
 * Checks the updater's direct answers: cleaning an address, picking the feed address, naming
 * itself and keeping the automatic-updates choice. No test here advances the fake loop or answers
 * a request. Each updater is built from in-memory settings and one FakeServices, both declared
 * before it so that they outlive it. The feed tests also share a process-wide environment
 * variable, which their fixture puts back.
 */
#include "updater/updater.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "build_config.h"
#include "fakes/fake_http_client.h"
#include "fakes/fake_main_loop.h"
#include "fakes/fake_update_dialogs.h"

namespace kavo {
namespace {

// The platform pieces an updater borrows, all fakes.
struct FakeServices {
  FakeMainLoop loop;
  FakeHttpClient feeds;
  FakeUpdateDialogs dialogs;
  std::vector<std::string> opened;
  // The callback holds this object's address, so a FakeServices must neither move nor go away
  // while an updater made from it is in use.
  UpdaterServices services() {
    return UpdaterServices{loop, feeds, dialogs,
                           [this](const std::string& url) { opened.push_back(url); }};
  }
};

TEST(UpdaterTest, UrlTable) {
  struct Case {
    const char* text;
    std::optional<std::string> url;
  };
  // Bytes outside ASCII are escaped one by one, so the two bytes C3 BC become %C3%BC. An existing
  // %20 must not turn into %2520.
  const Case cases[] = {
      {"https://x.example/a.dmg", "https://x.example/a.dmg"},
      {" \n https://x.example/my file.dmg \t", "https://x.example/my%20file.dmg"},
      {"https://x.example/\xC3\xBC.dmg", "https://x.example/%C3%BC.dmg"},
      {"https://x.example/a b?q=1 2#top", "https://x.example/a%20b?q=1%202#top"},
      {"https://x.example/a%20b.dmg", "https://x.example/a%20b.dmg"},  // escapes kept as written
      {"https://x.example/a b%2", std::nullopt},  // a broken escape stays broken
      {"https://x.example/%zz", std::nullopt},
      {"1http://x.example/", std::nullopt},  // no scheme starts with a digit
      {"https://x.example:80a/", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto url = Updater::url(c.text);
    // Presence is compared first and stops the test on a mismatch, so *c.url below is read only
    // when the row holds an address.
    ASSERT_EQ(url.has_value(), c.url.has_value()) << c.text;
    if (url) {
      EXPECT_EQ(url->text, *c.url) << c.text;
    }
  }
}

// Sets TOLLWICK_UPDATE_FEED for one test and restores what was there before.
class FeedUrlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied, because a later setenv may invalidate the pointer. An unset variable leaves saved_
    // empty, which TearDown tells apart from one set to empty text.
    if (const char* old = std::getenv(kVar)) saved_ = old;
  }
  void TearDown() override {
    if (saved_) {
      setenv(kVar, saved_->c_str(), 1);
    } else {
      unsetenv(kVar);
    }
  }

  static constexpr const char* kVar = "TOLLWICK_UPDATE_FEED";
  std::optional<std::string> saved_;
  MemorySettings settings_;
  FakeServices fakes_;
  // Built before SetUp and before any test body sets the variable, so the tests pass only if
  // feedURL() reads the environment at each call.
  Updater updater_{"kavo", "Kavo Dash", "1.4.2", settings_, fakes_.services()};
};

TEST_F(FeedUrlTest, BuiltInLocationWithoutOverride) {
  const std::string builtIn = std::string(build::kUpdateFeedBase) + "/kavo.json";
  unsetenv(kVar);
  EXPECT_EQ(updater_.feedURL(), builtIn);
  // A variable set to empty text counts as no override.
  setenv(kVar, "", 1);
  EXPECT_EQ(updater_.feedURL(), builtIn);
}

TEST_F(FeedUrlTest, OverrideTable) {
  const std::string builtIn = std::string(build::kUpdateFeedBase) + "/kavo.json";
  struct Case {
    const char* value;
    std::string feed;
  };
  // A value ending in ".json" is the feed itself; any other is a folder that gets the app id
  // appended. So "feeds//" loses both slashes and becomes "feeds/kavo.json".
  const Case cases[] = {
      {"https://u.example/feeds", "https://u.example/feeds/kavo.json"},
      {"https://u.example/feeds//", "https://u.example/feeds/kavo.json"},
      {"file:///tmp/feed.json", "file:///tmp/feed.json"},  // a full feed address, unchanged
      {"http://127.0.0.1:8123/kavo-test.json", "http://127.0.0.1:8123/kavo-test.json"},
      {"https://u.example/my feeds/f.json", "https://u.example/my%20feeds/f.json"},
      {"https://u.example/test.JSON", "https://u.example/test.JSON/kavo.json"},  // case counts
      // Ends in ".json" but is no URL even encoded; so is the folder form: the built-in wins.
      {"https://u.example/%zz.json", builtIn},
      {"https://u.example:x/feeds/", builtIn},
  };
  for (const auto& c : cases) {
    setenv(kVar, c.value, 1);
    EXPECT_EQ(updater_.feedURL(), c.feed) << c.value;
  }
}

TEST(UpdaterIdentityTest, FieldsAndUserAgent) {
  MemorySettings settings;
  FakeServices fakes;
  Updater updater("kavo", "Kavo Dash", "1.4.2", settings, fakes.services());
  EXPECT_EQ(updater.appId(), "kavo");
  EXPECT_EQ(updater.appName(), "Kavo Dash");
  EXPECT_EQ(updater.version(), "1.4.2");
  EXPECT_EQ(updater.productURL(), build::kDownloadPage);
  // Built from the app id, not the display name with its blank.
  EXPECT_EQ(updater.userAgent(), "Tollwick-kavo/1.4.2 (Mac)");
}

TEST(UpdaterSettingsTest, AutomaticDefaultsToTrueWithoutBeingStored) {
  MemorySettings settings;
  FakeServices fakes;
  Updater updater("kavo", "Kavo Dash", "1.4.2", settings, fakes.services());
  EXPECT_TRUE(updater.automatic());
  // automatic() alone can't tell a default from a saved true; this shows that reading it wrote
  // nothing.
  EXPECT_FALSE(settings.hasStored(Updater::kAutoKey));
  // Only "updates.auto" has a default.
  EXPECT_FALSE(settings.getString(Updater::kSkipKey));
  EXPECT_FALSE(settings.getString(Updater::kLastCheckKey));
  EXPECT_FALSE(settings.getBool(Updater::kSkipKey));
  EXPECT_FALSE(settings.getBool(Updater::kLastCheckKey));
}

TEST(UpdaterSettingsTest, ToggleIsStoredAndSurvivesANewUpdater) {
  MemorySettings settings;
  FakeServices fakes;
  {
    // This updater is gone before the next one starts, so the choice can pass between them only
    // through the shared settings.
    Updater updater("kavo", "Kavo Dash", "1.4.2", settings, fakes.services());
    updater.setAutomatic(false);
    EXPECT_FALSE(updater.automatic());
    EXPECT_EQ(settings.getBool(Updater::kAutoKey), false);
  }
  Updater next("kavo", "Kavo Dash", "1.4.3", settings, fakes.services());
  EXPECT_FALSE(next.automatic());  // registering the default again does not undo the choice
  next.setAutomatic(true);
  EXPECT_TRUE(next.automatic());
  // Choosing true keeps a stored entry, even though it equals the default.
  EXPECT_TRUE(settings.hasStored(Updater::kAutoKey));
}

}  // namespace
}  // namespace kavo
