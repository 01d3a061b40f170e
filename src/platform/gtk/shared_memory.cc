/*
 * Switches one variable on for this process and strips it from environments meant for launched
 * programs.
 */
#include "platform/gtk/shared_memory.h"

namespace kavo {

void enableSharedMemory() {
  if (sharedMemoryBuilt()) g_setenv(kSharedMemoryVariable, "1", TRUE);
}

// Only the fresh copy is edited, so this process keeps its own setting.
char** childEnvironment() { return g_environ_unsetenv(g_get_environ(), kSharedMemoryVariable); }

void keepSharedMemoryFrom(GAppLaunchContext* context) {
  if (context != nullptr) g_app_launch_context_unsetenv(context, kSharedMemoryVariable);
}

}  // namespace kavo
