// The updater's schedule, its check and the alerts that follow, against a fake main loop (virtual
// time), a fake feed client, fake dialogs and in-memory settings.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "build_config.h"
#include "fakes/fake_http_client.h"
#include "fakes/fake_main_loop.h"
#include "fakes/fake_update_dialogs.h"
#include "fakes/scoped_env.h"
#include "updater/update_prompts.h"
#include "updater/updater.h"

namespace kavo {
namespace {

using namespace std::chrono_literals;
using Buttons = std::vector<std::string>;

std::string feedJson(const std::string& version, const std::vector<std::string>& notes = {}) {
  std::string json = R"({"version":")" + version +
                     R"(","url":"https://dl.example/k.tar.xz","sha256":"AB","size":10,"notes":[)";
  for (size_t i = 0; i < notes.size(); ++i) json += (i ? ",\"" : "\"") + notes[i] + "\"";
  return json + "]}";
}

class UpdateCheckTest : public ::testing::Test {
 protected:
  Updater& make(const std::string& version = "1.4.2") {
    updater_ = std::make_unique<Updater>(
        "kavo", "Kavo Dash", version, settings_,
        UpdaterServices{loop_, feeds_, dialogs_,
                        [this](const std::string& url) { opened_.push_back(url); }});
    updater_->setInstallServices(installServices());
    return *updater_;
  }
  // The install as far as the offer looks at it: a copy in an application folder that the
  // location test lets it replace (mayReplace_), with a downloader of its own.
  InstallServices installServices() {
    InstallServices s;
    s.downloader = &downloads_;
    s.currentApp = "/games/Kavo Dash.app";
    s.tempDir = "/tmp";
    s.mayReplace = [this](const std::string&) { return mayReplace_; };
    return s;
  }
  size_t requests() const { return feeds_.sent().size(); }
  // Answers the waiting feed request as the client would deliver `answer`.
  bool answer(const FeedAnswer& answer) {
    HttpResult result;
    result.status = answer.httpStatus.value_or(0);
    result.body = answer.body;
    result.oversized = answer.oversized;
    result.error = answer.error;
    if (!answer.error.empty()) {
      result.failure = answer.httpStatus ? HttpFailure::kInterrupted : HttpFailure::kNoResponse;
    }
    return feeds_.completeNext(std::move(result));
  }
  // A manual check answered at once with `body`; gives the number of alerts shown since.
  size_t manualCheck(const std::string& body, int status = 200) {
    const size_t before = dialogs_.shown.size();
    updater_->check(false);
    EXPECT_TRUE(feeds_.answerBody(body, status));
    return dialogs_.shown.size() - before;
  }
  size_t silentCheck(const std::string& body) {
    const size_t before = dialogs_.shown.size();
    updater_->check(true);
    EXPECT_TRUE(feeds_.answerBody(body));
    return dialogs_.shown.size() - before;
  }

