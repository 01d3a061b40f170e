// Turns a downloaded update image into a ready, verified copy of the new version beside the
// running one, without touching the running copy. The image (a .tar.xz archive holding the
// application folder at its top level) is unpacked into a private folder in the temporary folder,
// the first application folder found there is copied into a hidden staging folder next to the
// running one, and the copy is checked against its signed manifest with the trusted key. A copy
// that passes, and whose own signed version is newer than the running one, is handed on to the
// relaunch; anything else is removed again and reported as an UpdateError. Every step that
// touches folders is done by a system tool through Process::run, whose paths a test may replace.
// Runs on the update thread; stateless between calls.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "updater/leftovers.h"
#include "updater/update_error.h"
#include "updater/update_feed.h"

namespace kavo::Installer {

// The system tools the install runs, by absolute path.
struct Tools {
  std::string tar = "/usr/bin/tar";
  std::string rm = "/bin/rm";
  std::string cp = "/bin/cp";
};

struct Options {
  std::string tempDir;         // where the private unpack folder is made
  std::string publicKey;       // the trusted Ed25519 key, base64 of its 32 bytes
  std::string runningVersion;  // the running copy's short version
  Tools tools;
};

struct Prepared {
  std::string newApp;                // staging folder + "/" + the app's name in the image
  std::optional<UpdateError> error;  // set when nothing was prepared
  std::string detail;                // why the signature check failed, for the log
  // The staging folder's lock (Leftovers): held while the result lives, until the relaunch
  // script holds it in turn.
  std::shared_ptr<Leftovers::Hold> stagingInUse;
};

// The options of the program itself: the user's temporary folder and the key the build trusts
// (the cache variable KAVO_UPDATE_PUBLIC_KEY; empty unless the build sets one).
Options programOptions(std::string runningVersion);

// The hidden folder beside `currentApp` that receives the new copy: its parent + "/." + its name +
// ".update", e.g. "/home/p/Games/.Kavo Dash.app.update".
std::string stagingFolder(const std::string& currentApp);

// The ShortVersion in the [Bundle] group of the info file `iniPath`; nothing when the file or the
// key is missing or empty.
std::optional<std::string> shortVersion(const std::string& iniPath);

// Unpacks `image`, stages and verifies the new copy for the running application folder
// `currentApp`. On success the staging folder holds the verified copy and nothing else is left;
// on failure nothing new is left (the unpack and staging folders are removed) and `error` holds
// the reason shown after "The update couldn't be installed: ".
Prepared prepare(const std::string& image, const std::string& currentApp, const Options& options);

// The whole check of a finished download, as the update thread runs it: the size test (when the
// feed gives a size above 0: "the download is incomplete (<actual> of <published> bytes)"), the
// checksum test (when the feed gives one: "the download doesn't match the published checksum"),
// then prepare(). The image is removed at the end in every outcome, before this returns.
Prepared verifyDownload(const std::string& image, const UpdateFeed& feed,
                        const std::string& currentApp, const Options& options);

}  // namespace kavo::Installer
