// Shared memory for threaded WebAssembly, a setting of the build (KAVO_SHARED_MEMORY, off by
// default).
//
// WebKitGTK leaves SharedArrayBuffer undefined on pages of a custom scheme: the cross-origin
// isolation headers that turn it on for https pages do not count there (the scheme glue sends
// them all the same, for engines that honour them). JavaScriptCore's own useSharedArrayBuffer
// option does count. It is set inside each web process by a small web process extension
// (gtk/webext/shared_memory_extension.cc, built as a module into the application folder's
// Resources/web-extensions), which WebKit loads into every web process it starts, also into the
// one that replaces a crashed process.
//
// The option could also come from the environment (JSC_useSharedArrayBuffer=1), but WebKit
// starts web processes whenever it needs one, with this process's environment, so the variable
// would have to stay set for the whole run and would reach every program the shell starts (the
// browser, the updater's tools, a relaunched copy). The extension leaves the environment as it
// is.
//
// Thread rules: main thread only, before the context starts its first web process.
#pragma once

typedef struct _WebKitWebContext WebKitWebContext;

namespace kavo {

// True in a build with the setting on.
constexpr bool sharedMemoryBuilt() {
#if defined(KAVO_SHARED_MEMORY) && KAVO_SHARED_MEMORY
  return true;
#else
  return false;
#endif
}

// Points `context` at the folder of the shared-memory extension; does nothing in a build
// without the setting.
void enableSharedMemory(WebKitWebContext* context);

}  // namespace kavo
