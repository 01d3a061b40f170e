#include "gtk/gtk_game_window.h"

#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "gtk/glib_main_loop.h"

namespace kavo {

namespace {

int pixels(double points) { return static_cast<int>(std::lround(points)); }

// The window's own background, seen around and under the view before the page paints.
void paintBackground(GtkWidget* window, unsigned rgb) {
  char css[64];
  std::snprintf(css, sizeof css, "window { background-color: #%06X; }", rgb & 0xFFFFFFu);
  GObjectPtr<GtkCssProvider> provider = GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
  gtk_css_provider_load_from_data(provider.get(), css, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window),
                                 GTK_STYLE_PROVIDER(provider.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// The navy window shows through a theme's transparent menu bar (Adwaita's has no background of
// its own), where the theme's dark label colour is unreadable. The bar gets the theme's own
// background colour back, the one its labels are designed to stand on.
void paintMenuBar(GtkWidget* menuBar) {
  static constexpr char kCss[] = "menubar { background-color: @theme_bg_color; }";
  GObjectPtr<GtkCssProvider> provider = GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
  gtk_css_provider_load_from_data(provider.get(), kCss, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(menuBar),
                                 GTK_STYLE_PROVIDER(provider.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

bool matches(const GtkGameWindow::Shortcut& shortcut, const GdkEventKey* event) {
  const auto mods =
      static_cast<GdkModifierType>(event->state & gtk_accelerator_get_default_mod_mask());
  return gdk_keyval_to_lower(event->keyval) == gdk_keyval_to_lower(shortcut.key) &&
         mods == shortcut.modifiers;
}

// How long the full-screen hint stays, as browsers show theirs.
constexpr guint kHintSeconds = 3;

// "Press F11 to leave full screen" on a dark rounded plate at the top of the game, shown for a
// moment as the window goes full screen: the menu bar is hidden then, and the player needs to
// see the way back. It takes no input, so the game keeps every click.
GtkWidget* makeFullScreenHint() {
  GtkWidget* hint = gtk_label_new("Press F11 to leave full screen");
  static constexpr char kCss[] =
      "label { background-color: rgba(32, 32, 32, 0.9); color: #ffffff; padding: 12px 22px;"
      " border-radius: 8px; font-size: 15px; }";
  GObjectPtr<GtkCssProvider> provider = GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
  gtk_css_provider_load_from_data(provider.get(), kCss, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(hint),
                                 GTK_STYLE_PROVIDER(provider.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  gtk_widget_set_halign(hint, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(hint, GTK_ALIGN_START);
  gtk_widget_set_margin_top(hint, 40);
  gtk_widget_set_no_show_all(hint, TRUE);  // shown only by showFullScreenHint
  return hint;
}

}  // namespace

GtkGameWindow::GtkGameWindow(const GameWindowConfig& setup, GtkWidget* view, GtkWidget* menuBar,
                             GtkAccelGroup* accelGroup, Events& events)
    : desktopId_(setup.desktopId), view_(view), menuBar_(menuBar), events_(events) {
  // GTK keeps a reference to every top-level window; ours is a second one, so the object stays
  // valid for as long as this host exists.
  window_ = GObjectPtr<GtkWindow>::ref(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL)));
  GtkWindow* window = window_.get();
  GtkWidget* widget = GTK_WIDGET(window);
  gtk_window_set_title(window, setup.title.c_str());
  // Both parts of the X11 class are the desktop's id for the program, the launcher entry's
  // StartupWMClass, whatever the program is called.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_window_set_wmclass(window, desktopId_.c_str(), desktopId_.c_str());
  G_GNUC_END_IGNORE_DEPRECATIONS
  // On Wayland the app id: GDK gives a new toplevel the program name (or the application id of
  // a GtkApplication's window), and this window belongs to no GtkApplication. Set on every map,
  // as each map makes a new toplevel, before its first frame.
  g_signal_connect_after(widget, "map", G_CALLBACK(+[](GtkWidget* mapped, gpointer data) noexcept {
                           (void)mapped;
                           (void)data;
#ifdef GDK_WINDOWING_WAYLAND
                           GdkWindow* surface = gtk_widget_get_window(mapped);
                           if (surface != nullptr && GDK_IS_WAYLAND_WINDOW(surface)) {
                             gdk_wayland_window_set_application_id(
                                 surface, static_cast<GtkGameWindow*>(data)->desktopId_.c_str());
                           }
#endif
                         }),
                         this);
  paintBackground(widget, setup.backgroundRgb);
  if (accelGroup != nullptr) gtk_window_add_accel_group(window, accelGroup);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  int menuHeight = 0;
  if (menuBar != nullptr) {
    paintMenuBar(menuBar);
    gtk_box_pack_start(GTK_BOX(box), menuBar, FALSE, FALSE, 0);
    // A hidden widget measures 0, so the bar is shown before it is measured.
    gtk_widget_show_all(menuBar);
    gtk_widget_get_preferred_height(menuBar, nullptr, &menuHeight);
  }
  // The minimum applies to the view, so the menu bar comes on top of it: the game's smallest
  // area is the same with the bar as without it.
  gtk_widget_set_size_request(view, pixels(setup.minimumContentSize.width),
                              pixels(setup.minimumContentSize.height));
  // The view sits in an overlay, which shows the full-screen hint over the game; the message
  // bars sit above it.
  messageBox_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(box), messageBox_, FALSE, FALSE, 0);
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), view);
  hint_ = makeFullScreenHint();
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), hint_);
  gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay), hint_, TRUE);
  gtk_box_pack_start(GTK_BOX(box), overlay, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  computedWidth_ = pixels(setup.contentSize.width);
  computedHeight_ = pixels(setup.contentSize.height) + menuHeight;
  minimumWidth_ = pixels(setup.minimumContentSize.width);
  minimumHeight_ = pixels(setup.minimumContentSize.height) + menuHeight;

  gtk_widget_add_events(widget, GDK_VISIBILITY_NOTIFY_MASK | GDK_STRUCTURE_MASK);
  g_signal_connect(widget, "delete-event", G_CALLBACK(onDelete), this);
  g_signal_connect(widget, "notify::is-active", G_CALLBACK(onActiveChanged), this);
  g_signal_connect(widget, "window-state-event", G_CALLBACK(onWindowState), this);
  g_signal_connect(widget, "visibility-notify-event", G_CALLBACK(onVisibilityNotify), this);
  g_signal_connect(widget, "map-event", G_CALLBACK(onMapChanged), this);
  g_signal_connect(widget, "unmap-event", G_CALLBACK(onMapChanged), this);
  g_signal_connect(widget, "configure-event", G_CALLBACK(onConfigure), this);
  g_signal_connect(widget, "key-press-event", G_CALLBACK(onKeyPress), this);
}

GtkGameWindow::~GtkGameWindow() {
  if (hintTimer_ != 0) g_source_remove(hintTimer_);
  // The window outlives this host only if GTK still holds it; it must not call back into us.
  g_signal_handlers_disconnect_by_data(window_.get(), this);
}

void GtkGameWindow::show(const std::optional<WindowFrame>& remembered) {
  GtkWindow* window = window_.get();
  std::vector<ScreenArea> monitors;
  if (GdkDisplay* display = gdk_display_get_default()) {
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
      GdkRectangle area;
      gdk_monitor_get_workarea(gdk_display_get_monitor(display, i), &area);
      monitors.push_back(ScreenArea{area.x, area.y, area.width, area.height});
    }
  }
  const std::optional<OpeningFrame> opening =
      openingFrame(remembered, monitors, minimumWidth_, minimumHeight_);
  if (opening) {
    gtk_window_set_default_size(window, opening->width, opening->height);
  } else {
    gtk_window_set_default_size(window, computedWidth_, computedHeight_);
  }
  if (opening && opening->position) {
    // Before the first show this sets the position the window manager is asked to honour
    // (a user-given position), for the top-left corner of its frame.
    gtk_window_move(window, opening->position->x, opening->position->y);
  } else {
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  }
  gtk_widget_show_all(GTK_WIDGET(window));
  focusWebView();
}

