// The swap and relaunch that run after the program has quit. A small /bin/sh script waits until
// this process is gone, has the running version's own executable (still at the current path)
// exchange the verified new copy and the current folder in one step ("--exchange", see
// updater/exchange.h), removes the leftovers (the old copy is then inside the staging folder),
// and starts the program at the same path again; if the swap fails and an old folder of the
// two-rename fallback is not back yet, it puts the old folder back before starting it, so the
// player always ends up with a working copy where it was. The script then removes itself, or
// the update's private working folder it lies in.
//
// Every path goes into the script single-quoted, each "'" inside written as '\'' (quote()), so
// blanks, "$", "`", "\" and double quotes reach mv, rm and the program unchanged.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kavo::Relaunch {

// The path in single quotes with every "'" written as '\''.
std::string quote(std::string_view path);

// The script's text for moving `newApp` (inside its staging folder) to `currentApp`, waiting for
// the process `pid` first; at its end it removes `workDir` when one is given, else itself.
std::string script(const std::string& newApp, const std::string& currentApp, long pid,
                   const std::string& workDir = {});

// Writes the script as "twupdate-<UUID>.sh" in the update's private working folder `workDir`
// with mode 0700 and starts it detached (nohup, output discarded, the working folder and the
// staging folder locked while it runs), to wait for process `pid`; the script removes `workDir`
// when it is done. Gives nothing once it runs; otherwise a sentence saying why it could not be
// written or started, and nothing was started (the caller keeps running). *scriptPath (when
// given) receives the script's path.
std::optional<std::string> start(const std::string& newApp, const std::string& currentApp,
                                 const std::string& workDir, long pid,
                                 std::string* scriptPath = nullptr);

}  // namespace kavo::Relaunch