  // No test here may take TOLLWICK_UPDATE_FEED or the auto-accept switch from the environment.
  test::ScopedEnv feedEnv_{"TOLLWICK_UPDATE_FEED", nullptr};
  test::ScopedEnv debugEnv_{"KAVO_DEBUG", nullptr};
  test::ScopedEnv acceptEnv_{"KAVO_UPDATE_AUTOACCEPT", nullptr};
  FakeMainLoop loop_;
  FakeHttpClient feeds_;
  FakeHttpClient downloads_;
  FakeUpdateDialogs dialogs_;
  MemorySettings settings_;
  std::vector<std::string> opened_;
  bool mayReplace_ = true;
  std::unique_ptr<Updater> updater_;
};

// ---- Schedule ----------------------------------------------------------------------------------

TEST_F(UpdateCheckTest, FirstCheckAfterEightSecondsThenOncePerDay) {
  make().start();
  EXPECT_TRUE(updater_->dailyTimerActive());
  loop_.advance(7999ms);
  EXPECT_EQ(requests(), 0u);
  loop_.advance(1ms);
  ASSERT_EQ(requests(), 1u);
  feeds_.answerBody(feedJson("1.4.2"));
  EXPECT_TRUE(dialogs_.shown.empty());  // silent and up to date: nothing to say

  loop_.advance(std::chrono::seconds(86400) - 8s - 1ms);
  EXPECT_EQ(requests(), 1u);
  loop_.advance(1ms);  // 24 hours after start()
  ASSERT_EQ(requests(), 2u);
  feeds_.answerBody(feedJson("1.0"));
  loop_.advance(std::chrono::seconds(86400));
  EXPECT_EQ(requests(), 3u);
}

TEST_F(UpdateCheckTest, FirstCheckIsSkippedWhenAutomaticChecksWereTurnedOffMeanwhile) {
  make().start();
  loop_.advance(3s);
  updater_->setAutomatic(false);
  EXPECT_FALSE(updater_->dailyTimerActive());
  loop_.advance(std::chrono::hours(24 * 3));
  EXPECT_EQ(requests(), 0u);
}

TEST_F(UpdateCheckTest, OffAtLaunchNothingUntilTurnedOnThenAFullDay) {
  settings_.setBool(Updater::kAutoKey, false);
  make().start();
  EXPECT_FALSE(updater_->dailyTimerActive());
  loop_.advance(std::chrono::hours(24 * 2));
  EXPECT_EQ(requests(), 0u);

  updater_->setAutomatic(true);  // a fresh period, no check now
  EXPECT_EQ(settings_.getBool(Updater::kAutoKey), true);
  EXPECT_TRUE(updater_->dailyTimerActive());
  loop_.runPending();
  EXPECT_EQ(requests(), 0u);
  loop_.advance(std::chrono::seconds(86400) - 1ms);
  EXPECT_EQ(requests(), 0u);
  loop_.advance(1ms);
  EXPECT_EQ(requests(), 1u);
}

TEST_F(UpdateCheckTest, TurningOnAgainRestartsThePeriodAndOffStopsIt) {
  make().start();
  loop_.advance(8s);
  feeds_.answerBody(feedJson("1.4.2"));
  loop_.advance(std::chrono::hours(10) - 8s);
  updater_->setAutomatic(true);  // the old timer would fire 14 hours from now
  loop_.advance(std::chrono::hours(14));
  EXPECT_EQ(requests(), 1u);
  loop_.advance(std::chrono::hours(10));  // 24 hours after turning it on
  ASSERT_EQ(requests(), 2u);
  feeds_.answerBody(feedJson("1.4.2"));

  updater_->setAutomatic(false);
  loop_.advance(std::chrono::hours(24 * 5));
  EXPECT_EQ(requests(), 2u);
}

TEST_F(UpdateCheckTest, PendingWorkOfAGoneUpdaterDoesNothing) {
  make().start();
  updater_->check(false);
  updater_.reset();
  EXPECT_TRUE(feeds_.answerBody(feedJson("9.0")));
  loop_.advance(std::chrono::hours(50));
  EXPECT_EQ(requests(), 1u);
  EXPECT_TRUE(dialogs_.shown.empty());
}

// ---- The request -------------------------------------------------------------------------------

TEST_F(UpdateCheckTest, RequestCarriesExactlyTheTwoHeadersATimeOutAndALimit) {
  test::ScopedEnv feed("TOLLWICK_UPDATE_FEED", "https://u.example/feeds/");
  make().check(true);
  ASSERT_EQ(requests(), 1u);
  const HttpRequest& r = feeds_.sent()[0].request;
  EXPECT_EQ(r.url, "https://u.example/feeds/kavo.json");
  using Headers = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(r.headers,
            (Headers{{"User-Agent", "Tollwick-kavo/1.4.2 (Mac)"}, {"Accept", "application/json"}}));
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.service, HttpService::kUpdates);
  EXPECT_EQ(r.timeouts.whole, 15s);
  EXPECT_EQ(r.timeouts.idle, 15s);
  EXPECT_EQ(r.saveTo, "");
  EXPECT_EQ(r.bodyLimit, 1024u * 1024u);
}

