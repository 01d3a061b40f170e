// Whether WebKit's web content sandbox can run on this machine, judged from one trial run of its
// tool before the first page, and the line the player reads when it can't.
//
// The game's page runs third-party code (engines, ad and analytics scripts, what the maker's
// servers send through the store relay) in WebKit's web process. With the sandbox on, WebKitGTK
// starts that process through bubblewrap (bwrap) in namespaces of its own, where the file system
// holds the system's folders (/usr, /etc, the devices it needs) and a few paths WebKit binds for
// sound, display, fonts and GStreamer, but not the player's home, the save folder or the game
// folder: the game's files reach the page through the scheme, served by the shell's process, and
// saves go through the bridge. A fault in the engine reached through a page then reads or writes
// nothing of the player's.
//
// WebKit itself tries bwrap first only inside a container that marks itself with
// /run/.containerenv, and goes without the sandbox there when bwrap fails. Anywhere else where
// bwrap cannot make its namespaces (no unprivileged user namespaces: some containers, kernels and
// security policies refuse them), or where bwrap or xdg-dbus-proxy is missing, WebKit ends the
// whole program as it starts the first web process. So the shell runs the trial WebKit itself runs
// in such a container (bwrap binding the root read-only and unsharing every namespace, running
// `true`) before the first page, and turns the sandbox on only when the trial succeeds; otherwise
// the game runs without it and the player is told once why.
//
// Thread rules: pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavo::WebSandbox {

// Where WebKitGTK looks for its two helpers (the paths are compiled into the engine).
inline constexpr const char* kToolPath = "/usr/bin/bwrap";
inline constexpr const char* kProxyPath = "/usr/bin/xdg-dbus-proxy";

// The trial's arguments after the tool's path.
std::vector<std::string> trialArguments();

// What the trial found.
struct Trial {
  bool toolFound = true;    // the tool exists and may be run
  bool proxyFound = true;   // xdg-dbus-proxy, which WebKit starts for the sandboxed processes' bus
  std::string spawnError;   // why the tool could not be started; empty when it was
  bool finished = true;     // false: it had not ended when its time was up (and was stopped)
  bool exited = true;       // false: ended by a signal
  int exitStatus = 0;       // when `exited`
  int signal = 0;           // when not `exited`
  std::string errorOutput;  // what the tool wrote on standard error
};

// Nothing when the sandbox can run; otherwise the reason, a short text for the player: the tool's
// own first line of complaint when it gave one (control characters dropped, at most 160 bytes),
// else what is missing or how the tool ended.
std::optional<std::string> problem(const Trial& trial);

// The line said once on standard error when the game runs without the sandbox.
std::string unavailableLine(std::string_view reason);

}  // namespace kavo::WebSandbox
