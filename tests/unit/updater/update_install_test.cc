// The install's wiring against fakes: the location test and its alert, the download under the
// panel with its limits, Cancel at each stage, the check handed to the background and its outcome
// (relaunch and quit, or the failure alert), and one install at a time.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "build_config.h"
#include "fakes/fake_http_client.h"
#include "fakes/fake_main_loop.h"
#include "fakes/fake_update_dialogs.h"
#include "fakes/faulty_file_system.h"
#include "fakes/test_files.h"
#include "update_test_support.h"
#include "updater/updater.h"

namespace kavo {
namespace {

namespace fs = std::filesystem;

// Size 0 stands for a feed that publishes no size. The checksum is filler of the right length, 64
// characters; nothing here compares it, because the tests replace the check itself.
UpdateFeed feedOf(int64_t size, std::string url = "https://dl.example/kavo.tar.xz") {
  UpdateFeed feed;
  feed.version = "1.5.0";
  feed.url = std::move(url);
  feed.sha256 = std::string(64, 'a');
  feed.size = size;
  return feed;
}

// Wires an Updater to fakes that record each call in a member, so that a test steers the outcome
// through mayReplace_, prepared_ and relaunchError_ and then reads the records. Time, background
// work and posted callbacks stand still until the test moves them on.
class UpdateInstallTest : public ::testing::Test {
 protected:
  UpdateInstallTest() {
    app_ = scratch_ / "Games/Kavo Dash.app";
    fs::create_directories(app_);
    updater_ = std::make_unique<Updater>(
        "kavo", "Kavo Dash", "1.4.2", settings_,
        UpdaterServices{loop_, http_, dialogs_,
                        [this](const std::string& url) { opened_.push_back(url); }});
    updater_->setInstallServices(services());
  }

  // Builds a fresh set on each call, so a test can change one entry and hand the set over again
  // with setInstallServices. The callbacks capture the fixture and read its members when they are
  // called, so a member changed after the wiring still counts.
  InstallServices services() {
    InstallServices s;
    s.downloader = &http_;
    s.currentApp = app_;
    s.tempDir = scratch_.path();
    s.mayReplace = [this](const std::string& app) {
      placesTested_.push_back(app);
      return mayReplace_;
    };
    // Only queues the work. That leaves the test a moment between the end of the download and the
    // check, in which it can look at the panel or press Cancel.
    s.background = [this](std::function<void()> work) { background_.push_back(std::move(work)); };
    // Stands in for the real check: it notes its arguments and deletes the image, so the image is
    // gone once the check has run, whatever the outcome.
    s.verify = [this](const std::string& image, const UpdateFeed& feed, const std::string& app) {
      verified_.push_back({image, feed.version, app});
      (void)::unlink(image.c_str());
      // Read when the queued work runs, so a test has to fill prepared_ before it calls
      // runBackground.
      return prepared_;
    };
    s.removeStaging = [this](const std::string& staging) { removedStaging_.push_back(staging); };
    // A returned text means that the relaunch could not start; nullopt means that it did, and the
    // updater is then expected to quit.
    s.relaunch = [this](const std::string& newApp, const std::string& app,
                        const std::string& workDir) {
      relaunched_.push_back({newApp, app});
      relaunchWorkDir_ = workDir;
      return relaunchError_;
    };
    // Counts instead of quitting, so the test goes on and can tell one request to quit from two.
    s.quit = [this] { ++quitsAsked_; };
    return s;
  }

  // Runs the background work, then what it posted back.
  void runBackground() {
    // The queue is emptied before anything runs, because the work or its outcome may queue more.
    // Such later work waits for the next call instead of growing the vector while it is looped
    // over. The clear is needed since a moved-from vector need not be empty.
    auto work = std::move(background_);
    background_.clear();
    for (auto& w : work) w();
    loop_.runPending();
  }
  // Names what lies directly in the scratch folder, which is also the updater's temporary folder,
  // leaving out Games with the app in it. A working folder counts as one name whatever it holds.
  // The order is that of the directory, so compare the result with one name at most.
  std::vector<std::string> tempFiles() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(scratch_.path())) {
      if (e.path().filename() != "Games") names.push_back(e.path().filename());
    }
    return names;
  }
  // The whole text of the failure alert around a reason. The host is taken from the build's
  // download page, so the tests hold for any page that Updater::url can parse.
  std::string failure(const std::string& reason) const {
    return "The update couldn't be installed: " + reason + "\n\nYou can download it from " +
           Updater::url(build::kDownloadPage)->host + " instead.";
  }
  // The hidden folder beside the app where the staged copy is expected. Tests put prepared_.newApp
  // inside it and expect this same path to reach removeStaging.
  std::string staging() const { return scratch_ / "Games/.Kavo Dash.app.update"; }

