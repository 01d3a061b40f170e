// The self-updater: the one object that checks the update feed, offers a newer version, downloads,
// verifies and installs it. This part holds what the rest builds on: the product's identity, the
// feed's location (with the TOLLWICK_UPDATE_FEED override for testing), the User-Agent of every
// updater request, the lenient URL rule for addresses written in the feed or the environment, and
// the user settings. One Updater exists per process, created at launch and kept until the end.
// Main thread only, except the static url(), which is pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/settings.h"
#include "util/url.h"

namespace kavo {

class Updater {
 public:
  // Keys of the user settings. "updates.auto" (true by default) turns the daily check on or off;
  // "updates.skip" holds the version the user chose to skip; "updates.lastCheck" the version text
  // of the last feed read.
  static constexpr const char* kAutoKey = "updates.auto";
  static constexpr const char* kSkipKey = "updates.skip";
  static constexpr const char* kLastCheckKey = "updates.lastCheck";

  // Registers true as the default of "updates.auto" in `defaults` (registered, never written);
  // no other key gets a default. `defaults` must outlive the updater.
  Updater(std::string appId, std::string appName, std::string version, Settings& defaults);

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
  // Stores the choice durably in "updates.auto". Starting or stopping the daily schedule to match
  // arrives with the schedule itself.
  void setAutomatic(bool on);

  // Starts the daily schedule when automatic checks are on. Does nothing yet.
  void start();
  // Checks the feed; a silent check speaks only when there is an update to offer. Does nothing
  // yet.
  void check(bool silent);

 private:
  std::string appId_;
  std::string appName_;
  std::string version_;
  std::string productURL_;
  Settings& defaults_;
};

}  // namespace kavo
