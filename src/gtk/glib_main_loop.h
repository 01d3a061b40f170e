// The core's MainLoop on the GLib main context, which GTK and WebKitGTK also run on. Posted work
// and timers run on the main thread at default priority, in the order GLib dispatches them, and
// urgent timers at high priority, ahead of input and of the web view's messages; each
// callable is owned by its GLib source and freed by the source's destroy notify, so nothing leaks
// when a source is removed without having run.
//
// Thread rules: main thread only. A callable that throws is caught at the boundary (the error is
// logged), because no C++ exception may unwind through GLib.
#pragma once

#include <exception>

#include "desktop/main_loop.h"

namespace kavo {

class GLibMainLoop final : public MainLoop {
 public:
  void post(std::function<void()> fn) override;
  void after(std::chrono::milliseconds delay, std::function<void()> fn) override;
  void urgentAfter(std::chrono::milliseconds delay, std::function<void()> fn) override;
  // Dispatches the high-priority sources that are ready (urgent timers, the quit signals) in a
  // nested iteration that leaves every other source for later.
  void runUrgent() override;
  // Turns the default main context until `duration` has passed. Work that arrives meanwhile
  // (script messages, timers, redraws) is handled as usual; the deadline itself is urgent.
  void runFor(std::chrono::milliseconds duration) override;

  // Runs `end`, which ends the loop that turns the default main context (gtk_main_quit), from a
  // dispatch at default priority on a later turn, never from the dispatch that asks: the way out
  // of every quit, whether it was decided by an urgent source (a quit signal, the quit's wait,
  // runUrgent()) or not. GLib skips the check step of every lower-priority source in a turn in
  // which a high-priority one is ready, and GDK's Wayland event source finishes in its check step
  // the read it prepared in its prepare step; a loop that ends from a high-priority dispatch
  // leaves that read prepared, and gtk_main()'s last gdk_flush() then waits for it forever. A
  // dispatch at default priority comes from a turn in which every source of that priority,
  // GDK's among them, was checked.
  void endSoon(std::function<void()> end);
};

// Runs `fn` and reports, instead of propagating, anything it throws. Every GLib, GTK and WebKit
// callback of the platform layer calls into the core through this, so that an exception never
// crosses into C code. `where` names the callback in the error line.
template <typename Fn>
void callGuarded(const char* where, Fn&& fn) noexcept;

namespace detail {
void reportCallbackFailure(const char* where, const char* what) noexcept;
}  // namespace detail

template <typename Fn>
void callGuarded(const char* where, Fn&& fn) noexcept {
  try {
    fn();
  } catch (const std::exception& e) {
    detail::reportCallbackFailure(where, e.what());
  } catch (...) {
    detail::reportCallbackFailure(where, "unknown exception");
  }
}

}  // namespace kavo
