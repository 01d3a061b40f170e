// The web process side of the KAVO_SHARED_MEMORY build setting (gtk/shared_memory.h):
// a WebKitGTK web process extension that turns on JavaScriptCore's useSharedArrayBuffer option
// in the web process that loads it, before that process runs any page.
#include <webkit2/webkit-web-extension.h>

#include <cstdio>

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
  if (!jsc_options_set_boolean("useSharedArrayBuffer", TRUE)) {
    std::fputs("[native] shared memory could not be turned on for the game's pages\n", stderr);
  }
}
