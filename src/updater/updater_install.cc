// The install half of the updater: location test, download under the progress panel, the check
// of the download off the main thread, and the hand-over to the relaunch script.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>

#include "build_config.h"
#include "updater/installer.h"
#include "updater/leftovers.h"
#include "updater/relaunch_script.h"
#include "updater/update_prompts.h"
#include "updater/updater.h"
#include "util/fixed_names.h"
#include "util/system.h"

namespace kavo {
namespace {

// The alert for a copy that may not replace itself.
constexpr const char* kCannotUpdateItself =
    "This copy can't update itself (it isn't in a folder it may change). The download page opens "
    "instead.";
// The same for a copy that the system's package manager installed and keeps up to date.
constexpr const char* kPackageManagerUpdates =
    "This copy can't update itself (the system's package manager installed it and keeps it up to "
    "date). The download page opens instead.";

// Each message goes out in one fwrite call, so lines written by the main thread and by a
// background thread don't get mixed within a line.
void writeError(const std::string& message) {
  const std::string line = "[native] " + message + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// The key the program trusts: the build's; in builds for tests KAVO_TEST_UPDATE_PUBLIC_KEY may
// replace it, which is said on standard error.
Installer::Options installOptions(const std::string& version) {
  Installer::Options options = Installer::programOptions(version);
#if KAVO_TEST_HOOKS
  // An empty variable counts as unset, so the build's key stays in force. Without KAVO_TEST_HOOKS
  // the variable isn't read here at all.
  if (auto key = sys::getEnv("KAVO_TEST_UPDATE_PUBLIC_KEY"); key && !key->empty()) {
    options.publicKey = *key;
    writeError(
        "test hook: update images are verified with the key from "
        "KAVO_TEST_UPDATE_PUBLIC_KEY, not the build's");
  }
#endif
  return options;
}

}  // namespace

std::optional<std::string> Updater::replaceRefusal(const std::string& app) {
  constexpr const char* kGeneral = "it isn't in a folder it may change";
  std::string path = app;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.size() <= 4 || !name.ends_with(fixed::kAppFolderSuffix)) return kGeneral;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    return kGeneral;
  }
  const std::string parent = sys::parentFolder(path);
  if (::access(parent.c_str(), W_OK | X_OK) != 0) return kGeneral;
  // Nobody else may be able to put something of theirs where the update works.
  struct stat parentStat {};
  if (::stat(parent.c_str(), &parentStat) != 0) return kGeneral;
  if (auto why = Installer::othersMayChange(parentStat, ::geteuid())) {
    return "the folder it is in, " + parent + ", isn't safe for an update: " + *why;
  }
  return std::nullopt;
}

bool Updater::mayReplaceItself(const std::string& app) { return !replaceRefusal(app); }

InstallServices Updater::programInstallServices(const std::string& version, HttpClient& downloader,
                                                std::function<void()> quit) {
  InstallServices s;
  s.downloader = &downloader;
  s.selfInstall = build::kSelfInstall;
  s.currentApp = sys::appFolder();
  s.tempDir = sys::tempDir();
  s.mayReplace = &Updater::mayReplaceItself;
  s.whyNotReplace = &Updater::replaceRefusal;
  s.background = [](std::function<void()> work) { std::thread(std::move(work)).detach(); };
  const Installer::Options options = installOptions(version);
  // The image lies in the update's private working folder, which takes the unpack folder too.
  s.verify = [options](const std::string& image, const UpdateFeed& feed,
                       const std::string& currentApp) {
    Installer::Options inWorkFolder = options;
    inWorkFolder.tempDir = sys::parentFolder(image);
    return Installer::verifyDownload(image, feed, currentApp, inWorkFolder);
  };
  s.removeStaging = [](const std::string& staging) {
    std::error_code ignored;
    std::filesystem::remove_all(staging, ignored);
  };
  const std::string tempDir = s.tempDir;
  s.relaunch = [](const std::string& newApp, const std::string& currentApp,
                  const std::string& workDir) {
    return Relaunch::start(newApp, currentApp, workDir, static_cast<long>(::getpid()));
  };
  s.quit = std::move(quit);
  // Each start removes what a killed update left behind (what another running copy holds stays).
  s.background([tempDir, app = s.currentApp] {
    for (const std::string& path : Leftovers::sweep(tempDir, app)) {
      writeError("removed a leftover of an interrupted update: " + path);
    }
  });
  return s;
}

