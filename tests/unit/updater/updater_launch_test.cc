// The updater as the shell uses it: created and started by the launch sequence, asked by the
// menu's "Check for Updates…", and turned on and off by the automatic-updates item with its check
// mark. Runs the shell against the fake desktop.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "desktop/settings.h"
#include "fakes/fake_desktop.h"
#include "fakes/fake_http_client.h"
#include "fakes/fake_main_loop.h"
#include "fakes/scoped_env.h"
#include "shell/shell.h"

namespace kavo {
namespace {

using namespace std::chrono_literals;

class UpdaterLaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kavo-updater-launch-XXXXXX";
    dir_ = mkdtemp(tmpl);
    std::filesystem::create_directories(dir_ + "/game");
    std::ofstream(dir_ + "/game/index.html") << "<html>";
    gameDir_.emplace("KAVO_GAME_DIR", (dir_ + "/game").c_str());
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::shared_ptr<Shell> launch() {
    auto d = Shell::create("1.4.2", false, SaveStore(dir_ + "/saves"));
    d->attach(desktop_);
    testing::internal::CaptureStdout();
    d->launched();
    testing::internal::GetCapturedStdout();
    return d;
  }

  std::string dir_;
  std::optional<test::ScopedEnv> gameDir_;
  test::ScopedEnv feedEnv_{"TOLLWICK_UPDATE_FEED", nullptr};
  FakeMainLoop loop_;
  FakeHttpClient http_;
  MemorySettings settings_;
  FakeDesktop desktop_{loop_, http_, settings_};
};

TEST_F(UpdaterLaunchTest, LaunchStartsTheScheduleAndTheMenuAsksForAManualCheck) {
  auto d = launch();
  ASSERT_TRUE(d->updater);
  EXPECT_EQ(d->updater->version(), "1.4.2");
  EXPECT_TRUE(desktop_.autoUpdatesChecked);  // the registered default
  loop_.advance(8s);
  ASSERT_EQ(http_.sent().size(), 1u);
  http_.answerBody(R"({"version":"1.4.2"})");
  EXPECT_TRUE(desktop_.dialogs.shown.empty());  // silent

  d->performMenuAction(MenuAction::kCheckForUpdates);
  ASSERT_EQ(http_.sent().size(), 2u);
  http_.answerBody(R"({"version":"1.5.0"})");
  ASSERT_EQ(desktop_.dialogs.shown.size(), 1u);
  EXPECT_EQ(desktop_.dialogs.last().message, "Kavo Dash 1.5.0 is available.");
  // The test program runs from no application folder, so it can't update itself: the offer
  // says so and gives the download page instead.
  ASSERT_TRUE(desktop_.dialogs.press("Open Download Page"));
  EXPECT_EQ(desktop_.opened.size(), 1u);
}

TEST_F(UpdaterLaunchTest, TheToggleStopsAndRestartsTheScheduleAndFollowsTheSetting) {
  auto d = launch();
  d->performMenuAction(MenuAction::kToggleAutoUpdates);
  EXPECT_FALSE(desktop_.autoUpdatesChecked);
  EXPECT_EQ(settings_.getBool(Updater::kAutoKey), false);
  loop_.advance(std::chrono::hours(49));
  EXPECT_TRUE(http_.sent().empty());

  d->performMenuAction(MenuAction::kToggleAutoUpdates);
  EXPECT_TRUE(desktop_.autoUpdatesChecked);
  EXPECT_EQ(settings_.getBool(Updater::kAutoKey), true);
  loop_.advance(std::chrono::hours(24));
  EXPECT_EQ(http_.sent().size(), 1u);
}

TEST_F(UpdaterLaunchTest, OffAtLaunchTheMenuShowsNoMarkAndNothingIsChecked) {
  settings_.setBool(Updater::kAutoKey, false);
  auto d = launch();
  EXPECT_FALSE(desktop_.autoUpdatesChecked);
  loop_.advance(std::chrono::hours(72));
  EXPECT_TRUE(http_.sent().empty());
}

}  // namespace
}  // namespace kavo
