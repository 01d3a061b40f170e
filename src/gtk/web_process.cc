/*
 * Points a WebKit context at the folder of web process extensions and attaches the debug flag they
 * can read on loading.
 */
#include "gtk/web_process.h"

#include <webkit2/webkit2.h>

#include <string>

#include "util/system.h"

namespace kavo {

void prepareWebProcesses(WebKitWebContext* context, bool debug) {
  const std::string folder = sys::joinPath(sys::resourcesDir(), "web-extensions");
  webkit_web_context_set_web_extensions_directory(context, folder.c_str());
  // The new GVariant is floating and the context takes it over, so nothing is released here.
  webkit_web_context_set_web_extensions_initialization_user_data(
      context, g_variant_new_boolean(debug ? TRUE : FALSE));
}

}  // namespace kavo
