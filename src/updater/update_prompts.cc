/*
 * Turns the raw answer to a feed request into a feed or a reason, and turns versions and feed into
 * finished alert values. The message classify() leaves when there is no feed suits
 * serverUnreachable(); the feed it gives supplies the notes that newMajorVersion() and
 * updateAvailable() append through notesText(). Which alert applies is the caller's decision, and
 * no state is kept between calls.
 */
#include "updater/update_prompts.h"

#include <algorithm>

#include "util/json.h"

namespace kavo::UpdatePrompts {

namespace {
constexpr size_t kMaxNotes = 8;
}  // namespace

CheckOutcome classify(const FeedAnswer& answer) {
  CheckOutcome out;
  out.message = answer.error;
  // Tested before the body, so a JSON error page sent with a 404 is never read as a feed. An
  // answer without a status, as from a file, goes straight on to the body.
  if (answer.httpStatus && (*answer.httpStatus < 200 || *answer.httpStatus > 299)) {
    out.message = "The server answered " + std::to_string(*answer.httpStatus) + ".";
    return out;
  }
  // A body cut at the read limit is not the document the server meant, whatever it parses as.
  if (answer.body && !answer.oversized && json::isObjectOrArray(*answer.body)) {
    out.feed = UpdateFeed::fromJson(*answer.body);
    // An array, or an object without "version", passes the test above but yields no feed. Either
    // way the transport's error text is replaced.
    out.message = out.feed ? "" : kDamaged;
    return out;
  }
  if (out.message.empty()) out.message = kUnreadable;
  return out;
}

std::string notesText(const UpdateFeed& feed) {
  if (feed.notes.empty()) return "";
  std::string text = "\n\nWhat's new:\n";
  // With eleven notes the first eight are shown and the last three dropped without a hint.
  const size_t count = std::min(feed.notes.size(), kMaxNotes);
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) text += '\n';
    text += "\u2022 ";
    text += feed.notes[i];
  }
  return text;
}

Alert serverUnreachable(const std::string& message) {
  return Alert{AlertStyle::kWarning,
               "Check for Updates",
               "The update server can't be reached right now.\n\n" + message,
               {kOk}};
}

Alert upToDate(const std::string& appName, const std::string& version) {
  return Alert{AlertStyle::kInformational,
               "Check for Updates",
               appName + " " + version + " is the newest version.",
               {kOk}};
}

Alert newMajorVersion(const std::string& appName, const std::string& version,
                      const std::string& remote, const UpdateFeed& feed) {
  return Alert{AlertStyle::kWarning,
               appName + " " + remote + " is out.",
               "You have version " + version +
                   ". A new major version is a separate purchase, and owners upgrade for 50% of "
                   "the price." +
                   notesText(feed),
               {kWhatsNew, kSkip, kLater}};
}

Alert updateAvailable(const std::string& appName, const std::string& version,
                      const std::string& remote, const UpdateFeed& feed, bool silent,
                      InstallRoute route) {
  std::string how;
  // Only the kSelf route replaces this default.
  const char* first = kOpenDownloadPage;
  switch (route) {
    case InstallRoute::kSelf:
      how = "The update is free and takes a minute; the app restarts when it's done.";
      first = kInstall;
      break;
    case InstallRoute::kPackageManager:
      how =
          "This copy can't update itself: the system's package manager keeps it up to date. The "
          "download page has the details.";
      break;
    case InstallRoute::kLockedFolder:
      how =
          "This copy can't update itself: the folder it is in can't be changed. The new version "
          "is on the download page.";
      break;
  }
  Alert alert{AlertStyle::kWarning,
              appName + " " + remote + " is available.",
              "You have version " + version + ". " + how + notesText(feed),
              {first}};
  // Added between the first button and "Later", so "Later" stays last.
  if (silent) alert.buttons.push_back(kSkip);
  alert.buttons.push_back(kLater);
  return alert;
}

}  // namespace kavo::UpdatePrompts
