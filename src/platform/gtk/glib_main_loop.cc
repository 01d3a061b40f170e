#include "platform/gtk/glib_main_loop.h"

#include <glib.h>

#include <exception>
#include <string>

#include "util/log.h"

namespace kavo {

namespace detail {
void reportCallbackFailure(const char* where, const char* what) noexcept {
  try {
    logLine(std::string("internal error in ") + where + ": " + what, true);
  } catch (...) {
    // Out of memory while reporting: nothing sensible is left to do.
  }
}
}  // namespace detail

namespace {

using Work = std::function<void()>;

gboolean runOnce(gpointer data) noexcept {
  callGuarded("main loop work", [data] { (*static_cast<Work*>(data))(); });
  return G_SOURCE_REMOVE;
}

void freeWork(gpointer data) noexcept { delete static_cast<Work*>(data); }

gboolean markDeadline(gpointer data) noexcept {
  *static_cast<bool*>(data) = true;
  return G_SOURCE_REMOVE;
}

}  // namespace

void GLibMainLoop::post(std::function<void()> fn) {
  // Default priority rather than idle priority: posted work is a continuation of the current
  // event and should not wait behind redraws and layout.
  g_idle_add_full(G_PRIORITY_DEFAULT, runOnce, new Work(std::move(fn)), freeWork);
}

void GLibMainLoop::after(std::chrono::milliseconds delay, std::function<void()> fn) {
  const auto ms = delay.count() < 0 ? 0 : delay.count();
  g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(ms), runOnce, new Work(std::move(fn)),
                     freeWork);
}

void GLibMainLoop::runFor(std::chrono::milliseconds duration) {
  if (duration.count() <= 0) return;
  // A timer of our own wakes the blocking iteration at the deadline even when nothing else
  // happens; the flag lives on this stack frame, which outlives the source.
  bool reached = false;
  g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(duration.count()), markDeadline,
                     &reached, nullptr);
  while (!reached) g_main_context_iteration(nullptr, TRUE);
}

}  // namespace kavo
