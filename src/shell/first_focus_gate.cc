/*
 * Forwards window notices once observing has begun and the gate has settled, through focus or the
 * grace timer.
 */
#include "shell/first_focus_gate.h"

#include <utility>

#include "desktop/main_loop.h"

namespace kavo {

FirstFocusGate::FirstFocusGate(MainLoop& loop, std::function<bool()> windowActive)
    : loop_(loop), windowActive_(std::move(windowActive)) {}

void FirstFocusGate::observe() {
  if (observing_) return;
  observing_ = true;
  std::weak_ptr<int> alive = alive_;
  loop_.after(kGrace, [this, alive] {
    // Expiry is tested first, since `this` may be gone by then. A gate already settled by focus
    // needs no extra notice.
    if (alive.expired() || settled_) return;
    settled_ = true;
    visibilityChanged();
  });
}

void FirstFocusGate::focusLost() {
  if (observing_ && settled_ && shell_ != nullptr) shell_->focusLost();
}

void FirstFocusGate::visibilityChanged() {
  if (!observing_ || shell_ == nullptr) return;
  if (!settled_) {
    if (!windowActive_ || !windowActive_()) return;
    settled_ = true;
  }
  shell_->visibilityChanged();
}

}  // namespace kavo
