// Holds back the visibility notices of a new game window until it first had the focus.
//
// A new window is mapped, exposed and configured before the window manager hands it the focus, a
// moment later. Reporting those notices would pause the game and resume it at once on every
// start, so the game counts as visible from the start until the window has had the focus: a
// notice that finds the window active is the first one passed on, and from then on every notice
// is. A window that the window manager never focuses is not visible to the player either; once
// the grace time has passed its state is reported whatever it is.
//
// Notices are passed on only from observe() on. The shell passes every notice of its window
// through this gate, on every desktop.
//
// Thread rules: main thread only. The gate may go before its grace timer fires.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace kavo {

class MainLoop;

class FirstFocusGate {
 public:
  // How long a new window may wait for its first focus.
  static constexpr std::chrono::milliseconds kGrace{2000};

  // Where the notices that pass go.
  struct Listener {
    std::function<void()> focusLost;
    std::function<void()> visibilityChanged;
  };

  // `windowActive` tells whether the game window has the focus now (false while there is no
  // window). `loop` must outlive the gate.
  FirstFocusGate(MainLoop& loop, std::function<bool()> windowActive, Listener listener);
  FirstFocusGate(const FirstFocusGate&) = delete;
  FirstFocusGate& operator=(const FirstFocusGate&) = delete;

  // Starts passing notices on, and starts the grace time.
  void observe();
  // The window lost the focus: passed on once the window has settled.
  void focusLost();
  // The window's focus, hiding, iconifying or covering changed.
  void visibilityChanged();

  bool settled() const { return settled_; }

 private:
  MainLoop& loop_;
  std::function<bool()> windowActive_;
  Listener listener_;
  bool observing_ = false;
  // False from the start until the window first had the focus, or the grace time passed.
  bool settled_ = false;
  // Lets the grace timer do nothing once the gate is gone.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace kavo
