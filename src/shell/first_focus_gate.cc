/*
 * Two one-way flags drive the gate: observe() opens it, then the first notice with an active
 * window, or the timer, settles it.
 */
#include "shell/first_focus_gate.h"

#include <utility>

#include "desktop/main_loop.h"

namespace kavo {

FirstFocusGate::FirstFocusGate(MainLoop& loop, std::function<bool()> windowActive,
                               Listener listener)
    : loop_(loop), windowActive_(std::move(windowActive)), listener_(std::move(listener)) {}

void FirstFocusGate::observe() {
  if (observing_) return;
  observing_ = true;
  std::weak_ptr<int> alive = alive_;
  loop_.after(kGrace, [this, alive] {
    // The alive check comes first, because settled_ is gone once the gate is destroyed.
    if (alive.expired() || settled_) return;
    settled_ = true;
    // Makes up for the notices dropped while unsettled.
    visibilityChanged();
  });
}

void FirstFocusGate::focusLost() {
  if (observing_ && settled_ && listener_.focusLost) listener_.focusLost();
}

void FirstFocusGate::visibilityChanged() {
  if (!observing_) return;
  if (!settled_) {
    if (!windowActive_ || !windowActive_()) return;
    settled_ = true;
  }
  if (listener_.visibilityChanged) listener_.visibilityChanged();
}

}  // namespace kavo
