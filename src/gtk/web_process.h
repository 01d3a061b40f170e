// What the shell gives the web processes its WebKit context starts: the application folder's web
// process extensions (Resources/web-extensions) and, as their initialization data, the debug
// switch. The always-present extension (gtk/webext/web_process_extension.cc) keeps the sound
// libraries' notices about a missing sound device off the terminal, or, in debug mode, writes
// them as log lines; the shared-memory one (gtk/shared_memory.h) exists only in a build with that
// setting.
//
// Thread rules: main thread only, before the context starts its first web process.
#pragma once

typedef struct _WebKitWebContext WebKitWebContext;

namespace kavo {

void prepareWebProcesses(WebKitWebContext* context, bool debug);

}  // namespace kavo
