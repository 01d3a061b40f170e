// The self-updater: the one object that checks the update feed, offers a newer version, downloads,
// verifies and installs it. It holds the product's identity, the feed's location (with the
// TOLLWICK_UPDATE_FEED override for testing), the User-Agent of every updater request, the lenient
// URL rule for addresses written in the feed or the environment and the user settings, and it runs
// the schedule of automatic checks, the check itself and the alerts that follow it. The install
// starts at startInstall(). One Updater exists per process, created at launch and kept until the
// end.
//
// Schedule. start() runs a silent check 8 seconds after launch (unless automatic checks were
// turned off meanwhile) and sets a repeating 24-hour timer that makes one silent check per firing.
// Turning automatic checks on restarts that timer (a fresh 24 hours, no check now); turning them
// off removes it. A silent check speaks only when there is something to install; a manual check
// ("Check for Updates…") always answers.
//
// One check at a time: a check asked for while another is in flight is dropped. A check always
// ends: the feed client answers within its time-out, and should that answer never come, the check
// gives up a little later on its own, so `checking()` never stays true. While an install is in
// progress no check starts at all: the schedule skips its turn and a manual check brings the
// install's panel to the front. While one of the updater's alerts is open, no further check starts
// either: the alert is modal for the player, but the main loop keeps running under it, so the
// daily timer still fires and its check is dropped.
//
// For testing, KAVO_DEBUG=1 together with KAVO_UPDATE_AUTOACCEPT=1 (read when an update has been
// found) accepts an ordinary update without an alert and writes
// "[native] update <version> auto-accepted (test)" on standard output; a new major version is
// still only offered.
//
// Main thread only, except the static url(), which is pure. Everything that calls back later (the
// delayed first check, the timer, the feed answer, an alert's answer) holds the updater weakly and
// does nothing once it is gone.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "build_config.h"
#include "desktop/http_client.h"
#include "desktop/main_loop.h"
#include "desktop/settings.h"
#include "desktop/update_dialogs.h"
#include "updater/download_pace.h"
#include "updater/installer.h"
#include "updater/update_feed.h"
#include "util/fixed_names.h"
#include "util/url.h"

namespace kavo {

// What the updater needs from the platform; all must outlive it.
struct UpdaterServices {
  MainLoop& loop;
  // The feed check's client.
  HttpClient& http;
  UpdateDialogs& dialogs;
  // Opens a URL in the user's default browser.
  std::function<void(const std::string& url)> openURL;
};

// What the install needs beyond the check. Without a client for the download (or with
// self-installing turned off in the build, or no application folder) the updater sends the player
// to the download page instead of installing. Every function must be set when `downloader` is.
struct InstallServices {
  HttpClient* downloader = nullptr;
  // The running application folder ("…/Kavo Dash.app"); nothing when the program does not run
  // from one.
  std::optional<std::string> currentApp;
  // The temporary folder: each update works in a private folder of its own made there
  // (Leftovers::makeWorkFolder), which holds the image, the unpack folder and the relaunch script.
  std::string tempDir;
  // Whether this build may install updates itself at all (a package build may not).
  bool selfInstall = true;
  // The location test: whether `app` may be replaced by the running user.
  std::function<bool(const std::string& app)> mayReplace;
  // Why the location test refuses `app`, for the alert (a phrase such as "the folder it is in,
  // /tmp, is shared with other users (sticky)"); optional, and nothing gives the general reason.
  std::function<std::optional<std::string>(const std::string& app)> whyNotReplace;
  // Runs `work` off the main thread; the work posts its result back to the main loop itself.
  std::function<void(std::function<void()> work)> background;
  // The check of a finished download (Installer::verifyDownload with the program's options); runs
  // in the background and removes the image in every outcome.
  std::function<Installer::Prepared(const std::string& image, const UpdateFeed& feed,
                                    const std::string& currentApp)>
      verify;
  // Removes a staging folder with the copy in it; runs in the background.
  std::function<void(const std::string& staging)> removeStaging;
  // Writes the relaunch script into the update's working folder `workDir` and starts it; nothing
  // when it runs, else the reason it does not.
  std::function<std::optional<std::string>(const std::string& newApp, const std::string& currentApp,
                                           const std::string& workDir)>
      relaunch;
  // Asks the application to quit through its ordinary quit path.
  std::function<void()> quit;
  // Tells the temporary folder's free space.
  FileSystem* fs = &FileSystem::real();
  // The clock the download's pace is measured by.
  std::function<DownloadPace::Clock::time_point()> now = [] { return DownloadPace::Clock::now(); };
};

class Updater {
 public:
  // Keys of the user settings. "updates.auto" (true by default) turns the daily check on or off;
  // "updates.skip" holds the version the user chose to skip; "updates.lastCheck" the version text
  // of the last feed read.
  static constexpr const char* kAutoKey = fixed::kAutoUpdatesKey;
  static constexpr const char* kSkipKey = fixed::kSkippedVersionKey;
  static constexpr const char* kLastCheckKey = fixed::kLastCheckKey;

