// Shared memory for threaded WebAssembly, a setting of the build (KAVO_SHARED_MEMORY).
//
// WebKitGTK leaves SharedArrayBuffer undefined on pages of a custom scheme: the cross-origin
// isolation headers that turn it on for https pages do not count there. JavaScriptCore's own
// option does, and the web process reads it from its environment (JSC_useSharedArrayBuffer) when
// it starts. WebKit starts web processes whenever it needs one (the first load, and again after
// a crash), with this process's environment, and offers no way to give them one of their own; so
// the variable is set here once, before the web context exists, and stays for the whole run.
// Every program the shell itself starts gets an environment without it (childEnvironment(), and
// the browser's launch context), so that neither the browser, nor the updater's tools, nor a
// relaunched copy of the shell runs with a JavaScriptCore option meant for the game.
//
// In a build without the setting, nothing is set, and the variable is still kept from children
// (one inherited from outside means nothing to them either).
//
// Thread rules: enableSharedMemory() runs first thing in main, before any other thread exists.
#pragma once

#include <gio/gio.h>

namespace kavo {

inline constexpr const char* kSharedMemoryVariable = "JSC_useSharedArrayBuffer";

// True in a build with the setting on.
constexpr bool sharedMemoryBuilt() {
#if defined(KAVO_SHARED_MEMORY) && KAVO_SHARED_MEMORY
  return true;
#else
  return false;
#endif
}

// Sets the variable for the web processes to come; does nothing in a build without the setting.
void enableSharedMemory();

// This process's environment without the variable, for g_spawn and friends; free with
// g_strfreev.
char** childEnvironment();

// Keeps the variable out of what `context` launches.
void keepSharedMemoryFrom(GAppLaunchContext* context);

}  // namespace kavo
