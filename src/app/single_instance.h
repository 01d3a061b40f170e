// One running copy per save folder. Before the display opens, the start takes a lock of its own
// for the save folder (instance_key.h decides its files; the save folder itself is
// neither locked nor created here). The copy that gets it owns a name on the session bus and
// answers org.gtk.Application's Activate there by bringing its window to the front; a later start
// for the same folder calls Activate with its startup id or activation token and ends.
//
// Main thread only. The locks stay held until the process ends (closed on exec, so neither the
// relaunch script nor a helper process keeps them after the program is gone).
#pragma once

#include <optional>
#include <string>

namespace kavo::SingleInstance {

// Claims `saveFolder` for this process. Nothing: this is the copy for the folder; go on and start
// the game (bring-forward requests are served once the main loop runs). A status: end the process
// with it, having written why on standard error where it isn't 0 — 0 after the running copy took
// the request, 1 when it couldn't be reached (no session bus, or another bus than its own) or when
// no lock could be taken at all.
std::optional<int> claim(const std::string& saveFolder);

}  // namespace kavo::SingleInstance