// An empty result means the transfer itself worked, not that the server agreed: a 404 answer
// passes here and is caught by its status in downloadDone().
std::string Updater::downloadError(const HttpResult& result) {
  if (result.failure == HttpFailure::kNone) return "";
  if (!result.error.empty()) return result.error;
  switch (result.failure) {
    case HttpFailure::kUnusableUrl:
      return "The download address isn't usable.";
    case HttpFailure::kNoResponse:
      return "The download couldn't be started.";
    case HttpFailure::kTimedOut:
      return UpdatePrompts::kTimedOut;
    case HttpFailure::kInterrupted:
    case HttpFailure::kNotSaved:
    // kNone has already returned at the top; it is listed so that the switch names each kind it
    // handles.
    case HttpFailure::kNone:
      break;
  }
  return "The download was interrupted.";
}

Alert Updater::installFailure(const std::string& reason) const {
  const std::optional<Url> page = url(productURL_);
  // If the page's address can't be parsed, its whole text is shown, so the sentence still names a
  // place to go.
  const std::string host = page ? page->host : productURL_;
  return Alert{AlertStyle::kWarning,
               "Update",
               "The update couldn't be installed: " + reason + "\n\nYou can download it from " +
                   host + " instead.",
               {"OK"}};
}

void Updater::startInstall(const UpdateFeed& feed, const std::string& remote) {
  if (installing_) return;  // one install at a time
  // Only an absolute http or https address can be downloaded; anything else (no address, a
  // relative one, another scheme) sends the player to the download page.
  std::optional<Url> source = feed.url.empty() ? std::nullopt : url(feed.url);
  if (source) {
    const std::string scheme = asciiLower(source->scheme);
    if ((scheme != "https" && scheme != "http") || source->host.empty()) source.reset();
  }
  if (!source) {
    services_.openURL(productURL_);
    return;
  }
  const bool may = install_.downloader != nullptr && install_.selfInstall &&
                   install_.currentApp.has_value() && install_.mayReplace &&
                   install_.mayReplace(*install_.currentApp);
  if (!may) {
    std::string text = install_.selfInstall ? kCannotUpdateItself : kPackageManagerUpdates;
    if (install_.selfInstall && install_.currentApp && install_.whyNotReplace) {
      if (auto why = install_.whyNotReplace(*install_.currentApp)) {
        text = "This copy can't update itself (" + *why + "). The download page opens instead.";
      }
    }
    show(Alert{AlertStyle::kInformational, "Update", text, {"OK"}},
         [](Updater& self, size_t) { self.services_.openURL(self.productURL_); });
    return;
  }

  // Nothing is downloaded that is bigger than the build allows or that the disk can't hold.
  if (feed.size > kDownloadCap) {
    show(installFailure("the update is too large (" + std::to_string(feed.size) +
                        " bytes, the most this program downloads is " +
                        std::to_string(kDownloadCap) + ")"),
         nullptr);
    return;
  }
  if (feed.size > 0 && install_.fs != nullptr) {
    if (const std::optional<FreeSpace> space = install_.fs->freeSpace(install_.tempDir)) {
      const int64_t needs = feed.size + Installer::kSpaceMargin;
      const int64_t has = Installer::freeBytes(*space);
      if (has < needs) {
        show(installFailure(Installer::diskSpaceError(needs, has)), nullptr);
        return;
      }
    }
  }

  // Everything of this update lives in a folder only this user may enter, under a name nobody
  // can guess beforehand.
  Leftovers::Hold workHold;
  std::string workError;
  const std::optional<std::string> workDir =
      Leftovers::makeWorkFolder(install_.tempDir, &workHold, &workError);
  if (!workDir) {
    show(installFailure(workError), nullptr);
    return;
  }
  workDir_ = *workDir;
  workInUse_ = std::make_shared<Leftovers::Hold>(std::move(workHold));

  installing_ = true;
  cancelled_ = false;
  stage_ = InstallStage::kDownloading;
  const uint64_t id = ++installId_;
  pendingFeed_ = feed;
  currentApp_ = *install_.currentApp;
  image_ = sys::joinPath(workDir_, fixed::kUpdateTempPrefix + sys::newUuid() + ".tar.xz");
  expected_ = 0;

  std::weak_ptr<Updater*> weak = self_;
  services_.dialogs.showProgress("Downloading " + appName_ + " " + remote + "\u2026", feed.size > 0,
                                 [weak] {
                                   if (const auto self = weak.lock()) (*self)->cancelInstall();
                                 });

  HttpRequest request;
  request.method = "GET";
  request.url = source->text;
  request.headers = {{"User-Agent", userAgent()}};
  request.service = HttpService::kUpdates;
  request.timeouts.idle = kDownloadIdleTimeout;  // never a limit on the whole download
  request.saveTo = image_;
  pace_.emplace(install_.now());
  spaceCheckedAt_ = 0;
  armPaceCheck(id);
  downloadId_ = install_.downloader->send(
      request,
      [weak, id](int64_t written, int64_t expected) {
        if (const auto self = weak.lock()) (*self)->downloadProgress(id, written, expected);
      },
      [weak, id](HttpResult result) {
        if (const auto self = weak.lock()) (*self)->downloadDone(id, result);
      });
}