std::optional<WindowFrame> GtkGameWindow::ordinaryFrame() const {
  GtkWindow* window = window_.get();
  if (!gtk_widget_get_mapped(GTK_WIDGET(window))) return std::nullopt;
  constexpr auto kArranged = GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_WITHDRAWN |
                             GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN |
                             GDK_WINDOW_STATE_TILED;
  if (state_ & kArranged) return std::nullopt;
  WindowFrame frame;
  gtk_window_get_position(window, &frame.x, &frame.y);
  gtk_window_get_size(window, &frame.width, &frame.height);
  return frame;
}

void GtkGameWindow::present() { gtk_window_present(window_.get()); }

VisibilityReadings GtkGameWindow::readings() const {
  GtkWidget* widget = GTK_WIDGET(window_.get());
  VisibilityReadings r;
  r.active = gtk_window_is_active(window_.get()) != FALSE;
  r.hidden = !gtk_widget_get_visible(widget) || (state_ & GDK_WINDOW_STATE_WITHDRAWN) != 0;
  r.iconified = (state_ & GDK_WINDOW_STATE_ICONIFIED) != 0;
  r.onScreen = !fullyObscured_;
  return r;
}

void GtkGameWindow::toggleFullScreen() {
  if (state_ & GDK_WINDOW_STATE_FULLSCREEN) {
    gtk_window_unfullscreen(window_.get());
  } else {
    gtk_window_fullscreen(window_.get());
  }
}

