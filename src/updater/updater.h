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
// either (the alert is modal; on the Mac no timer fires under it).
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

#include "platform/feed_client.h"
#include "platform/main_loop.h"
#include "platform/settings.h"
#include "platform/update_dialogs.h"
#include "updater/update_feed.h"
#include "util/url.h"

namespace kavo {

// What the updater needs from the platform; all must outlive it.
struct UpdaterServices {
  MainLoop& loop;
  FeedClient& feeds;
  UpdateDialogs& dialogs;
  // Opens a URL in the user's default browser.
  std::function<void(const std::string& url)> openURL;
};

class Updater {
 public:
  // Keys of the user settings. "updates.auto" (true by default) turns the daily check on or off;
  // "updates.skip" holds the version the user chose to skip; "updates.lastCheck" the version text
  // of the last feed read.
  static constexpr const char* kAutoKey = "updates.auto";
  static constexpr const char* kSkipKey = "updates.skip";
  static constexpr const char* kLastCheckKey = "updates.lastCheck";

  // The first check's delay, the daily period, the feed request's time-out, how long a check waits
  // for its answer in all, and the most feed bytes read.
  static constexpr std::chrono::seconds kFirstCheckDelay{8};
  static constexpr std::chrono::seconds kDailyPeriod{86400};
  static constexpr std::chrono::seconds kRequestTimeout{15};
  static constexpr std::chrono::seconds kCheckGiveUp{25};
  static constexpr size_t kFeedLimit = 1024 * 1024;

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
  // text is `remote`. For now this opens the download page.
  void startInstall(const UpdateFeed& feed, const std::string& remote);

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
  bool alertOpen_ = false;
  // Held weakly by everything that calls back later; expires with the updater.
  std::shared_ptr<Updater*> self_;
};

}  // namespace kavo