  // Declared first because members are destroyed in reverse order: the folder must still be there
  // while the updater and the fakes are taken down. The constructor also builds app_ from it.
  test::ScratchDir scratch_;
  std::string app_;
  FakeMainLoop loop_;
  // The feed check and the download go through the one client, as in the program.
  FakeHttpClient http_;
  FakeUpdateDialogs dialogs_;
  MemorySettings settings_;
  // Declared after the fakes handed to it, so it is destroyed before them.
  std::unique_ptr<Updater> updater_;

  bool mayReplace_ = true;
  // With no error set, the check passes by default; a test sets error to make it fail, or newApp
  // to name a staged copy.
  Installer::Prepared prepared_{"", std::nullopt, "", nullptr, nullptr};
  std::optional<std::string> relaunchError_;
  std::vector<std::string> opened_;
  std::vector<std::string> placesTested_;
  std::vector<std::function<void()>> background_;
  std::vector<std::vector<std::string>> verified_;
  std::vector<std::string> removedStaging_;
  std::vector<std::vector<std::string>> relaunched_;
  std::string relaunchWorkDir_;
  int quitsAsked_ = 0;
};

TEST_F(UpdateInstallTest, DownloadsChecksInTheBackgroundThenRelaunchesAndQuits) {
  prepared_.newApp = staging() + "/Kavo Dash.app";
  updater_->startInstall(feedOf(10), "1.5.0");

  EXPECT_TRUE(updater_->installInProgress());
  EXPECT_EQ(placesTested_, std::vector<std::string>{app_});
  ASSERT_TRUE(dialogs_.progress.open);
  EXPECT_EQ(dialogs_.progress.label, "Downloading Kavo Dash 1.5.0\u2026");
  EXPECT_TRUE(dialogs_.progress.determinate);

  ASSERT_EQ(http_.sent().size(), 1u);
  // Refers into the client's own record and is read again after the check, which works because
  // this test sends no second request before then.
  const HttpRequest& request = http_.last().request;
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.service, HttpService::kUpdates);
  EXPECT_EQ(request.url, "https://dl.example/kavo.tar.xz");
  using Headers = std::vector<std::pair<std::string, std::string>>;
  // Compares the whole list, so an additional header fails too. The version is that of the running
  // program, 1.4.2, not the 1.5.0 being fetched.
  EXPECT_EQ(request.headers, (Headers{{"User-Agent", "Tollwick-kavo/1.4.2 (Mac)"}}));
  EXPECT_EQ(request.timeouts.idle, std::chrono::seconds(60));
  EXPECT_EQ(request.timeouts.whole, std::chrono::seconds(0));  // never the whole download
  // The image goes into a private folder of this update's own in the temporary folder.
  const std::string name = fs::path(request.saveTo).filename();
  const fs::path workDir = fs::path(request.saveTo).parent_path();
  EXPECT_EQ(workDir.parent_path(), scratch_.path());
  EXPECT_TRUE(Leftovers::isTempItem(workDir.filename().string())) << workDir;
  struct stat st {};
  // lstat does not follow links, so a link to a folder in this place would fail the test for a
  // directory below.
  ASSERT_EQ(::lstat(workDir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The mask keeps the setuid, setgid and sticky bits as well, so the mode must be exactly 0700
  // with none of them set.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // The prefix takes 9 characters and the ending 7, which leaves 36 in between for the part that
  // varies.
  EXPECT_TRUE(name.starts_with("twupdate-") && name.ends_with(".tar.xz") && name.size() == 52)
      << name;

  // Five of the feed's 10 bytes give 0.5; measured against the server's 999 the bar would stand at
  // about 0.005.
  ASSERT_TRUE(http_.write("01234", 999));
  EXPECT_DOUBLE_EQ(dialogs_.progress.fraction, 0.5);  // the feed's size counts, not the server's
  ASSERT_TRUE(http_.write("56789"));
  EXPECT_DOUBLE_EQ(dialogs_.progress.fraction, 1.0);
  ASSERT_TRUE(http_.finish(200));

  // The panel stays, pulsing, while the download is checked off the main thread.
  EXPECT_TRUE(dialogs_.progress.open);
  EXPECT_FALSE(dialogs_.progress.determinate);
  EXPECT_TRUE(verified_.empty());
  ASSERT_EQ(background_.size(), 1u);
  runBackground();
  ASSERT_EQ(verified_.size(), 1u);
  // The check must get the very path the download was saved to, along with the feed's version and
  // the app to be replaced.
  EXPECT_EQ(verified_[0], (std::vector<std::string>{request.saveTo, "1.5.0", app_}));

  ASSERT_EQ(relaunched_.size(), 1u);
  EXPECT_EQ(relaunched_[0], (std::vector<std::string>{prepared_.newApp, app_}));
  EXPECT_EQ(quitsAsked_, 1);
  EXPECT_FALSE(dialogs_.progress.open);
  EXPECT_TRUE(dialogs_.shown.empty());
  // The working folder is the relaunch script's now, which removes it when it is done.
  EXPECT_EQ(relaunchWorkDir_, workDir.string());
  EXPECT_EQ(tempFiles(), std::vector<std::string>{workDir.filename().string()});
  // Quitting now: no further install, no check.
  updater_->startInstall(feedOf(10), "1.5.0");
  // Still the one request from before: the install counts as under way until the program has quit.
  EXPECT_EQ(http_.sent().size(), 1u);
}

TEST_F(UpdateInstallTest, ACopyThatMayNotReplaceItselfIsSentToTheDownloadPage) {
  const std::string notWritable =
      "This copy can't update itself (it isn't in a folder it may change). The download page "
      "opens instead.";
  // A package build points to the package manager, even where the location test would pass.
  const std::string packaged =
      "This copy can't update itself (the system's package manager installed it and keeps it up "
      "to date). The download page opens instead.";
  // Each case spoils one condition in an otherwise working set of services, so the alert can be
  // put down to that condition alone.
  struct Case {
    const char* what;
    std::function<void(InstallServices&)> change;
    // Refers to one of the two texts above, which have to outlive the table.
    const std::string& text;
  } cases[] = {
      {"location test fails", [this](InstallServices&) { mayReplace_ = false; }, notWritable},
      {"not in an application folder", [](InstallServices& s) { s.currentApp.reset(); },
       notWritable},
      {"self-install off in the build", [](InstallServices& s) { s.selfInstall = false; },
       packaged},
      {"no downloader", [](InstallServices& s) { s.downloader = nullptr; }, notWritable},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The first case turns this off, and it belongs to the fixture rather than to the services, so
    // a fresh services() would not bring it back.
    mayReplace_ = true;
    InstallServices s = services();
    c.change(s);
    updater_->setInstallServices(std::move(s));
    dialogs_.shown.clear();
    opened_.clear();

    updater_->startInstall(feedOf(10), "1.5.0");
    EXPECT_FALSE(updater_->installInProgress());
    EXPECT_TRUE(http_.sent().empty());
    // Counted over the whole test, so no case so far may have shown the panel.
    EXPECT_EQ(dialogs_.progressShown, 0);
    ASSERT_EQ(dialogs_.shown.size(), 1u);
    const Alert& alert = dialogs_.last();
    EXPECT_EQ(alert.style, AlertStyle::kInformational);
    EXPECT_EQ(alert.message, "Update");
    EXPECT_EQ(alert.informative, c.text);
    EXPECT_TRUE(opened_.empty());  // only once the alert is dismissed
    ASSERT_TRUE(dialogs_.press("OK"));
    EXPECT_EQ(opened_, std::vector<std::string>{build::kDownloadPage});
  }
}

TEST_F(UpdateInstallTest, AFeedWithoutAUsableUrlOpensTheDownloadPageWithoutAlert) {
  // In turn: nothing, blanks only, a scheme that is not for the web, and a name with no scheme or
  // host.
  for (const char* url : {"", "   ", "file:///tmp/kavo.tar.xz", "kavo.tar.xz"}) {
    opened_.clear();
    updater_->startInstall(feedOf(10, url), "1.5.0");
    EXPECT_EQ(opened_, std::vector<std::string>{build::kDownloadPage}) << '"' << url << '"';
    EXPECT_TRUE(dialogs_.shown.empty());
    EXPECT_TRUE(http_.sent().empty());
    EXPECT_FALSE(updater_->installInProgress());
  }
}

TEST_F(UpdateInstallTest, DownloadFailuresEndInTheFailureAlertWithNothingLeft) {
  // run plays the server's part for one download. The last two cases never call finish, so there
  // the updater itself has to stop the client.
  struct Case {
    const char* what;
    int64_t feedSize;
    std::function<void(FakeHttpClient&)> run;
    std::string reason;
  } cases[] = {
      {"404", 10, [](FakeHttpClient& d) { d.finish(404); }, "the server answered 404"},
      {"transport failure", 10,
       [](FakeHttpClient& d) {
         d.write("abc");
         d.finish(std::nullopt, "Connection terminated unexpectedly");
       },
       "Connection terminated unexpectedly"},
      {"past the published size", 10,
       [](FakeHttpClient& d) {
         d.write("0123456789");
         d.write("X");
       },
       "the download is incomplete (11 of 10 bytes)"},
      {"past the cap without a size", 0,
       [](FakeHttpClient& d) { d.last().progress(Updater::kDownloadCap + 1, 0); },
       "the download is incomplete (1073741825 of 1073741824 bytes)"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    dialogs_.shown.clear();
    updater_->startInstall(feedOf(c.feedSize), "1.5.0");
    c.run(http_);
    EXPECT_FALSE(http_.running());
    EXPECT_FALSE(updater_->installInProgress());
    EXPECT_FALSE(dialogs_.progress.open);
    ASSERT_EQ(dialogs_.shown.size(), 1u);
    EXPECT_EQ(dialogs_.last().message, "Update");
    EXPECT_EQ(dialogs_.last().style, AlertStyle::kWarning);
    EXPECT_EQ(dialogs_.last().informative, failure(c.reason));
    // Covers the partial file as well: the transport case had already saved three bytes.
    EXPECT_TRUE(tempFiles().empty());
    EXPECT_TRUE(background_.empty());
    dialogs_.press("OK");
  }
}

// A server that keeps the connection alive with one byte a second never trips the no-data
// time-out; the pace check gives up on it after a minute and says why.
TEST_F(UpdateInstallTest, AOneByteASecondServerIsGivenUpOnAfterAMinute) {
  InstallServices s = services();
  // Puts the pace check on the fake loop's clock, so time passes only through loop_.advance and
  // the minutes take no real time.
  s.now = [this] { return DownloadPace::Clock::time_point(loop_.now()); };
  updater_->setInstallServices(std::move(s));
  updater_->startInstall(feedOf(5000), "1.5.0");
  int sent = 0;
  // The bound of 200 ends the loop if the download is never given up on. At one byte a pass it
  // also stays far below the 5000 bytes, so the download cannot simply complete.
  for (; sent < 200 && http_.running(); ++sent) {
    ASSERT_TRUE(http_.write("x"));
    loop_.advance(std::chrono::seconds(1));
  }
  // One pass is one second. Giving up may not come before a full minute, and as the pace is looked
  // at only every kPaceCheck, it may come up to one such interval later.
  EXPECT_GE(sent, 60);
  EXPECT_LE(sent, 60 + Updater::kPaceCheck.count());
  EXPECT_FALSE(http_.running());
  EXPECT_FALSE(updater_->installInProgress());
  ASSERT_EQ(dialogs_.shown.size(), 1u);
  EXPECT_EQ(dialogs_.last().informative, failure(DownloadPace::tooSlowReason()));
  EXPECT_TRUE(tempFiles().empty());
  EXPECT_TRUE(verified_.empty());
  // Meanwhile the panel told bytes, rate and time left.
  EXPECT_NE(dialogs_.progressDetail.find(" bytes of 5 KB \u00b7 1 bytes/s \u00b7 "),
            std::string::npos)
      << dialogs_.progressDetail;
}

// A trickle above the least pace that would still take days for a large image is given up on
// within minutes, with the reason said, rather than left to run.
TEST_F(UpdateInstallTest, ADownloadThatWouldTakeMoreThanSixHoursIsGivenUpOn) {
  InstallServices s = services();
  s.now = [this] { return DownloadPace::Clock::time_point(loop_.now()); };
  s.fs = nullptr;  // the size is made up; the disk is not the point here
  updater_->setInstallServices(std::move(s));
  // 100,000,000 bytes at 1100 a second take about 90,900 seconds, against the 21,600 of six hours;
  // some 4,630 bytes a second would be needed to stay within them.
  updater_->startInstall(feedOf(100'000'000), "1.5.0");  // 1.1 KB/s: about 25 hours
  int seconds = 0;
  // Even all 600 passes bring only 660,000 bytes, so the loop can end early only by the download
  // being given up on.
  for (; seconds < 600 && http_.running(); ++seconds) {
    ASSERT_TRUE(http_.write(std::string(1100, 'x')));
    loop_.advance(std::chrono::seconds(1));
  }
  EXPECT_GE(seconds, 60);
  EXPECT_LE(seconds, 60 + Updater::kPaceCheck.count());
  EXPECT_FALSE(http_.running());
  ASSERT_EQ(dialogs_.shown.size(), 1u);
  EXPECT_EQ(dialogs_.last().informative, failure(DownloadPace::tooLongReason()));
  EXPECT_TRUE(tempFiles().empty());
}

TEST_F(UpdateInstallTest, AFastDownloadIsNotGivenUpOn) {
  InstallServices s = services();
  s.now = [this] { return DownloadPace::Clock::time_point(loop_.now()); };
  updater_->setInstallServices(std::move(s));
  // 2048 bytes a second for 300 seconds. The download runs well past the minute after which the
  // slow ones are stopped, so the pace is judged several times and has to pass each time.
  updater_->startInstall(feedOf(300 * 2048), "1.5.0");
  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(http_.write(std::string(2048, 'x'))) << i;
    loop_.advance(std::chrono::seconds(1));
  }
  ASSERT_TRUE(http_.finish());
  EXPECT_TRUE(dialogs_.shown.empty());
  // The queued check shows that the download was accepted as complete.
  EXPECT_EQ(background_.size(), 1u);
}

// What the disk can't hold, or the build doesn't allow, is refused before anything is sent; with
// no published size the disk is watched while the bytes arrive.
TEST_F(UpdateInstallTest, ASizeTooLargeForTheBuildOrTheDiskIsRefusedBeforeTheDownload) {
  FaultyFileSystem disk;
  disk.setFreeSpace(FreeSpace{100'000'000, 1});
  InstallServices s = services();
  // Only the address is handed over, so the disk has to outlive each install started in this test.
  s.fs = &disk;
  updater_->setInstallServices(std::move(s));
  // The first two sizes would not fit on the disk either, yet the reason names the program's
  // limit, so that limit is tested before the free space. The third shows that more than the
  // download itself must fit: 50 MB asks for 118 MB.
  const struct {
    int64_t size;
    std::string reason;
  } cases[] = {
      {int64_t{1} << 60,
       "the update is too large (1152921504606846976 bytes, the most this "
       "program downloads is " +
           std::to_string(Updater::kDownloadCap) + ")"},
      {Updater::kDownloadCap + 1, "the update is too large (" +
                                      std::to_string(Updater::kDownloadCap + 1) +
                                      " bytes, the most this program downloads is " +
                                      std::to_string(Updater::kDownloadCap) + ")"},
      {50'000'000, "not enough disk space: needs 118 MB, has 100 MB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    dialogs_.shown.clear();
    updater_->startInstall(feedOf(c.size), "1.5.0");
    EXPECT_TRUE(http_.sent().empty());
    EXPECT_EQ(dialogs_.progressShown, 0);
    EXPECT_FALSE(updater_->installInProgress());
    ASSERT_EQ(dialogs_.shown.size(), 1u);
    EXPECT_EQ(dialogs_.last().informative, failure(c.reason));
    dialogs_.press("OK");
  }

  // Room enough for this one.
  updater_->startInstall(feedOf(30'000'000), "1.5.0");
  EXPECT_EQ(http_.sent().size(), 1u);
  // Needed because only one install runs at a time: without it the next startInstall would be
  // ignored.
  updater_->cancelInstall();

  // Without a size: stopped once the folder's free space falls under the margin.
  dialogs_.shown.clear();
  // One byte short of the margin. With no published size there is nothing to compare at the start,
  // so the install still begins.
  disk.setFreeSpace(FreeSpace{uint64_t{Installer::kSpaceMargin} - 1, 1});
  updater_->startInstall(feedOf(0), "1.5.0");
  ASSERT_TRUE(http_.write(std::string(1000, 'x')));
  EXPECT_TRUE(http_.running());  // not looked at again before kSpaceCheckBytes more
  // Reports a running total rather than another piece, so reaching kSpaceCheckBytes brings on the
  // next look at the disk without that much being written.
  http_.last().progress(Updater::kSpaceCheckBytes, 0);
  EXPECT_FALSE(http_.running());
  ASSERT_EQ(dialogs_.shown.size(), 1u);
  // The bytes already received count on both sides: needed is what has arrived plus the margin,
  // available is what has arrived plus what is still free. The two differ by the single byte
  // missing from the margin.
  EXPECT_EQ(
      dialogs_.last().informative,
      failure(Installer::diskSpaceError(Updater::kSpaceCheckBytes + Installer::kSpaceMargin,
                                        Updater::kSpaceCheckBytes + Installer::kSpaceMargin - 1)));
  EXPECT_TRUE(tempFiles().empty());
}

// A description from the client wins over the sentence for the kind of failure, as the two
// kNoResponse cases show. An empty reason means that nothing failed.
TEST(UpdateDownloadErrorTest, TheClientsDescriptionElseASentenceForTheKind) {
  struct Case {
    HttpFailure failure;
    std::string error;
    std::string reason;
  } cases[] = {
      {HttpFailure::kNone, "", ""},
      {HttpFailure::kUnusableUrl, "", "The download address isn't usable."},
      {HttpFailure::kNoResponse, "", "The download couldn't be started."},
      {HttpFailure::kInterrupted, "", "The download was interrupted."},
      {HttpFailure::kNoResponse, "Could not connect: Connection refused",
       "Could not connect: Connection refused"},
      {HttpFailure::kNotSaved, "The download couldn't be saved: File exists",
       "The download couldn't be saved: File exists"},
  };
  for (const Case& c : cases) {
    HttpResult result;
    // The same good status in each case, so the reason can come only from the failure and the
    // error text.
    result.status = 200;
    result.failure = c.failure;
    result.error = c.error;
    EXPECT_EQ(Updater::downloadError(result), c.reason) << c.reason;
  }
}

TEST_F(UpdateInstallTest, SizeZeroPulsesAndFillsByTheServersLength) {
  updater_->startInstall(feedOf(0), "1.5.0");
  EXPECT_FALSE(dialogs_.progress.determinate);
  // Four of the server's 16 bytes fill a quarter. The next four come with length 0, which must
  // neither divide by zero nor set the bar back.
  http_.write("abcd", 16);
  EXPECT_DOUBLE_EQ(dialogs_.progress.fraction, 0.25);
  http_.write("abcd", 0);  // no length announced: the bar is left as it is
  EXPECT_DOUBLE_EQ(dialogs_.progress.fraction, 0.25);
}

TEST_F(UpdateInstallTest, CancelDuringTheDownloadStopsItSilently) {
  updater_->startInstall(feedOf(10), "1.5.0");
  http_.write("0123");
  ASSERT_TRUE(dialogs_.pressCancel());
  EXPECT_TRUE(http_.last().cancelled);
  EXPECT_FALSE(updater_->installInProgress());
  EXPECT_TRUE(tempFiles().empty());
  // Whatever the download still reports is ignored.
  http_.last().progress(10, 10);
  // A late end that reports a failure: without a guard for cancelled downloads it would bring up
  // the failure alert.
  http_.last().done(HttpResult{0, std::nullopt, false, HttpFailure::kInterrupted, "cancelled", 4});
  EXPECT_TRUE(dialogs_.shown.empty());
  EXPECT_TRUE(background_.empty());

  // A new install may start afterwards.
  updater_->startInstall(feedOf(10), "1.5.0");
  // The cancelled request and the new one.
  EXPECT_EQ(http_.sent().size(), 2u);
}

TEST_F(UpdateInstallTest, CancelDuringTheCheckDropsTheOutcomeAndTheStagedCopy) {
  // Gives the check a staged copy to leave behind, which the cancelled install then has to clear
  // away.
  prepared_.newApp = staging() + "/Kavo Dash.app";
  updater_->startInstall(feedOf(0), "1.5.0");
  http_.write("data");
  http_.finish(200);
  ASSERT_TRUE(dialogs_.pressCancel());
  // The check runs to its end, so no other install may start meanwhile.
  EXPECT_TRUE(updater_->installInProgress());
  runBackground();  // the check, then its outcome
  runBackground();  // the staging folder's removal
  // Two rounds were needed because the removal is queued as background work only when the outcome
  // reaches the main loop, after the first round has emptied the queue.
  EXPECT_EQ(removedStaging_, std::vector<std::string>{staging()});
  EXPECT_TRUE(relaunched_.empty());
  EXPECT_EQ(quitsAsked_, 0);
  EXPECT_TRUE(dialogs_.shown.empty());
  EXPECT_FALSE(updater_->installInProgress());
  EXPECT_TRUE(tempFiles().empty());
}

TEST_F(UpdateInstallTest, AFailedCheckShowsItsReasonAndKeepsRunning) {
  // An error in the result is enough to stop the install before the relaunch; its text goes into
  // the alert word for word.
  prepared_.error = UpdateError{"the signature doesn't check out"};
  updater_->startInstall(feedOf(4), "1.5.0");
  http_.write("data");
  http_.finish(200);
  runBackground();
  EXPECT_TRUE(relaunched_.empty());
  EXPECT_EQ(quitsAsked_, 0);
  EXPECT_FALSE(dialogs_.progress.open);
  ASSERT_EQ(dialogs_.shown.size(), 1u);
  EXPECT_EQ(dialogs_.last().informative, failure("the signature doesn't check out"));
  EXPECT_FALSE(updater_->installInProgress());
}

TEST_F(UpdateInstallTest, ARelaunchThatCannotStartKeepsTheProgramRunning) {
  prepared_.newApp = staging() + "/Kavo Dash.app";
  relaunchError_ = "couldn't start the relaunch script: no /bin/sh";
  updater_->startInstall(feedOf(4), "1.5.0");
  http_.write("data");
  http_.finish(200);
  runBackground();
  // The relaunch was tried once and refused. Quitting has to depend on its answer, or the player
  // would be left with no program running.
  EXPECT_EQ(relaunched_.size(), 1u);
  EXPECT_EQ(quitsAsked_, 0);
  // One round is enough here: the staged copy is removed while the outcome is handled, not queued
  // for later as it is after a cancel.
  EXPECT_EQ(removedStaging_, std::vector<std::string>{staging()});
  ASSERT_EQ(dialogs_.shown.size(), 1u);
  EXPECT_EQ(dialogs_.last().informative, failure(*relaunchError_));
  EXPECT_FALSE(updater_->installInProgress());
}

TEST_F(UpdateInstallTest, OneInstallAtATimeAndAManualCheckShowsItsPanel) {
  updater_->startInstall(feedOf(10), "1.5.0");
  // A different address, so that a second download would show in the count of requests; the call
  // is dropped without a panel or an alert.
  updater_->startInstall(feedOf(10, "https://other.example/x.tar.xz"), "1.5.0");
  EXPECT_EQ(http_.sent().size(), 1u);
  EXPECT_EQ(dialogs_.progressShown, 1);
  updater_->check(/*silent=*/false);
  // The manual check brings the panel of the running install forward instead of opening one of its
  // own.
  EXPECT_EQ(dialogs_.progressPresented, 1);
  EXPECT_EQ(http_.sent().size(), 1u);  // the download only: no feed request
}

// The folder that holds the app must be the player's alone; each way another user could change
// it is refused with a reason that names the folder.
TEST(UpdaterLocationTest, AFolderOthersMayChangeIsRefusedWithItsReason) {
  namespace fs = std::filesystem;
  test::ScratchDir scratch;
  const std::string games = scratch / "games";
  fs::create_directories(games + "/Kavo Dash.app");
  // The sticky bit alone is grounds for refusal, as 01700 shows, although nobody else can enter
  // that folder. For 01777 the sticky reason is given rather than the one about writing. 0755
  // passes because others may only read and enter.
  struct Case {
    mode_t mode;
    const char* why;  // nothing: accepted
  } cases[] = {
      {0700, nullptr},
      {0755, nullptr},
      {01777, "it is shared with other users (sticky)"},
      {01700, "it is shared with other users (sticky)"},
      {0703, "other users may write to it"},
  };
  for (const Case& c : cases) {
    // Set with chmod since, unlike the mode given when a folder is made, it is not cut down by the
    // umask.
    ASSERT_EQ(::chmod(games.c_str(), c.mode), 0);
    const std::optional<std::string> refusal = Updater::replaceRefusal(games + "/Kavo Dash.app");
    if (c.why == nullptr) {
      EXPECT_EQ(refusal, std::nullopt) << std::oct << c.mode;
    } else {
      EXPECT_EQ(refusal, "the folder it is in, " + games + ", isn't safe for an update: " + c.why)
          << std::oct << c.mode;
    }
  }
  ::chmod(games.c_str(), 0755);
}

TEST(UpdaterLocationTest, TheAppFolderMustBeOwnedAndItsFolderWritable) {
  namespace fs = std::filesystem;
  test::ScratchDir scratch;
  fs::create_directories(scratch / "Kavo Dash.app");
  fs::create_directories(scratch / "Kavo Dash");
  // A name that is nothing but the ending, which must not pass for an application folder.
  fs::create_directories(scratch / "sub/.app");
  test::writeFile(scratch / "File.app", "");
  EXPECT_TRUE(Updater::mayReplaceItself(scratch / "Kavo Dash.app"));
  // A trailing slash must not change the answer, though it leaves the last part of the path empty.
  EXPECT_TRUE(Updater::mayReplaceItself(scratch / "Kavo Dash.app/"));
  // From here each path breaks one rule: no .app ending, no name before the ending, a plain file,
  // and nothing there at all.
  EXPECT_FALSE(Updater::mayReplaceItself(scratch / "Kavo Dash"));
  EXPECT_FALSE(Updater::mayReplaceItself(scratch / "sub/.app"));
  EXPECT_FALSE(Updater::mayReplaceItself(scratch / "File.app"));
  EXPECT_FALSE(Updater::mayReplaceItself(scratch / "Missing.app"));
  if (::geteuid() == 0) {
    // Root may write anywhere, so only the owner rule can be shown here.
    ASSERT_EQ(::chown((scratch / "Kavo Dash.app").c_str(), 4321, 4321), 0);
    // The folder around it is unchanged since the first test passed, so this refusal comes from
    // the owner alone.
    EXPECT_FALSE(Updater::mayReplaceItself(scratch / "Kavo Dash.app"));
  } else {
    // Takes the write permission from the folder around the app, not from the app: swapping the
    // app for another changes entries in that outer folder.
    ASSERT_EQ(::chmod(scratch.path().c_str(), 0555), 0);
    EXPECT_FALSE(Updater::mayReplaceItself(scratch / "Kavo Dash.app"));
    ::chmod(scratch.path().c_str(), 0755);
  }
}

}  // namespace
}  // namespace kavo