void GtkGameWindow::focusWebView() { gtk_widget_grab_focus(view_); }

void GtkGameWindow::showMessage(WindowMessage which, const std::string& text) {
  const auto slot = static_cast<size_t>(which);
  if (slot >= messageBars_.size()) return;
  if (messageBars_[slot] == nullptr) {
    GtkWidget* bar = gtk_info_bar_new();
    gtk_info_bar_set_message_type(GTK_INFO_BAR(bar), which == WindowMessage::kGameStopped
                                                         ? GTK_MESSAGE_ERROR
                                                         : GTK_MESSAGE_WARNING);
    gtk_info_bar_set_show_close_button(GTK_INFO_BAR(bar), TRUE);
    GtkWidget* label = gtk_label_new(nullptr);
    // A long reason (a save folder's path) wraps within the window instead of widening it.
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    gtk_label_set_selectable(GTK_LABEL(label), FALSE);
    gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(bar))), label);
    // The close button hides the bar; the next message of its kind shows it again.
    g_signal_connect(bar, "response", G_CALLBACK(+[](GtkInfoBar* closed, gint, gpointer) noexcept {
                       gtk_widget_hide(GTK_WIDGET(closed));
                     }),
                     nullptr);
    gtk_box_pack_start(GTK_BOX(messageBox_), bar, FALSE, FALSE, 0);
    messageBars_[slot] = bar;
    messageLabels_[slot] = label;
  }
  gtk_label_set_text(GTK_LABEL(messageLabels_[slot]), text.c_str());
  gtk_widget_show_all(messageBars_[slot]);
}

void GtkGameWindow::hideMessage(WindowMessage which) {
  const auto slot = static_cast<size_t>(which);
  if (slot < messageBars_.size() && messageBars_[slot] != nullptr) {
    gtk_widget_hide(messageBars_[slot]);
  }
}

gboolean GtkGameWindow::onDelete(GtkWidget*, GdkEvent*, gpointer self) noexcept {
  // The window stays: the quit path decides what happens, and ends the program if it quits.
  callGuarded("window close",
              [self] { static_cast<GtkGameWindow*>(self)->events_.windowCloseRequested(); });
  return TRUE;
}

void GtkGameWindow::onActiveChanged(GObject*, GParamSpec*, gpointer data) noexcept {
  auto* self = static_cast<GtkGameWindow*>(data);
  callGuarded("focus change", [self] {
    const bool active = gtk_window_is_active(self->window_.get()) != FALSE;
    const bool lost = self->wasActive_ && !active;
    self->wasActive_ = active;
    if (lost) self->events_.windowFocusLost();
    self->events_.windowVisibilityChanged();
  });
}

