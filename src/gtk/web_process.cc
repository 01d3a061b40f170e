#include "gtk/web_process.h"

#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>

#include "gtk/sandbox_trial.h"
#include "gtk/web_sandbox.h"
#include "util/log.h"
#include "util/system.h"

namespace kavo {

namespace {

std::unique_ptr<SandboxTrial>& trial() {
  static auto* running = new std::unique_ptr<SandboxTrial>();
  return *running;
}

std::string trialTool() {
#if KAVO_TEST_HOOKS
  // Test hook: another program stands in for bwrap in the trial (one that fails forces the way
  // of a machine without the sandbox). WebKit itself still uses its own path.
  if (const char* tool = g_getenv("KAVO_TEST_SANDBOX_TOOL")) return tool;
#endif
  return WebSandbox::kToolPath;
}

bool sandboxWanted() {
#if KAVO_TEST_HOOKS
  // Test hook: no sandbox and no trial, to show what a web process sees without one.
  if (g_strcmp0(g_getenv("KAVO_TEST_SANDBOX_OFF"), "1") == 0) return false;
#endif
  return true;
}

}  // namespace

void startWebSandboxTrial() {
  if (trial() || !sandboxWanted()) return;
  trial() = std::make_unique<SandboxTrial>(trialTool(), WebSandbox::kProxyPath);
}

void prepareWebProcesses(WebKitWebContext* context, bool debug) {
  // Decided once: WebKit refuses a change of the sandbox after its first web process.
  static bool decided = false;
  if (!decided && sandboxWanted()) {
    decided = true;
    startWebSandboxTrial();
    const std::optional<std::string> problem = WebSandbox::problem(trial()->finish());
    trial().reset();
    if (problem) {
      logLine(WebSandbox::unavailableLine(*problem), true);
    } else {
      webkit_web_context_set_sandbox_enabled(context, TRUE);
    }
  }
  const std::string folder = sys::joinPath(sys::resourcesDir(), "web-extensions");
  webkit_web_context_set_web_extensions_directory(context, folder.c_str());
  webkit_web_context_set_web_extensions_initialization_user_data(
      context, g_variant_new_boolean(debug ? TRUE : FALSE));
}

}  // namespace kavo
