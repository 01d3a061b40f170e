// One trial run of WebKit's sandbox tool (the rules and the reasons are in gtk/web_sandbox.h).
// The run is started early, right after the display opens, so that the tool works while the
// window and the first page are prepared, and is read just before the first web process starts;
// waiting then costs only what is left of it (a few tens of milliseconds in all).
//
// Thread rules: main thread only.
#pragma once

#include <string>

#include "gtk/gobject_ptr.h"
#include "gtk/web_sandbox.h"

typedef struct _GSubprocess GSubprocess;

namespace kavo {

class SandboxTrial {
 public:
  // Starts `tool` with the trial's arguments, its standard error kept for the reason and its
  // standard output dropped; `proxy` is only looked for.
  SandboxTrial(const std::string& tool, const std::string& proxy);
  SandboxTrial(const SandboxTrial&) = delete;
  SandboxTrial& operator=(const SandboxTrial&) = delete;

  // Waits for the run to end (returns at once when it has) and gives what it found. A tool still
  // running after `limitMs` milliseconds is killed and counts as unfinished, so that a hung tool
  // never holds the window blank. Called once.
  WebSandbox::Trial finish(unsigned limitMs = 10000);

 private:
  WebSandbox::Trial trial_;
  GObjectPtr<GSubprocess> process_;
};

}  // namespace kavo