TEST_F(UpdateCheckTest, ASecondCheckWhileOneIsInFlightIsDroppedSilently) {
  make().check(false);
  updater_->check(false);
  updater_->check(true);
  EXPECT_EQ(requests(), 1u);
  EXPECT_TRUE(dialogs_.shown.empty());
  feeds_.answerBody(feedJson("1.0"));
  EXPECT_EQ(dialogs_.shown.size(), 1u);
  EXPECT_FALSE(updater_->checking());
}

TEST_F(UpdateCheckTest, ACheckWhoseAnswerNeverComesEndsAsATimeOut) {
  make().check(false);
  loop_.advance(Updater::kCheckGiveUp - 1ms);
  EXPECT_TRUE(updater_->checking());
  loop_.advance(1ms);
  EXPECT_FALSE(updater_->checking());
  ASSERT_EQ(dialogs_.shown.size(), 1u);
  EXPECT_EQ(dialogs_.last().informative,
            "The update server can't be reached right now.\n\nThe request timed out.");
  // The late answer belongs to a check that is over.
  EXPECT_TRUE(feeds_.answerBody(feedJson("2.0")));
  EXPECT_EQ(dialogs_.shown.size(), 1u);
  EXPECT_FALSE(settings_.getString(Updater::kLastCheckKey));
}

// ---- Classification ----------------------------------------------------------------------------

TEST_F(UpdateCheckTest, EveryFailedReadExplainsItselfOnAManualCheckOnly) {
  struct Case {
    const char* what;
    FeedAnswer answer;
    std::string message;
  };
  const std::string good = feedJson("9.0");
  auto http = [](int status, std::optional<std::string> body, std::string error = "") {
    FeedAnswer a;
    a.httpStatus = status;
    a.body = std::move(body);
    a.error = std::move(error);
    return a;
  };
  FeedAnswer refused;
  refused.error = "Could not connect: Connection refused";
  FeedAnswer oversized = http(200, good);
  oversized.oversized = true;
  FeedAnswer fileNotJson;
  fileNotJson.body = "version: 2";
  const Case cases[] = {
      {"network error", refused, "Could not connect: Connection refused"},
      {"404 with a feed body", http(404, good), "The server answered 404."},
      {"500 after an error", http(500, std::nullopt, "broken"), "The server answered 500."},
      {"199", http(199, good), "The server answered 199."},
      {"300", http(300, good), "The server answered 300."},
      {"not JSON", http(200, std::string("<html>")), UpdatePrompts::kUnreadable},
      {"bare JSON number", http(200, std::string("2")), UpdatePrompts::kUnreadable},
      {"bare JSON string", http(200, std::string("\"1.5\"")), UpdatePrompts::kUnreadable},
      {"empty body", http(200, std::string()), UpdatePrompts::kUnreadable},
      {"no body", http(204, std::nullopt), UpdatePrompts::kUnreadable},
      {"past the read limit", oversized, UpdatePrompts::kUnreadable},
      {"array", http(200, std::string("[1,2]")), UpdatePrompts::kDamaged},
      {"object without version", http(200, std::string(R"({"url":"x"})")), UpdatePrompts::kDamaged},
      {"broken body after an error", http(200, std::string("{\"ver"), "Connection reset"),
       "Connection reset"},
      {"file that is not JSON", fileNotJson, UpdatePrompts::kUnreadable},
  };
  make();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    updater_->check(true);
    answer(c.answer);
    EXPECT_TRUE(dialogs_.shown.empty());

    updater_->check(false);
    answer(c.answer);
    ASSERT_EQ(dialogs_.shown.size(), 1u);
    const Alert& alert = dialogs_.last();
    EXPECT_EQ(alert.style, AlertStyle::kWarning);
    EXPECT_EQ(alert.message, "Check for Updates");
    EXPECT_EQ(alert.informative, "The update server can't be reached right now.\n\n" + c.message);
    EXPECT_EQ(alert.buttons, Buttons{"OK"});
    EXPECT_TRUE(dialogs_.press("OK"));
    dialogs_.shown.clear();
    EXPECT_FALSE(settings_.getString(Updater::kLastCheckKey));
  }
}

