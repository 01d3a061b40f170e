#include "gtk/glib_main_loop.h"

#include <glib.h>

#include <exception>
#include <string>
#include <vector>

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

void addTimeout(int priority, std::chrono::milliseconds delay, Work fn) {
  const auto ms = delay.count() < 0 ? 0 : delay.count();
  g_timeout_add_full(priority, static_cast<guint>(ms), runOnce, new Work(std::move(fn)), freeWork);
}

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
  addTimeout(G_PRIORITY_DEFAULT, delay, std::move(fn));
}

void GLibMainLoop::urgentAfter(std::chrono::milliseconds delay, std::function<void()> fn) {
  addTimeout(G_PRIORITY_HIGH, delay, std::move(fn));
}

void GLibMainLoop::runUrgent() {
  GMainContext* context = g_main_context_default();
  if (!g_main_context_acquire(context)) return;  // another thread runs the loop
  // One iteration by hand, as g_main_context_iteration does it, except that only sources of high
  // priority are dispatched. Like any nested iteration, it may be called from inside
  // a dispatch (a web view signal); sources that were ready and are not dispatched here stay
  // ready for the loop's next iteration.
  gint maxPriority = G_PRIORITY_DEFAULT;
  g_main_context_prepare(context, &maxPriority);
  // g_main_context_check() dispatches the first ready source of any priority when none of the
  // priority asked for is ready, and the web view's own messages must never run nested here (they
  // would be handled out of order). So go on only when what is ready is urgent.
  if (maxPriority > G_PRIORITY_HIGH) {
    g_main_context_release(context);
    return;
  }
  std::vector<GPollFD> fds(8);
  gint timeout = 0;
  gint count = 0;
  for (;;) {
    count = g_main_context_query(context, maxPriority, &timeout, fds.data(),
                                 static_cast<gint>(fds.size()));
    if (count <= static_cast<gint>(fds.size())) break;
    fds.resize(static_cast<size_t>(count));
  }
  if (count > 0) g_poll(fds.data(), static_cast<guint>(count), 0);
  if (g_main_context_check(context, G_PRIORITY_HIGH, fds.data(), count)) {
    g_main_context_dispatch(context);
  }
  g_main_context_release(context);
}

void GLibMainLoop::endSoon(std::function<void()> end) {
  g_idle_add_full(G_PRIORITY_DEFAULT, runOnce, new Work(std::move(end)), freeWork);
}

void GLibMainLoop::runFor(std::chrono::milliseconds duration) {
  if (duration.count() <= 0) return;
  // A timer of our own wakes the blocking iteration at the deadline even when nothing else
  // happens; the flag lives on this stack frame, which outlives the source.
  bool reached = false;
  g_timeout_add_full(G_PRIORITY_HIGH, static_cast<guint>(duration.count()), markDeadline, &reached,
                     nullptr);
  while (!reached) g_main_context_iteration(nullptr, TRUE);
}

}  // namespace kavo
