// Names that parties outside this program rely on, gathered in one place: the game's pages and
// scripts, the store and update servers, the files and settings an earlier version left on the
// player's machine, and the launchers and scripts that start the program. The program began on
// the Mac, and these keep their Mac-era spelling (".app", "Info.ini", platform 'mac', "(Mac)" in
// the User-Agent, "KavoDashMainWindow") because renaming any of them breaks whoever reads or
// writes it: a game that asks which platform it runs on, a server that tells clients apart by
// their User-Agent, a settings file that holds the window's frame, an update folder the previous
// version left behind. Internal names use this desktop's own words; these names do not change.
//
// Plain constants; any thread.
#pragma once

namespace kavo::fixed {

// The program's id on the desktop: the launcher entry's and the icons' names, the window's X11
// class and Wayland app id, the session-bus name of the copy for the standard save folder, and
// the application named to the session manager.
inline constexpr const char* kDesktopId = "com.tollwick.KavoDash";
// The scheme the game is served from (kavo://game/index.html), which the page's own links use, and
// the script message channel the page posts to (window.webkit.messageHandlers.kavo).
inline constexpr const char* kGameScheme = "kavo";
inline constexpr const char* kMessageChannel = "kavo";
// The page's own names are written in the scripts the shell gives every page (bridge/bootstrap.js,
// bridge/console.js): window.KavoNative with platform 'mac', window.KavoGame.command,
// window.KavoNet.reply, and the channel above.
// How every User-Agent the program sends ends ("KavoDash/<version> (Mac)" to the store,
// "Tollwick-<app>/<version> (Mac)" to the update feed).
inline constexpr const char* kUserAgentSuffix = " (Mac)";
// The application folder's name ends in this, and its info file (ShortVersion) has this name; an
// update image holds such a folder.
inline constexpr const char* kAppFolderSuffix = ".app";
inline constexpr const char* kInfoFileName = "Info.ini";
// The start of every file and folder the updater makes in the temporary folder.
inline constexpr const char* kUpdateTempPrefix = "twupdate-";
// The settings group of the window's remembered frame.
inline constexpr const char* kWindowFrameName = "KavoDashMainWindow";
// The updater's application id and its settings keys.
inline constexpr const char* kUpdaterAppId = "kavo";
inline constexpr const char* kAutoUpdatesKey = "updates.auto";
inline constexpr const char* kSkippedVersionKey = "updates.skip";
inline constexpr const char* kLastCheckKey = "updates.lastCheck";
// The environment variable that turns on the debug mode.
inline constexpr const char* kDebugEnv = "KAVO_DEBUG";

}  // namespace kavo::fixed