  // The first check's delay, the daily period, the feed request's time-out, how long a check waits
  // for its answer in all, and the most feed bytes read.
  static constexpr std::chrono::seconds kFirstCheckDelay{8};
  static constexpr std::chrono::seconds kDailyPeriod{86400};
  static constexpr std::chrono::seconds kRequestTimeout{15};
  static constexpr std::chrono::seconds kCheckGiveUp{25};
  static constexpr size_t kFeedLimit = 1024 * 1024;
  // The download's longest wait for more data, and the most bytes it takes, whatever size the feed
  // publishes (the build setting KAVO_UPDATE_MAX_BYTES, 1 GiB unless a maker raises it).
  static constexpr std::chrono::seconds kDownloadIdleTimeout{60};
  static constexpr int64_t kDownloadCap = build::kUpdateMaxBytes;
  // How often the download's pace is looked at, and after how many more bytes the free space of
  // the temporary folder is looked at again when the feed publishes no size.
  static constexpr std::chrono::seconds kPaceCheck{5};
  static constexpr int64_t kSpaceCheckBytes = int64_t{4} << 20;

  // Registers true as the default of "updates.auto" in `defaults` (registered, never written);
  // no other key gets a default. `defaults` and the services must outlive the updater.
  Updater(std::string appId, std::string appName, std::string version, Settings& defaults,
          UpdaterServices services);
  ~Updater();

  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  const std::string& appId() const { return appId_; }
  const std::string& appName() const { return appName_; }
  const std::string& version() const { return version_; }
  // The download page, opened to show what is new and instead of an update this copy cannot
  // install itself.
  const std::string& productURL() const { return productURL_; }

  // Turns loosely written text into a URL: white space and line breaks at both ends are removed;
  // text that then parses as a URL is taken as it is; otherwise every byte outside the URL-fragment
  // characters, "#" and "%" is percent-encoded (blanks and non-ASCII characters, say) and the
  // result parsed again. Existing escapes, queries and fragments pass unchanged. Nothing when even
  // the encoded text is no URL.
  static std::optional<Url> url(std::string_view text);

  // The address of this product's feed, worked out afresh on every call: TOLLWICK_UPDATE_FEED when
  // it is set, not empty, ends in ".json" and reads as a URL; else that variable (or, when it is
  // unset or empty, the built-in feed base) without trailing "/" plus "/<appId>.json"; and when
  // that is no URL either, the built-in base plus "/<appId>.json". Always gives a URL text.
  std::string feedURL() const;

  // "Tollwick-" + appId + "/" + version + " (Mac)", sent as the User-Agent of every updater
  // request. The suffix is what the update server has always been sent, so it stays on Linux.
  std::string userAgent() const;

  // Whether the daily check is on ("updates.auto").
  bool automatic() const;
  // Stores the choice durably in "updates.auto"; on restarts the daily timer (no check now), off
  // removes it.
  void setAutomatic(bool on);

  // Begins the automatic schedule when automatic checks are on; does nothing at all otherwise.
  void start();
  // Starts one check of the feed unless one is running (see the class comment).
  void check(bool silent);

  // Installs `feed`, the entry the player accepted (or the test switch accepted), whose version
  // text is `remote`. A feed without a usable url sends the player to the download page; so does a
  // copy that may not replace itself, after the alert that says so. Otherwise the image downloads
  // into the temporary folder under a progress panel with Cancel, is checked and staged off the
  // main thread, and a verified copy is swapped in by the relaunch script once the program has
  // quit through its ordinary quit path. Every failure closes the panel and ends in the install
  // failure alert, with nothing left in the temporary folder or beside the application. Only one
  // install runs at a time: a call while one runs is ignored. Before the download starts, a
  // published size above kDownloadCap, or one that the temporary folder can't hold with
  // Installer::kSpaceMargin to spare, ends in the failure alert; without a published size the
  // free space is looked at as the bytes arrive. A download whose pace falls below
  // DownloadPace's minimum is given up on; the panel shows bytes, rate and time left.
  void startInstall(const UpdateFeed& feed, const std::string& remote);
  // The panel's Cancel: stops the download at once without any alert; during the check of the
  // download it only makes the outcome be ignored (and the staged copy removed).
  void cancelInstall();