gboolean GtkGameWindow::onWindowState(GtkWidget*, GdkEventWindowState* event,
                                      gpointer data) noexcept {
  auto* self = static_cast<GtkGameWindow*>(data);
  self->state_ = event->new_window_state;
  if (event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN) {
    const bool fullScreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    if (self->menuBar_ != nullptr) gtk_widget_set_visible(self->menuBar_, !fullScreen);
    self->showFullScreenHint(fullScreen);
  }
  constexpr auto kWatched = GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_WITHDRAWN;
  callGuarded("window state", [self, event] {
    if (event->changed_mask & kWatched) self->events_.windowVisibilityChanged();
    // Leaving full screen or a maximised state may bring no configure notice of its own when
    // the ordinary frame comes back unchanged; the frame is looked at again either way.
    self->events_.windowFrameChanged();
  });
  return FALSE;
}

void GtkGameWindow::showFullScreenHint(bool show) {
  if (hintTimer_ != 0) g_source_remove(hintTimer_);
  hintTimer_ = 0;
  gtk_widget_set_visible(hint_, show);
  if (!show) return;
  guint seconds = kHintSeconds;
#if KAVO_TEST_HOOKS
  // Test hook: a hint that stays long enough to be seen on a machine of any speed.
  if (const char* stay = g_getenv("KAVO_TEST_HINT_SECONDS")) {
    seconds = static_cast<guint>(std::strtoul(stay, nullptr, 10));
  }
#endif
  hintTimer_ = g_timeout_add_seconds(
      seconds,
      +[](gpointer data) noexcept -> gboolean {
        auto* self = static_cast<GtkGameWindow*>(data);
        self->hintTimer_ = 0;
        gtk_widget_hide(self->hint_);
        return G_SOURCE_REMOVE;
      },
      this);
}

gboolean GtkGameWindow::onVisibilityNotify(GtkWidget*, GdkEventVisibility* event,
                                           gpointer data) noexcept {
  auto* self = static_cast<GtkGameWindow*>(data);
  self->fullyObscured_ = event->state == GDK_VISIBILITY_FULLY_OBSCURED;
  callGuarded("window visibility", [self] { self->events_.windowVisibilityChanged(); });
  return FALSE;
}

gboolean GtkGameWindow::onKeyPress(GtkWidget* widget, GdkEventKey* event, gpointer data) noexcept {
  auto* self = static_cast<GtkGameWindow*>(data);
  for (const Shortcut& shortcut : self->menuFirst_) {
    // GTK's own order: the window's accelerators first, then the focused widget.
    if (matches(shortcut, event)) return FALSE;
  }
  GtkWindow* window = GTK_WINDOW(widget);
  // The web view takes every key it is given and answers later: a key the page did not handle
  // comes back through here, and this time the view lets it through (returns FALSE).
  if (gtk_window_propagate_key_event(window, event)) return TRUE;
  gtk_window_activate_key(window, event);
  // Never GTK's default handling after that: it would hand the key that came back to the view
  // once more, which would send it to the page again, and so on without end.
  return TRUE;
}

gboolean GtkGameWindow::onConfigure(GtkWidget*, GdkEventConfigure*, gpointer data) noexcept {
  auto* self = static_cast<GtkGameWindow*>(data);
  callGuarded("window configure", [self] { self->events_.windowFrameChanged(); });
  return FALSE;  // GTK goes on to lay the window out at its new size
}

gboolean GtkGameWindow::onMapChanged(GtkWidget*, GdkEvent* event, gpointer data) noexcept {
  auto* self = static_cast<GtkGameWindow*>(data);
  // X11 says nothing about the covering of an unmapped window and reports it afresh at the next
  // map, so an old "fully obscured" must not outlive the unmap.
  if (event->type == GDK_UNMAP) self->fullyObscured_ = false;
  callGuarded("window mapping", [self] { self->events_.windowVisibilityChanged(); });
  return FALSE;
}

}  // namespace kavo