TEST_F(UpdateCheckTest, TheClientsFailuresAreWordedForTheCheck) {
  struct Case {
    const char* what;
    HttpFailure failure;
    std::string error;
    std::string message;
  };
  const Case cases[] = {
      {"the whole request ran out of time", HttpFailure::kTimedOut, "", "The request timed out."},
      {"timed out, whatever the platform said", HttpFailure::kTimedOut, "Operation was cancelled",
       "The request timed out."},
      {"an address the client cannot use", HttpFailure::kUnusableUrl, "", "unsupported URL"},
      {"no response and no description", HttpFailure::kNoResponse, "",
       "The feed could not be read."},
      {"the platform's description", HttpFailure::kNoResponse, "No such file or directory",
       "No such file or directory"},
  };
  make();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    updater_->check(false);
    HttpResult result;
    result.failure = c.failure;
    result.error = c.error;
    ASSERT_TRUE(feeds_.completeNext(result));
    ASSERT_EQ(dialogs_.shown.size(), 1u);
    EXPECT_EQ(dialogs_.last().informative,
              "The update server can't be reached right now.\n\n" + c.message);
    EXPECT_TRUE(dialogs_.press("OK"));
    dialogs_.shown.clear();
  }
}

TEST_F(UpdateCheckTest, AFileFeedHasNoStatusAndIsReadAsIs) {
  make("1.4.2");
  FeedAnswer file;
  file.body = feedJson("1.4.2");
  updater_->check(false);
  answer(file);
  ASSERT_EQ(dialogs_.shown.size(), 1u);
  EXPECT_EQ(dialogs_.last().informative, "Kavo Dash 1.4.2 is the newest version.");
}

TEST_F(UpdateCheckTest, LastCheckHoldsTheFeedVersionAfterEveryRead) {
  make("1.4.2");
  silentCheck(feedJson("0.9"));
  EXPECT_EQ(settings_.getString(Updater::kLastCheckKey), "0.9");
  manualCheck(feedJson("1.4.2"));
  EXPECT_EQ(settings_.getString(Updater::kLastCheckKey), "1.4.2");
  dialogs_.press("OK");
  silentCheck(feedJson("1.5.0"));
  EXPECT_EQ(settings_.getString(Updater::kLastCheckKey), "1.5.0");
  dialogs_.press("Later");
  manualCheck("nonsense", 200);
  EXPECT_EQ(settings_.getString(Updater::kLastCheckKey), "1.5.0");  // failures change nothing
}

// ---- Up to date
// ----------------------------------------------------------------------------------

TEST_F(UpdateCheckTest, NotNewerIsUpToDateOnAManualCheckAndSilenceOtherwise) {
  make("0.10.0");
  EXPECT_EQ(silentCheck(feedJson("0.9.9")), 0u);
  ASSERT_EQ(manualCheck(feedJson("0.9.9")), 1u);  // numeric order, not text order
  const Alert& alert = dialogs_.last();
  EXPECT_EQ(alert.style, AlertStyle::kInformational);
  EXPECT_EQ(alert.message, "Check for Updates");
  EXPECT_EQ(alert.informative, "Kavo Dash 0.10.0 is the newest version.");
  EXPECT_EQ(alert.buttons, Buttons{"OK"});
  dialogs_.press("OK");
  // The same version, and an empty version text, are not newer either.
  ASSERT_EQ(manualCheck(feedJson("0.10.0")), 1u);
  dialogs_.press("OK");
  ASSERT_EQ(manualCheck(R"({"version":""})"), 1u);
  EXPECT_EQ(dialogs_.last().message, "Check for Updates");
  EXPECT_TRUE(opened_.empty());
}

