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

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "updater/leftovers.h"
#include "updater/update_error.h"
#include "updater/update_feed.h"
#include "util/file_system.h"

namespace kavo::Installer {

// The system tools the install runs, by absolute path.
struct Tools {
  std::string tar = "/usr/bin/tar";
  std::string rm = "/bin/rm";
  std::string cp = "/bin/cp";
  std::string xz = "/usr/bin/xz";
};

// The room an install keeps free on a disk beyond what it writes there, so that an update never
// leaves the player's disk full.
inline constexpr int64_t kSpaceMargin = int64_t{64} << 20;

// What unpacking an image may write: at most kUnpackMultiple times the image's own size (but at
// least kUnpackFloor) of archive data, and at most kUnpackEntries entries. An image of the
// maker's (its statement is signed) that breaks these is refused all the same: a broken release
// must not fill a disk or spend minutes making files.
inline constexpr int64_t kUnpackMultiple = 32;
inline constexpr int64_t kUnpackFloor = int64_t{256} << 20;
inline constexpr int64_t kUnpackEntries = 50000;

// The failure for too little room: "not enough disk space: needs N MB, has M MB", in decimal
// megabytes, the need rounded up and what there is rounded down.
std::string diskSpaceError(int64_t needs, int64_t has);

// The free bytes of `space` as a signed count, capped far below overflow so that sums and
// doubles of such counts stay exact.
int64_t freeBytes(const FreeSpace& space);

struct Options {
  std::string tempDir;         // where the private unpack folder is made
  std::string publicKey;       // the trusted Ed25519 key, base64 of its 32 bytes
  std::string runningVersion;  // the running copy's short version
  Tools tools;
  // Lists the unpacked image and the new copy, removes the downloaded image, and tells the free
  // space of the folders written to.
  FileSystem* fs = &FileSystem::real();
};

struct Prepared {
  std::string newApp;                // staging folder + "/" + the app's name in the image
  std::optional<UpdateError> error;  // set when nothing was prepared
  std::string detail;                // why the signature check failed, for the log
  // The staging folder's lock (Leftovers): held while the result lives, until the relaunch
  // script holds it in turn.
  std::shared_ptr<Leftovers::Hold> stagingInUse;
  // The install lock beside the application folder (installLockFile), held exclusively while the
  // result lives; the relaunch keeps it until the program ends.
  std::shared_ptr<Leftovers::Hold> installing;
};

// What a second copy of the program is told when the first already installs into the same
// application folder.
inline constexpr const char* kAnotherCopyInstalls =
    "another copy of Kavo Dash is installing this update";
// What a copy is told when the folder no longer holds the version it runs: another copy of the
// program updated it since this one started.
inline constexpr const char* kAnotherCopyInstalled =
    "another copy of Kavo Dash has already updated the game; quit and start it again to play the "
    "new version";

// The install lock of `currentApp`: its parent + "/." + its name + ".lock", e.g.
// "/home/p/Games/.Kavo Dash.app.lock". The first copy to prepare an update holds it exclusively
// until it ends; a start's sweep leaves the staging folder alone while anyone holds it.
std::string installLockFile(const std::string& currentApp);

// Whether the group `group` is `user`'s own private group, as Debian gives every user one: the
// user's primary group, named as the user, with no other member listed.
bool isPrivateGroup(gid_t group, uid_t user);

// Why users other than `user` (and root) could change the entries of a folder with the owner,
// group and mode of `st`: a phrase such as "it is shared (sticky)", or nothing when only `user`
// (and root) may. `privateGroup` tells whether a group that may write is the user's own.
std::optional<std::string> othersMayChange(
    const struct stat& st, uid_t user,
    const std::function<bool(gid_t, uid_t)>& privateGroup = isPrivateGroup);

// The error lines of a system tool's output (lines that start with its name, as "tar: ",
// "/usr/bin/tar: " or "tar (child): "), joined by "; " and cut to at most kToolErrorLength
// characters; tar's listing of names never appears. The last line of the output when no line
// names the tool, and "it ended with status N" when there is none at all.
inline constexpr size_t kToolErrorLength = 300;
std::string toolErrors(const std::string& tool, std::string_view output, int status);

// The options of the program itself: the user's temporary folder and the key the build trusts
// (the cache variable KAVO_UPDATE_PUBLIC_KEY; empty unless the build sets one).
Options programOptions(std::string runningVersion);

// The hidden folder beside `currentApp` that receives the new copy: its parent + "/." + its name +
// ".update", e.g. "/home/p/Games/.Kavo Dash.app.update".
std::string stagingFolder(const std::string& currentApp);

// Unpacks `image`, stages and verifies the new copy for the running application folder
// `currentApp`. Before anything is written, the archive's own index gives the size of what it
// unpacks to: more than the unpack bound (kUnpackMultiple above) is refused as "the disk image
// is too large when unpacked", and so is room for it missing in the temporary folder or beside
// the application (diskSpaceError); while tar runs, more data or entries than the bound stop it.
// On success the staging folder holds the verified copy and nothing else is left;
// on failure nothing new is left (the unpack and staging folders are removed) and `error` holds
// the reason shown after "The update couldn't be installed: ".
Prepared prepare(const std::string& image, const std::string& currentApp, const Options& options);

// The whole check of a finished download, as the update thread runs it: the size test (when the
// feed gives a size above 0: "the download is incomplete (<actual> of <published> bytes)"), the
// checksum test (when the feed gives one: "the download doesn't match the published checksum"),
// the feed's signature of ImageSignature::statement(feed version, actual size, actual SHA-256)
// under the trusted key (missing or wrong: the signature reason, before anything is unpacked), then
// prepare(), whose signed manifest stays the final check. The image is removed at the end in
// every outcome, before this returns.
Prepared verifyDownload(const std::string& image, const UpdateFeed& feed,
                        const std::string& currentApp, const Options& options);

}  // namespace kavo::Installer
