// What the shell gives the web processes its WebKit context starts: WebKit's web content sandbox
// (gtk/web_sandbox.h), the application folder's web process extensions
// (Resources/web-extensions) and, as their initialization data, the debug switch. The
// always-present extension (gtk/webext/web_process_extension.cc) keeps the sound libraries'
// notices about a missing sound device off the terminal, or, in debug mode, writes them as log
// lines; the shared-memory one (gtk/shared_memory.h) exists only in a build with that setting.
//
// The sandbox needs nothing added by the shell: the web process opens no file of the game (the
// scheme serves them from the shell's process, and KavoNative.readFile reads a descriptor the
// shell opened and passed over) and none of the save folder (saves go through the bridge), and
// WebKit binds, read-only, the extensions' folder it is given, besides what it binds
// for sound, the display, the GPU, fonts and GStreamer.
//
// Thread rules: main thread only; startWebSandboxTrial right after the display opens,
// prepareWebProcesses before the context starts its first web process.
#pragma once

typedef struct _WebKitWebContext WebKitWebContext;

namespace kavo {

// Starts the sandbox's trial run (gtk/sandbox_trial.h), once; later calls do nothing.
void startWebSandboxTrial();

// Reads the trial (starting it first if nobody did) and turns the sandbox on when it can run, or
// says once on standard error why it can't; then points the context at the extensions.
void prepareWebProcesses(WebKitWebContext* context, bool debug);

}  // namespace kavo
