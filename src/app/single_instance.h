// One running copy per save folder. Before the display opens, the start takes a lock of its own
// for the save folder (instance_key.h decides its files; the save folder itself is neither locked
// nor created here): the locks decide which copy plays, also without a session bus. The copy that
// gets them goes on to run its GtkApplication, which owns the folder's name on the session bus
// and is activated there by later starts; a later start for the same folder checks that the
// running copy answers (within 5 seconds), activates it through the same GtkApplication, as its
// remote, with the start's startup id and activation token, and ends.
//
// Main thread only. The locks stay held until the process ends (closed on exec, so neither the
// relaunch script nor a helper process keeps them after the program is gone).
#pragma once

#include <gio/gio.h>

#include <optional>
#include <string>

namespace kavo::SingleInstance {

struct Claim {
  // Nothing: this is the copy for the folder; go on and run its application. A status: end the
  // process with it (see claim()).
  std::optional<int> status;
  // The application id (and session-bus name) of the copy for the folder.
  std::string busName;
};

// Claims `saveFolder` for this process: this start's copy plays (no status), or it ends with a
// status. A second start hands over through an application of
// `applicationType` (a GtkApplication type) made for that only. The status is that of a start
// that ends, having written why on standard error where it isn't 0 — 0 after the running
// copy took the request, 1 when it couldn't be reached (no session bus, another bus than its own,
// no answer within 5 seconds) or when no lock could be taken at all.
Claim claim(const std::string& saveFolder, GType applicationType);

}  // namespace kavo::SingleInstance