void Updater::armPaceCheck(uint64_t install) {
  std::weak_ptr<Updater*> weak = self_;
  services_.loop.after(kPaceCheck, [weak, install] {
    const std::shared_ptr<Updater*> self = weak.lock();
    if (!self) return;
    Updater& updater = **self;
    if (install != updater.installId_ || updater.stage_ != InstallStage::kDownloading ||
        updater.cancelled_ || !updater.pace_) {
      return;
    }
    const DownloadPace::Clock::time_point now = updater.install_.now();
    if (updater.pace_->tooSlow(now)) {
      updater.abandonDownload(DownloadPace::tooSlowReason());
      return;
    }
    const int64_t total =
        updater.pendingFeed_.size > 0 ? updater.pendingFeed_.size : updater.expected_;
    if (updater.pace_->tooLong(now, total)) {
      updater.abandonDownload(DownloadPace::tooLongReason());
      return;
    }
    updater.armPaceCheck(install);
  });
}

void Updater::abandonDownload(const std::string& reason) {
  // The client is stopped before the file is removed, and failInstall() comes last because it
  // gives up the hold on the image and leaves the downloading stage, after which late callbacks
  // are ignored.
  install_.downloader->cancel(downloadId_);
  (void)::unlink(image_.c_str());
  pace_.reset();
  failInstall(reason);
}

void Updater::dropWorkFolder() {
  if (!workInUse_) return;
  std::error_code ignored;
  std::filesystem::remove_all(workDir_, ignored);
  workInUse_.reset();
}

void Updater::downloadProgress(uint64_t install, int64_t written, int64_t expected) {
  if (install != installId_ || stage_ != InstallStage::kDownloading || cancelled_) return;
  // A server that sends more than it should is cut off at once, so that it cannot fill the disk.
  const int64_t limit = pendingFeed_.size > 0 ? pendingFeed_.size : kDownloadCap;
  if (written > limit) {
    abandonDownload("the download is incomplete (" + std::to_string(written) + " of " +
                    std::to_string(limit) + " bytes)");
    return;
  }
  // Without a published size nothing was known up front: the disk is watched as it fills.
  if (pendingFeed_.size <= 0 && install_.fs != nullptr &&
      written - spaceCheckedAt_ >= kSpaceCheckBytes) {
    spaceCheckedAt_ = written;
    if (const std::optional<FreeSpace> space = install_.fs->freeSpace(install_.tempDir)) {
      const int64_t has = Installer::freeBytes(*space);
      if (has < Installer::kSpaceMargin) {
        abandonDownload(
            Installer::diskSpaceError(written + Installer::kSpaceMargin, written + has));
        return;
      }
    }
  }
  const DownloadPace::Clock::time_point now = install_.now();
  if (expected > 0) expected_ = expected;
  const int64_t total = pendingFeed_.size > 0 ? pendingFeed_.size : expected;
  if (pace_) {
    pace_->record(now, written);
    services_.dialogs.setProgressDetail(pace_->describe(now, total));
  }
  if (total <= 0) return;
  services_.dialogs.setProgress(
      std::min(1.0, static_cast<double>(written) / static_cast<double>(total)));
}