// ---- Update available
// ----------------------------------------------------------------------------

TEST_F(UpdateCheckTest, SilentOfferHasThreeButtonsAndSkipIsHonouredBySilentChecksOnly) {
  make("1.4.2");
  ASSERT_EQ(silentCheck(feedJson("1.5.0", {"Faster dashes", "New map"})), 1u);
  const Alert& offer = dialogs_.last();
  EXPECT_EQ(offer.style, AlertStyle::kWarning);
  EXPECT_EQ(offer.message, "Kavo Dash 1.5.0 is available.");
  EXPECT_EQ(offer.informative,
            "You have version 1.4.2. The update is free and takes a minute; the app restarts "
            "when it's done.\n\nWhat's new:\n\u2022 Faster dashes\n\u2022 New map");
  EXPECT_EQ(offer.buttons, (Buttons{"Install and Restart", "Skip This Version", "Later"}));

  // No further check starts while the offer is open.
  updater_->check(true);
  EXPECT_EQ(requests(), 1u);
  ASSERT_TRUE(dialogs_.press("Skip This Version"));
  EXPECT_EQ(settings_.getString(Updater::kSkipKey), "1.5.0");
  EXPECT_TRUE(opened_.empty());

  EXPECT_EQ(silentCheck(feedJson("1.5.0")), 0u);  // the skipped version, silently: nothing
  ASSERT_EQ(manualCheck(feedJson("1.5.0")), 1u);  // asked for: offered, without Skip
  EXPECT_EQ(dialogs_.last().buttons, (Buttons{"Install and Restart", "Later"}));
  ASSERT_TRUE(dialogs_.press("Later"));
  EXPECT_EQ(settings_.getString(Updater::kSkipKey), "1.5.0");
  EXPECT_TRUE(opened_.empty());

  ASSERT_EQ(silentCheck(feedJson("1.5.1")), 1u);  // a later version is offered again
  EXPECT_EQ(dialogs_.last().message, "Kavo Dash 1.5.1 is available.");
  ASSERT_TRUE(dialogs_.press("Later"));
  EXPECT_EQ(settings_.getString(Updater::kSkipKey), "1.5.0");
}

TEST_F(UpdateCheckTest, InstallAndRestartStartsTheInstall) {
  make("1.4.2");
  ASSERT_EQ(manualCheck(feedJson("1.5.0")), 1u);
  ASSERT_TRUE(dialogs_.press("Install and Restart"));
  // The download starts under the progress panel; nothing else opens.
  EXPECT_TRUE(updater_->installInProgress());
  EXPECT_EQ(dialogs_.progressShown, 1);
  ASSERT_EQ(downloads_.sent().size(), 1u);
  EXPECT_EQ(downloads_.sent()[0].request.url, "https://dl.example/k.tar.xz");
  EXPECT_TRUE(opened_.empty());
  EXPECT_FALSE(settings_.getString(Updater::kSkipKey));
}

