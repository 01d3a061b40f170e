// Which running copy of the program a start belongs to. One copy plays one save folder: a second
// start for the same folder hands over to the copy that runs and ends, while a start for another
// folder is another player and runs beside it. This file holds the rules that decide it and
// touches nothing but the path lookups of `canonicalFolder`; single_instance.* takes the
// locks and talks on the session bus.
//
// "The same folder" means the same place on disk, whatever spelling led there: the key comes from
// the canonical path, so "~/saves", "/home/me/saves/" and a link to that folder are one player.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavo::Instance {

// The folder of the program's own files inside the runtime and cache folders.
inline constexpr std::string_view kLockFolderName = "kavo-dash";

// The absolute path of `path` with every link, "." and ".." resolved, also for a folder that
// does not exist yet (the save folder before the first save): the longest part that exists is
// resolved on disk and the rest is added with its "." and ".." worked out in the text. A relative
// `path` is taken against the current folder. Touches no file beyond looking the path up.
std::string canonicalFolder(std::string_view path);

// The key of a canonical save folder: 32 lower-case hex digits (the first half of the SHA-256 of
// the path), the same for the same folder in every copy and start.
std::string key(std::string_view canonicalFolder);

// The file name of the lock for a key: "instance-" + key + ".lock".
std::string lockFileName(std::string_view key);

// The folders that hold the locks, in the order they are taken: "kavo-dash" in the session's
// runtime folder ($XDG_RUNTIME_DIR, when it is an absolute path), then "kavo-dash" in the user's
// cache folder, which GLib also falls back to when a session has no runtime folder. Both are
// taken, so that a start from a session without a runtime folder (a cron job, a bare remote shell)
// still sees the copy a desktop session started, and the other way round.
std::vector<std::string> lockFolders(const std::optional<std::string>& runtimeDir,
                                     const std::string& cacheDir);

// `folders` without those that are, on disk, the same folder as an earlier one (the same device
// and inode, links followed), so that a cache folder that is a link to the runtime folder gets
// one lock, not two that conflict. A folder that can't be looked up stays in.
std::vector<std::string> distinctFolders(const std::vector<std::string>& folders);

// The well-known name on the session bus of the copy for `canonicalSave`: the desktop id for
// the default save folder (so that the desktop's own tools find the game under its id), and the
// id + ".Save_" + key for any other folder.
std::string busName(std::string_view canonicalSave, std::string_view canonicalDefault);

}  // namespace kavo::Instance