  // The program's install services: the given client for the download, the running application
  // folder, the user's temporary folder, the location test below, a thread per check, the installer
  // with the key the build trusts, the relaunch script waiting for this process, and `quit`.
  void setInstallServices(InstallServices install) { install_ = std::move(install); }
  static InstallServices programInstallServices(const std::string& version, HttpClient& downloader,
                                                std::function<void()> quit);
  // The location test: `app` is a folder whose name ends in ".app", owned by the user running the
  // program, inside a folder that user may write (create and remove entries in) and nobody else
  // may: the folder belongs to the user or root, is not sticky, not writable by others, and
  // writable by a group only when that is the user's own private group
  // (Installer::isPrivateGroup).
  static bool mayReplaceItself(const std::string& app);
  // Why the location test refuses `app`: a phrase for the alert, or nothing when it may replace.
  static std::optional<std::string> replaceRefusal(const std::string& app);

  // What went wrong with a download, as the install failure alert says it; empty when nothing
  // did: the client's description, else a sentence for the kind of failure.
  static std::string downloadError(const HttpResult& result);
  // What went wrong with a feed request, as the check reads it; the same rule with the check's
  // sentences (a request that ran out of time always says UpdatePrompts::kTimedOut).
  static FeedAnswer feedAnswer(const HttpResult& result);

  // The install failure alert for `reason`, naming the download page's host.
  Alert installFailure(const std::string& reason) const;

  // Set by the install while it runs; no check starts meanwhile.
  void setInstallInProgress(bool running) { installing_ = running; }
  bool installInProgress() const { return installing_; }

  bool checking() const { return checking_; }
  bool dailyTimerActive() const { return dailyTimer_ != 0; }
  bool alertOpen() const { return alertOpen_; }

 private:
  void scheduleDaily();
  void armDaily(uint64_t timer);
  void finishCheck(uint64_t id, const FeedAnswer& answer, bool silent);
  void offer(const UpdateFeed& feed, bool silent);
  // Shows `alert`; `then` gets the chosen button while the updater still exists.
  void show(const Alert& alert, std::function<void(Updater&, size_t)> then);
  void downloadProgress(uint64_t install, int64_t written, int64_t expected);
  // Looks at the download's pace every kPaceCheck while install `install` downloads.
  void armPaceCheck(uint64_t install);
  // Stops the running download, removes the image and ends in the failure alert for `reason`.
  void abandonDownload(const std::string& reason);
  void downloadDone(uint64_t install, const HttpResult& result);
  void verified(uint64_t install, const Installer::Prepared& prepared);
  // Ends the running install with the failure alert for `reason`.
  void failInstall(const std::string& reason);

  std::string appId_;
  std::string appName_;
  std::string version_;
  std::string productURL_;
  Settings& defaults_;
  UpdaterServices services_;
  bool checking_ = false;
  uint64_t checkId_ = 0;     // the check in flight, or the last one
  uint64_t dailyTimer_ = 0;  // the running daily timer's number; 0 when there is none
  uint64_t timerCount_ = 0;
  bool installing_ = false;
  InstallServices install_;
  enum class InstallStage { kIdle, kDownloading, kVerifying, kRelaunching };
  InstallStage stage_ = InstallStage::kIdle;
  uint64_t installId_ = 0;  // the install running, or the last one
  uint64_t downloadId_ = 0;
  bool cancelled_ = false;
  UpdateFeed pendingFeed_;
  std::string currentApp_;
  std::string image_;
  // The update's private working folder and its lock (Leftovers), until the folder is removed
  // or the relaunch script takes it over.
  std::string workDir_;
  std::shared_ptr<Leftovers::Hold> workInUse_;
  // Removes the working folder with what is left in it and lets it go.
  void dropWorkFolder();
  int64_t expected_ = 0;  // the size the server announced, when the feed gives none
  std::optional<DownloadPace> pace_;
  int64_t spaceCheckedAt_ = 0;  // the bytes written when the free space was last looked at
  bool alertOpen_ = false;
  // Held weakly by everything that calls back later; expires with the updater.
  std::shared_ptr<Updater*> self_;
};

}  // namespace kavo