// A copy that can't update itself says why in the offer and puts the download page where the
// install was; nothing promises a restart, and nothing is downloaded.
TEST_F(UpdateCheckTest, ACopyThatCantUpdateItselfOffersTheDownloadPageUpFront) {
  const std::string packaged =
      "You have version 1.4.2. This copy can't update itself: the system's package manager keeps "
      "it up to date. The download page has the details.";
  const std::string locked =
      "You have version 1.4.2. This copy can't update itself: the folder it is in can't be "
      "changed. The new version is on the download page.";
  struct Case {
    const char* what;
    std::function<void(InstallServices&)> change;
    const std::string& text;
  } cases[] = {
      // A package build points to the package manager, even where the location test would pass.
      {"self-install off in the build", [](InstallServices& s) { s.selfInstall = false; },
       packaged},
      {"package build in a locked folder",
       [this](InstallServices& s) {
         s.selfInstall = false;
         mayReplace_ = false;
       },
       packaged},
      {"location test fails", [this](InstallServices&) { mayReplace_ = false; }, locked},
      {"not in an application folder", [](InstallServices& s) { s.currentApp.reset(); }, locked},
      {"no downloader", [](InstallServices& s) { s.downloader = nullptr; }, locked},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    make("1.4.2");
    mayReplace_ = true;
    InstallServices s = installServices();
    c.change(s);
    updater_->setInstallServices(std::move(s));
    opened_.clear();

    ASSERT_EQ(silentCheck(feedJson("1.5.0", {"Faster dashes"})), 1u);
    EXPECT_EQ(dialogs_.last().message, "Kavo Dash 1.5.0 is available.");
    EXPECT_EQ(dialogs_.last().informative, c.text + "\n\nWhat's new:\n\u2022 Faster dashes");
    EXPECT_EQ(dialogs_.last().buttons,
              (Buttons{"Open Download Page", "Skip This Version", "Later"}));
    ASSERT_TRUE(dialogs_.press("Open Download Page"));
    EXPECT_EQ(opened_, std::vector<std::string>{build::kDownloadPage});
    EXPECT_FALSE(updater_->installInProgress());
    EXPECT_EQ(dialogs_.shown.size(), 1u);  // no second alert after the choice
    EXPECT_TRUE(downloads_.sent().empty());

    // On a manual check the same, without Skip; Later and Skip behave as in the install's offer.
    ASSERT_EQ(manualCheck(feedJson("1.5.0")), 1u);
    EXPECT_EQ(dialogs_.last().buttons, (Buttons{"Open Download Page", "Later"}));
    ASSERT_TRUE(dialogs_.press("Later"));
    EXPECT_EQ(opened_.size(), 1u);
    ASSERT_EQ(silentCheck(feedJson("1.5.0")), 1u);
    ASSERT_TRUE(dialogs_.press("Skip This Version"));
    EXPECT_EQ(settings_.getString(Updater::kSkipKey), "1.5.0");
    EXPECT_EQ(opened_.size(), 1u);
    settings_.setString(Updater::kSkipKey, "");
    dialogs_.shown.clear();
  }
}

TEST_F(UpdateCheckTest, NotesBlockShowsAtMostEightNotes) {
  UpdateFeed feed;
  EXPECT_EQ(UpdatePrompts::notesText(feed), "");
  feed.notes = {"one"};
  EXPECT_EQ(UpdatePrompts::notesText(feed), "\n\nWhat's new:\n\u2022 one");
  feed.notes = {"1", "2", "3", "4", "5", "6", "7", "8", "9"};
  EXPECT_EQ(UpdatePrompts::notesText(feed),
            "\n\nWhat's new:\n\u2022 1\n\u2022 2\n\u2022 3\n\u2022 4\n\u2022 5\n\u2022 6\n"
            "\u2022 7\n\u2022 8");
  // Through a real feed, empty notes are gone before the block is made.
  make("1.4.2");
  ASSERT_EQ(manualCheck(R"({"version":"1.5","notes":["a","",3]})"), 1u);
  EXPECT_TRUE(dialogs_.last().informative.ends_with("done.\n\nWhat's new:\n\u2022 a\n\u2022 3"));
}

// ---- New major version
// ---------------------------------------------------------------------------

