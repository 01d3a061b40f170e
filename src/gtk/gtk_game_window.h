// The game window on GTK 3: one top-level GtkWindow holding an optional menu bar above the web
// view (the bar is hidden while the window is full screen, so the game has the whole
// screen, and "Press F11 to leave full screen" shows over the game for a few seconds as it goes
// full screen). It reports the four visibility readings, toggles full screen, hands the keyboard
// focus to the view, and tells its owner when the player asks to close it and when focus, iconified
// or withdrawn state, X11 visibility or mapping change.
//
// The window opens at its remembered frame when there is a usable one (window_frame.h), else at the
// computed size, centred. It reports every move, resize and state change to its owner, which
// writes the frame down.
//
// The readings come from what GTK reports: active is the window's focus (gtk_window_is_active);
// hidden is a withdrawn or not shown window; iconified is GDK's iconified state; onScreen is
// false only while X11 reports the window fully obscured. A reading the desktop does not give
// (Wayland has no obscured notice and no iconified state) keeps its visible value.
//
// Keys go to the page first, as in a browser: a key press is handed to the focused web view, and
// only a key the page left unhandled (WebKit sends it back to the window once the page has run its
// keydown handlers without preventDefault()) reaches the menu's shortcuts. Games use Ctrl
// combinations as controls, which on this desktop are also the menu's shortcuts. The shortcuts
// set with setMenuFirstShortcuts() are the exception and act before the page sees the key.
//
// Thread rules: main thread only. The window is never destroyed by this program: closing it
// asks the owner, which quits the application.
#pragma once

#include <gtk/gtk.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "desktop/desktop.h"
#include "gtk/gobject_ptr.h"
#include "gtk/window_frame.h"

namespace kavo {

class GtkGameWindow final : public GameWindowHost {
 public:
  // What the window reports to the one object that owns the application (GtkDesktop).
  class Events {
   public:
    virtual ~Events() = default;
    // The close button (or the window manager) asks to close the window.
    virtual void windowCloseRequested() = 0;
    // The window lost the focus; windowVisibilityChanged follows.
    virtual void windowFocusLost() = 0;
    virtual void windowVisibilityChanged() = 0;
    // The window moved, was resized or changed state.
    virtual void windowFrameChanged() = 0;
  };

  // Builds the window around `view` (and `menuBar` above it when not null) without showing it.
  GtkGameWindow(const GameWindowConfig& setup, GtkWidget* view, GtkWidget* menuBar,
                GtkAccelGroup* accelGroup, Events& events);
  ~GtkGameWindow() override;
  GtkGameWindow(const GtkGameWindow&) = delete;
  GtkGameWindow& operator=(const GtkGameWindow&) = delete;

  // Shows the window with the view focused: at `remembered` as far as openingFrame() allows,
  // else at the computed size, centred.
  void show(const std::optional<WindowFrame>& remembered);
  // Brings the window to the front and gives it the focus.
  void present();
  GtkWindow* gtkWindow() const { return window_.get(); }
  // The frame to remember: the window's position and size while it is shown in its ordinary
  // state, nothing while it is hidden, minimised, maximised, tiled or full screen.
  std::optional<WindowFrame> ordinaryFrame() const;

  // A key with its modifiers, as GTK's accelerators name them.
  struct Shortcut {
    guint key = 0;
    GdkModifierType modifiers = static_cast<GdkModifierType>(0);
  };
  // The menu shortcuts that act before the page sees the key (Quit, so that a player can always
  // leave a game that takes every key; full screen, which a browser never lets a page keep).
  void setMenuFirstShortcuts(std::vector<Shortcut> shortcuts) { menuFirst_ = std::move(shortcuts); }

  // Shows `text` in the window's message bar of kind `which` (a GNOME info bar between the menu
  // bar and the game), or changes its text; hideMessage takes it away. The player may close it.
  void showMessage(WindowMessage which, const std::string& text);
  void hideMessage(WindowMessage which);

  // GameWindowHost
  VisibilityReadings readings() const override;
  void toggleFullScreen() override;
  void focusWebView() override;

 private:
  static gboolean onDelete(GtkWidget* widget, GdkEvent* event, gpointer self) noexcept;
  static void onActiveChanged(GObject* object, GParamSpec* property, gpointer self) noexcept;
  static gboolean onWindowState(GtkWidget* widget, GdkEventWindowState* event,
                                gpointer self) noexcept;
  static gboolean onVisibilityNotify(GtkWidget* widget, GdkEventVisibility* event,
                                     gpointer self) noexcept;
  static gboolean onMapChanged(GtkWidget* widget, GdkEvent* event, gpointer self) noexcept;
  static gboolean onKeyPress(GtkWidget* widget, GdkEventKey* event, gpointer self) noexcept;
  static gboolean onConfigure(GtkWidget* widget, GdkEventConfigure* event, gpointer self) noexcept;
  // Shows "Press F11 to leave full screen" for a few seconds, or hides it at once.
  void showFullScreenHint(bool show);

  const std::string desktopId_;  // the window's Wayland app id and X11 class
  GObjectPtr<GtkWindow> window_;
  GtkWidget* view_;                  // owned by the window's widget tree
  GtkWidget* menuBar_;               // the same, or null
  GtkWidget* hint_;                  // the full-screen hint over the view, in the same tree
  GtkWidget* messageBox_ = nullptr;  // holds the message bars, above the view
  // One bar per WindowMessage, made when first shown (owned by the widget tree), with its label.
  std::array<GtkWidget*, 2> messageBars_{};
  std::array<GtkWidget*, 2> messageLabels_{};
  Events& events_;
  std::vector<Shortcut> menuFirst_;
  // Window sizes (menu bar included) of the computed first frame and of the smallest window.
  int computedWidth_ = 0;
  int computedHeight_ = 0;
  int minimumWidth_ = 0;
  int minimumHeight_ = 0;
  GdkWindowState state_ = static_cast<GdkWindowState>(0);
  bool fullyObscured_ = false;
  bool wasActive_ = false;
  guint hintTimer_ = 0;  // hides the full-screen hint, while it is shown
};

}  // namespace kavo
