#include "updater/updater.h"

#include <cstdio>
#include <utility>

#include "build_config.h"
#include "updater/update_prompts.h"
#include "updater/versions.h"
#include "util/fixed_names.h"
#include "util/system.h"
#include "util/utf8.h"

namespace kavo {

namespace {

// Whether this copy can install an update itself, and if not why: the same test the install
// makes before it starts, so that the offer never promises what the install then refuses.
UpdatePrompts::InstallRoute installRoute(const InstallServices& install) {
  if (!install.selfInstall) return UpdatePrompts::InstallRoute::kPackageManager;
  const bool may = install.downloader != nullptr && install.currentApp.has_value() &&
                   install.mayReplace && install.mayReplace(*install.currentApp);
  return may ? UpdatePrompts::InstallRoute::kSelf : UpdatePrompts::InstallRoute::kLockedFolder;
}

}  // namespace

Updater::Updater(std::string appId, std::string appName, std::string version, Settings& defaults,
                 UpdaterServices services)
    : appId_(std::move(appId)),
      appName_(std::move(appName)),
      version_(std::move(version)),
      productURL_(build::kDownloadPage),
      defaults_(defaults),
      services_(std::move(services)),
      self_(std::make_shared<Updater*>(this)) {
  defaults_.registerDefault(kAutoKey, true);
}

Updater::~Updater() = default;

std::optional<Url> Updater::url(std::string_view text) {
  text = trimUnicodeSpace(text);
  if (auto parsed = parseUrl(text)) return parsed;
  return parseUrl(percentEncode(text, UrlCharset::kFragmentPlusHashPercent));
}

std::string Updater::feedURL() const {
  const std::string base = build::kUpdateFeedBase;
  std::string chosen = sys::getEnv("TOLLWICK_UPDATE_FEED").value_or("");
  if (chosen.empty()) chosen = base;

  // A full feed address is used as it is.
  if (chosen.ends_with(".json")) {
    if (auto full = url(chosen)) return full->text;
  }
  // Otherwise it names the folder that holds the feeds.
  while (!chosen.empty() && chosen.back() == '/') chosen.pop_back();
  if (auto inFolder = url(chosen + "/" + appId_ + ".json")) return inFolder->text;
  return base + "/" + appId_ + ".json";
}

std::string Updater::userAgent() const {
  return "Tollwick-" + appId_ + "/" + version_ + fixed::kUserAgentSuffix;
}

bool Updater::automatic() const {
  // The registered default answers until the user chooses; a value of another type (a damaged
  // settings file) reads as off, as a missing boolean setting does.
  return defaults_.getBool(kAutoKey).value_or(false);
}

void Updater::setAutomatic(bool on) {
  defaults_.setBool(kAutoKey, on);
  if (on) {
    scheduleDaily();
  } else {
    dailyTimer_ = 0;  // the pending firing finds itself outdated and does nothing
  }
}

// ---- Schedule --------------------------------------------------------------------------------

void Updater::start() {
  if (!automatic()) return;
  std::weak_ptr<Updater*> weak = self_;
  services_.loop.after(kFirstCheckDelay, [weak] {
    const std::shared_ptr<Updater*> self = weak.lock();
    if (!self) return;
    Updater& updater = **self;
    if (updater.automatic()) updater.check(/*silent=*/true);
  });
  scheduleDaily();
}

void Updater::scheduleDaily() {
  // A new number outdates the firing of any earlier timer.
  dailyTimer_ = ++timerCount_;
  armDaily(dailyTimer_);
}

void Updater::armDaily(uint64_t timer) {
  std::weak_ptr<Updater*> weak = self_;
  services_.loop.after(kDailyPeriod, [weak, timer] {
    const std::shared_ptr<Updater*> self = weak.lock();
    if (!self) return;
    Updater& updater = **self;
    if (updater.dailyTimer_ != timer) return;
    // The next period starts now, whatever the check does.
    updater.armDaily(timer);
    updater.check(/*silent=*/true);
  });
}

// ---- Check -----------------------------------------------------------------------------------

void Updater::check(bool silent) {
  if (installing_) {
    if (!silent) services_.dialogs.presentInstallProgress();
    return;
  }
  if (checking_ || alertOpen_) return;
  checking_ = true;
  const uint64_t id = ++checkId_;

  HttpRequest request;
  request.method = "GET";
  request.url = feedURL();
  request.headers = {{"User-Agent", userAgent()}, {"Accept", "application/json"}};
  request.service = HttpService::kUpdates;
  // Every single wait and the whole request alike: a server that trickles its answer cannot hold
  // the check open longer.
  request.timeouts.idle = kRequestTimeout;
  request.timeouts.whole = kRequestTimeout;
  request.bodyLimit = kFeedLimit;

  std::weak_ptr<Updater*> weak = self_;
  // Should the client never answer, the check ends here as a time-out; whichever comes first
  // counts and the other is ignored.
  services_.loop.after(kCheckGiveUp, [weak, id, silent] {
    const std::shared_ptr<Updater*> self = weak.lock();
    if (!self) return;
    FeedAnswer timedOut;
    timedOut.error = UpdatePrompts::kTimedOut;
    (*self)->finishCheck(id, timedOut, silent);
  });
  services_.http.send(request, nullptr, [weak, id, silent](HttpResult result) {
    const std::shared_ptr<Updater*> self = weak.lock();
    if (!self) return;
    (*self)->finishCheck(id, feedAnswer(result), silent);
  });
}

FeedAnswer Updater::feedAnswer(const HttpResult& result) {
  FeedAnswer answer;
  if (result.failure == HttpFailure::kTimedOut) {
    answer.error = UpdatePrompts::kTimedOut;
  } else if (result.failure == HttpFailure::kUnusableUrl) {
    answer.error = "unsupported URL";
  } else if (result.failure != HttpFailure::kNone) {
    answer.error = result.error.empty() ? "The feed could not be read." : result.error;
  }
  if (result.status != 0) answer.httpStatus = result.status;
  answer.body = result.body;
  answer.oversized = result.oversized;
  return answer;
}

void Updater::finishCheck(uint64_t id, const FeedAnswer& answer, bool silent) {
  if (!checking_ || id != checkId_) return;
  checking_ = false;

  const UpdatePrompts::CheckOutcome outcome = UpdatePrompts::classify(answer);
  if (!outcome.feed) {
    if (!silent) show(UpdatePrompts::serverUnreachable(outcome.message), nullptr);
    return;
  }
  const UpdateFeed& feed = *outcome.feed;
  defaults_.setString(kLastCheckKey, feed.version);

  const Versions::Triple remote = Versions::parse(feed.version);
  const Versions::Triple running = Versions::parse(version_);
  const bool newer = !feed.version.empty() && Versions::isNewer(remote, running);
  if (!newer) {
    if (!silent) show(UpdatePrompts::upToDate(appName_, version_), nullptr);
    return;
  }
  if (silent && defaults_.getString(kSkipKey) == feed.version) return;

  if (remote[0] > running[0]) {
    // Whatever closes this alert, nothing is installed: a new major version is bought.
    const std::string offered = feed.version;
    show(UpdatePrompts::newMajorVersion(appName_, version_, offered, feed),
         [offered](Updater& self, size_t button) {
           if (button == 0) {
             self.services_.openURL(self.productURL_);
           } else if (button == 1) {
             self.defaults_.setString(kSkipKey, offered);
           }
         });
    return;
  }

  if (sys::envFlag("KAVO_DEBUG") && sys::envFlag("KAVO_UPDATE_AUTOACCEPT")) {
    const std::string line = "[native] update " + feed.version + " auto-accepted (test)\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    startInstall(feed, feed.version);
    return;
  }
  offer(feed, silent);
}

void Updater::offer(const UpdateFeed& feed, bool silent) {
  // A copy that can't install the update says so up front and offers the download page in the
  // install's place.
  const UpdatePrompts::InstallRoute route = installRoute(install_);
  const Alert alert =
      UpdatePrompts::updateAvailable(appName_, version_, feed.version, feed, silent, route);
  const std::string remote = feed.version;
  show(alert, [feed, remote, silent, route](Updater& self, size_t button) {
    if (button == 0 && route != UpdatePrompts::InstallRoute::kSelf) {
      self.services_.openURL(self.productURL_);
    } else if (button == 0) {
      self.startInstall(feed, remote);
    } else if (silent && button == 1) {
      self.defaults_.setString(kSkipKey, remote);
    }
  });
}

void Updater::show(const Alert& alert, std::function<void(Updater&, size_t)> then) {
  alertOpen_ = true;
  std::weak_ptr<Updater*> weak = self_;
  services_.dialogs.showAlert(alert, [weak, then = std::move(then)](size_t button) {
    const std::shared_ptr<Updater*> self = weak.lock();
    if (!self) return;
    Updater& updater = **self;
    updater.alertOpen_ = false;
    if (then) then(updater, button);
  });
}

}  // namespace kavo
