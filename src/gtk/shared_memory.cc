/*
 * Hands a web context the extension folder under the application's resources, or leaves it
 * unchanged without shared memory.
 */
#include "gtk/shared_memory.h"

#include <webkit2/webkit2.h>

#include "util/system.h"

namespace kavo {

void enableSharedMemory(WebKitWebContext* context) {
  if (!sharedMemoryBuilt()) return;
  const std::string folder = sys::joinPath(sys::resourcesDir(), "web-extensions");
  webkit_web_context_set_web_extensions_directory(context, folder.c_str());
}

}  // namespace kavo