TEST_F(UpdateCheckTest, NewMajorVersionIsNeverInstalled) {
  make("1.4.2");
  ASSERT_EQ(manualCheck(feedJson("2.0.0", {"All new"})), 1u);
  const Alert& alert = dialogs_.last();
  EXPECT_EQ(alert.style, AlertStyle::kWarning);
  EXPECT_EQ(alert.message, "Kavo Dash 2.0.0 is out.");
  EXPECT_EQ(alert.informative,
            "You have version 1.4.2. A new major version is a separate purchase, and owners "
            "upgrade for 50% of the price.\n\nWhat's new:\n\u2022 All new");
  EXPECT_EQ(alert.buttons, (Buttons{"See What's New", "Skip This Version", "Later"}));
  ASSERT_TRUE(dialogs_.press("Later"));
  EXPECT_TRUE(opened_.empty());
  EXPECT_FALSE(settings_.getString(Updater::kSkipKey));

  ASSERT_EQ(manualCheck(feedJson("2.0.0")), 1u);
  ASSERT_TRUE(dialogs_.press("See What's New"));
  EXPECT_EQ(opened_, std::vector<std::string>{build::kDownloadPage});

  // Skip is offered on manual checks too here, and stored; silent checks then keep quiet.
  ASSERT_EQ(manualCheck(feedJson("2.0.0")), 1u);
  ASSERT_TRUE(dialogs_.press("Skip This Version"));
  EXPECT_EQ(settings_.getString(Updater::kSkipKey), "2.0.0");
  EXPECT_EQ(silentCheck(feedJson("2.0.0")), 0u);
  EXPECT_EQ(opened_.size(), 1u);
}

TEST_F(UpdateCheckTest, AutoAcceptNeedsBothSwitchesAndNeverAcceptsAMajorVersion) {
  make("1.4.2");
  mayReplace_ = false;  // the accepted install ends at once, in its alert
  {
    test::ScopedEnv accept("KAVO_UPDATE_AUTOACCEPT", "1");
    EXPECT_EQ(silentCheck(feedJson("1.5.0")), 1u);  // without KAVO_DEBUG it does not count
    dialogs_.press("Later");
  }
  test::ScopedEnv debug("KAVO_DEBUG", "1");
  test::ScopedEnv accept("KAVO_UPDATE_AUTOACCEPT", "1");
  testing::internal::CaptureStdout();
  const size_t shown = silentCheck(feedJson("1.5.0"));
  const std::string out = testing::internal::GetCapturedStdout();
  // No offer: the install starts at once (and, in a locked folder, says it cannot).
  EXPECT_EQ(shown, 1u);
  EXPECT_TRUE(dialogs_.last().informative.starts_with("This copy can't update itself"));
  EXPECT_EQ(out, "[native] update 1.5.0 auto-accepted (test)\n");
  ASSERT_TRUE(dialogs_.press("OK"));
  EXPECT_EQ(opened_, std::vector<std::string>{build::kDownloadPage});

  testing::internal::CaptureStdout();
  EXPECT_EQ(silentCheck(feedJson("2.0.0")), 1u);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(dialogs_.last().message, "Kavo Dash 2.0.0 is out.");
  // A skipped version is not accepted on a silent check either.
  dialogs_.press("Later");
  settings_.setString(Updater::kSkipKey, "1.6.0");
  testing::internal::CaptureStdout();
  EXPECT_EQ(silentCheck(feedJson("1.6.0")), 0u);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// ---- Install in progress
// -------------------------------------------------------------------------

TEST_F(UpdateCheckTest, NoCheckStartsWhileAnInstallRuns) {
  make("1.4.2").start();
  updater_->setInstallInProgress(true);
  loop_.advance(std::chrono::hours(25));  // the first check and one daily turn are skipped
  EXPECT_EQ(requests(), 0u);
  updater_->check(false);
  EXPECT_EQ(requests(), 0u);
  EXPECT_EQ(dialogs_.progressPresented, 1);
  EXPECT_TRUE(dialogs_.shown.empty());

  updater_->setInstallInProgress(false);
  loop_.advance(std::chrono::hours(23));  // the schedule itself goes on
  EXPECT_EQ(requests(), 1u);
}

}  // namespace
}  // namespace kavo
