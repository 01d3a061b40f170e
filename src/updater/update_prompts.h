// What the update check says and shows, as plain data: how the answer to a feed request becomes a
// feed entry or an explanation, the release-notes block, and the four alerts that may follow a
// check with their exact texts and buttons. Pure functions; any thread.
#pragma once

#include <optional>
#include <string>

#include "desktop/update_dialogs.h"
#include "updater/update_feed.h"

namespace kavo::UpdatePrompts {

// Sentences of a failed feed read, shown under "The update server can't be reached right now."
inline constexpr const char* kUnreadable = "The update information couldn't be read.";
inline constexpr const char* kDamaged = "The update information is damaged.";
// The description of a request that ran out of time.
inline constexpr const char* kTimedOut = "The request timed out.";

// The buttons, as the player reads them.
inline constexpr const char* kOk = "OK";
inline constexpr const char* kInstall = "Install and Restart";
inline constexpr const char* kSkip = "Skip This Version";
inline constexpr const char* kLater = "Later";
inline constexpr const char* kWhatsNew = "See What's New";
inline constexpr const char* kOpenDownloadPage = "Open Download Page";

// How this copy takes an update: it installs it itself, or it can't, because the system's
// package manager installed it (a package build) or because its folder can't be changed (the
// location test rules it out).
enum class InstallRoute { kSelf, kPackageManager, kLockedFolder };

// The answer to a feed request, read: a feed entry, or none and the reason.
struct CheckOutcome {
  std::optional<UpdateFeed> feed;
  std::string message;  // empty when there is a feed
};

// In order: the platform's error text is the first reason; an HTTP status outside 200-299 gives
// "The server answered <status>." whatever the body says; a body that is a JSON object or array
// gives the feed entry it holds, or kDamaged when it holds none; anything else (no body, a body
// past the read limit, text that is not JSON, a bare JSON scalar) gives the error text, or
// kUnreadable when there was none.
CheckOutcome classify(const FeedAnswer& answer);

// Nothing when the feed has no notes; else a blank line, "What's new:" and the first eight notes,
// one "• " line each, with no line feed after the last.
std::string notesText(const UpdateFeed& feed);

// The four alerts. `version` is the running copy's, `remote` the feed's version text.
Alert serverUnreachable(const std::string& message);
Alert upToDate(const std::string& appName, const std::string& version);
Alert newMajorVersion(const std::string& appName, const std::string& version,
                      const std::string& remote, const UpdateFeed& feed);
// "Skip This Version" is offered on silent checks only. A copy that installs the update itself
// offers "Install and Restart" and says it restarts; one that can't says why and offers the
// download page in that place instead, promising no restart.
Alert updateAvailable(const std::string& appName, const std::string& version,
                      const std::string& remote, const UpdateFeed& feed, bool silent,
                      InstallRoute route = InstallRoute::kSelf);

}  // namespace kavo::UpdatePrompts