void Updater::downloadDone(uint64_t install, const HttpResult& result) {
  if (install != installId_ || stage_ != InstallStage::kDownloading || cancelled_) return;
  const std::string error = downloadError(result);
  if (!error.empty() || result.status < 200 || result.status > 299) {
    (void)::unlink(image_.c_str());
    if (!error.empty()) {
      failInstall(error);
    } else if (result.status != 0) {
      failInstall("the server answered " + std::to_string(result.status));
    } else {
      failInstall("the download ended without an answer from the server");
    }
    return;
  }

  stage_ = InstallStage::kVerifying;
  pace_.reset();
  services_.dialogs.setProgressIndeterminate();
  std::weak_ptr<Updater*> weak = self_;
  MainLoop* loop = &services_.loop;
  install_.background([weak, loop, install, verify = install_.verify, image = image_,
                       feed = pendingFeed_, app = currentApp_]() mutable {
    Installer::Prepared prepared = verify(image, feed, app);
    loop->post([weak, install, prepared = std::move(prepared)] {
      if (const auto self = weak.lock()) (*self)->verified(install, prepared);
    });
  });
}

void Updater::verified(uint64_t install, const Installer::Prepared& prepared) {
  if (install != installId_ || stage_ != InstallStage::kVerifying) return;
  if (!prepared.detail.empty()) writeError("update: " + prepared.detail);
  if (cancelled_) {
    // The player no longer wants it: the verified copy goes too, under the install lock.
    if (!prepared.error)
      install_.background([remove = install_.removeStaging,
                           staging = Installer::stagingFolder(currentApp_),
                           installing = prepared.installing] { remove(staging); });
    dropWorkFolder();
    stage_ = InstallStage::kIdle;
    installing_ = false;
    return;
  }
  if (prepared.error) {
    failInstall(prepared.error->description);
    return;
  }
  if (auto error = install_.relaunch(prepared.newApp, currentApp_, workDir_)) {
    // Quitting now would leave the player with no program and no word; stay and say why.
    install_.removeStaging(Installer::stagingFolder(currentApp_));
    failInstall(*error);
    return;
  }
  // The script has the working folder and the staging folder now; this process keeps its locks
  // until it ends, so that no other copy takes them in between.
  if (workInUse_) workInUse_->keepUntilExit();
  workInUse_.reset();
  if (prepared.installing) prepared.installing->keepUntilExit();
  stage_ = InstallStage::kRelaunching;
  services_.dialogs.closeProgress();
  install_.quit();
}

void Updater::failInstall(const std::string& reason) {
  dropWorkFolder();
  stage_ = InstallStage::kIdle;
  installing_ = false;
  services_.dialogs.closeProgress();
  show(installFailure(reason), nullptr);
}

void Updater::cancelInstall() {
  if (!installing_ || stage_ == InstallStage::kRelaunching) return;
  cancelled_ = true;
  services_.dialogs.closeProgress();
  if (stage_ == InstallStage::kDownloading) {
    install_.downloader->cancel(downloadId_);
    (void)::unlink(image_.c_str());
    dropWorkFolder();
    stage_ = InstallStage::kIdle;
    installing_ = false;
  }
  // While the download is checked, the check runs to its end and its outcome is dropped then.
}

}  // namespace kavo
