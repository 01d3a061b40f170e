// The menu bar, its automatic-updates check mark and the About dialog of GtkDesktop. Each item
// carries its MenuAction; choosing one either asks the shell (game commands,
// About, updates, Quit) or performs the standard command itself:
//   Quit                      -> the shell, which runs every quit (Shell::requestQuit)
//   Close Window              -> the same as the window's close button
//   Full Screen               -> the game window's full-screen toggle
//   Minimize                  -> gtk_window_iconify
//   Undo ... Select All       -> webkit_web_view_execute_editing_command on the game's view
//
// Shortcuts are the menu table's GTK accelerators, on one accelerator group attached to the
// game window. The window hands every key to the page first and runs the accelerators only for a
// key the page left unhandled (gtk_game_window.h), so a game that uses Ctrl+W as a control keeps
// it, and one that does not gets the menu's Close Window. Quit and full screen are the exceptions:
// they are recorded here as the window's menu-first shortcuts. In a text field WebKit's own
// editing keys (Ctrl+C and friends) handle the key, which then never reaches the Edit items; the
// Edit items carry out the same commands when chosen from the menu.
//
// Every menu and item has a mnemonic. Alt+letter on a menu title goes through the same
// page-first path as the shortcuts (gtk_window_activate_key answers both), so a game that uses
// Alt+G keeps it; inside an open menu the menu has the keyboard and the letter alone chooses.
#include <webkit2/webkit2.h>

#include <algorithm>

#include "gtk/gtk_desktop.h"
#include "gtk/gtk_web_view.h"
#include "util/fixed_names.h"
#include "util/system.h"

namespace kavo {

namespace {

constexpr const char* kActionKey = "kavo-menu-action";
constexpr const char* kToShellKey = "kavo-menu-to-shell";
// The program's icon in the icon theme, as the launcher entry names it.
constexpr const char* kIconName = fixed::kDesktopId;
// The About dialog's logo, in points.
constexpr int kAboutLogoSize = 128;

// In a header bar (the Wayland default for dialogs) the About dialog's title place holds its page
// switcher, which a dialog without credits or license pages hides, leaving the header empty. The
// switcher gives way to the dialog's title ("About Kavo Dash"); it is kept alive, unused, as the
// dialog still refers to it.
void titleHeaderBar(GtkWidget* about) {
  GtkWidget* bar = gtk_dialog_get_header_bar(GTK_DIALOG(about));
  if (bar == nullptr || !GTK_IS_HEADER_BAR(bar)) return;
  GtkWidget* switcher = gtk_header_bar_get_custom_title(GTK_HEADER_BAR(bar));
  if (switcher == nullptr || gtk_widget_get_visible(switcher)) return;
  g_object_set_data_full(G_OBJECT(about), "kavo-page-switcher", g_object_ref(switcher),
                         g_object_unref);
  gtk_header_bar_set_custom_title(GTK_HEADER_BAR(bar), nullptr);
  gtk_header_bar_set_title(GTK_HEADER_BAR(bar), gtk_window_get_title(GTK_WINDOW(about)));
}

void unfocusLabels(GtkWidget* widget) {
  if (GTK_IS_LABEL(widget) && gtk_label_get_selectable(GTK_LABEL(widget))) {
    gtk_widget_set_can_focus(widget, FALSE);
  }
  if (GTK_IS_CONTAINER(widget)) {
    gtk_container_forall(
        GTK_CONTAINER(widget), +[](GtkWidget* child, gpointer) { unfocusLabels(child); }, nullptr);
  }
}

MenuAction actionOf(GtkMenuItem* item) {
  return static_cast<MenuAction>(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), kActionKey)));
}

// GTK lets an accelerator through only while its widget and every ancestor are mapped; the
// menu bar is hidden in full screen, which would take F11 (and every other shortcut) away
// exactly when the game fills the screen. An item's shortcut works whenever the item is enabled.
gboolean onCanActivateAccel(GtkWidget* item, guint, gpointer) noexcept {
  return gtk_widget_is_sensitive(item);
}

}  // namespace

void GtkDesktop::buildMenu(const std::vector<MenuConfig>& menus, bool autoUpdatesOn) {
  accelGroup_ = GObjectPtr<GtkAccelGroup>::adopt(gtk_accel_group_new());
  GtkWidget* bar = gtk_menu_bar_new();
  menuBar_ = GObjectPtr<GtkWidget>::refSink(bar);
  autoUpdatesItem_ = nullptr;
  menuFirstShortcuts_.clear();
  for (const MenuConfig& menu : menus) {
    GtkWidget* top = gtk_menu_item_new_with_mnemonic(menu.title.c_str());
    GtkWidget* sub = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(sub), accelGroup_.get());
    for (const MenuItemConfig& entry : menu.items) {
      if (entry.separator) {
        gtk_menu_shell_append(GTK_MENU_SHELL(sub), gtk_separator_menu_item_new());
        continue;
      }
      GtkWidget* item;
      if (entry.action == MenuAction::kToggleAutoUpdates) {
        item = gtk_check_menu_item_new_with_mnemonic(entry.title.c_str());
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), autoUpdatesOn);
        autoUpdatesItem_ = item;
      } else {
        item = gtk_menu_item_new_with_mnemonic(entry.title.c_str());
      }
      g_object_set_data(G_OBJECT(item), kActionKey,
                        GINT_TO_POINTER(static_cast<int>(entry.action)));
      g_object_set_data(G_OBJECT(item), kToShellKey, GINT_TO_POINTER(entry.answeredByShell));
      for (const std::string& accel : entry.shortcuts) {
        guint key = 0;
        GdkModifierType mods = static_cast<GdkModifierType>(0);
        gtk_accelerator_parse(accel.c_str(), &key, &mods);
        if (key != 0) {
          gtk_widget_add_accelerator(item, "activate", accelGroup_.get(), key, mods,
                                     GTK_ACCEL_VISIBLE);
          if (entry.action == MenuAction::kQuit || entry.action == MenuAction::kToggleFullScreen) {
            menuFirstShortcuts_.push_back(GtkGameWindow::Shortcut{key, mods});
          }
        }
      }
      g_signal_connect(item, "can-activate-accel", G_CALLBACK(onCanActivateAccel), nullptr);
      g_signal_connect(item, "activate", G_CALLBACK(onMenuItem), this);
      gtk_menu_shell_append(GTK_MENU_SHELL(sub), item);
    }
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), sub);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
  }
}

void GtkDesktop::setAutoUpdatesChecked(bool on) {
  if (autoUpdatesItem_ == nullptr) return;
  // Setting the state activates a check item in GTK 3 ("activate", then "toggled"); that must
  // not count as a choice, or a change made by the program would toggle the setting back.
  g_signal_handlers_block_by_func(autoUpdatesItem_, reinterpret_cast<gpointer>(onMenuItem), this);
  gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(autoUpdatesItem_), on);
  g_signal_handlers_unblock_by_func(autoUpdatesItem_, reinterpret_cast<gpointer>(onMenuItem), this);
}

void GtkDesktop::onMenuItem(GtkMenuItem* item, gpointer data) noexcept {
  auto* self = static_cast<GtkDesktop*>(data);
  const MenuAction action = actionOf(item);
  const bool toShell = g_object_get_data(G_OBJECT(item), kToShellKey) != nullptr;
  callGuarded("menu item", [&] {
    if (toShell || action == MenuAction::kQuit) {
      if (self->shell_ != nullptr) self->shell_->performMenuAction(action);
    } else {
      self->performStandardAction(action);
    }
  });
}

void GtkDesktop::performStandardAction(MenuAction action) {
  WebKitWebView* view = webView_ != nullptr ? webView_->view() : nullptr;
  const auto edit = [view](const char* command) {
    if (view != nullptr) webkit_web_view_execute_editing_command(view, command);
  };
  switch (action) {
    case MenuAction::kCloseWindow:
      windowCloseRequested();
      break;
    case MenuAction::kToggleFullScreen:
      if (window_ != nullptr) window_->toggleFullScreen();
      break;
    case MenuAction::kIconify:
      if (window_ != nullptr) gtk_window_iconify(window_->gtkWindow());
      break;
    case MenuAction::kUndo:
      edit(WEBKIT_EDITING_COMMAND_UNDO);
      break;
    case MenuAction::kRedo:
      edit(WEBKIT_EDITING_COMMAND_REDO);
      break;
    case MenuAction::kCut:
      edit(WEBKIT_EDITING_COMMAND_CUT);
      break;
    case MenuAction::kCopy:
      edit(WEBKIT_EDITING_COMMAND_COPY);
      break;
    case MenuAction::kPaste:
      edit(WEBKIT_EDITING_COMMAND_PASTE);
      break;
    case MenuAction::kSelectAll:
      edit(WEBKIT_EDITING_COMMAND_SELECT_ALL);
      break;
    default:
      break;
  }
}

void GtkDesktop::showAbout(const std::string& appName, const std::string& version,
                           const std::string& credits) {
  if (about_ == nullptr) {
    GtkWindow* parent = window_ != nullptr ? window_->gtkWindow() : nullptr;
    // One dialog for the whole run, hidden again when closed, as gtk_show_about_dialog keeps
    // one; modal, so the game window waits behind it like behind any of the application's
    // dialogs.
    about_ =
        GTK_WIDGET(g_object_new(GTK_TYPE_ABOUT_DIALOG, "program-name", appName.c_str(), "version",
                                version.c_str(), "comments", credits.c_str(), "modal", TRUE,
                                "transient-for", parent, "destroy-with-parent", TRUE, nullptr));
    titleHeaderBar(about_);
    g_signal_connect(about_, "response", G_CALLBACK(gtk_widget_hide), nullptr);
    g_signal_connect(about_, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
    g_signal_connect(about_, "destroy", G_CALLBACK(gtk_widget_destroyed), &about_);
    g_signal_connect(about_, "notify::scale-factor", G_CALLBACK(onAboutScaleChanged), this);
    // Each showing: the focus on Close (below the texts, where there is no header bar), set once
    // the dialog is on screen, as a dialog that maps without a focus hands it to the first widget
    // that takes it.
    g_signal_connect_after(about_, "map", G_CALLBACK(+[](GtkWidget* about, gpointer) noexcept {
                             // GTK 3 answers the dialog's Close button with "cancel".
                             for (const gint response : {GTK_RESPONSE_CANCEL, GTK_RESPONSE_CLOSE,
                                                         GTK_RESPONSE_DELETE_EVENT}) {
                               GtkWidget* close =
                                   gtk_dialog_get_widget_for_response(GTK_DIALOG(about), response);
                               if (close == nullptr) continue;
                               gtk_widget_grab_focus(close);
                               break;
                             }
                           }),
                           nullptr);
    // Its texts stay selectable with the pointer but take no keyboard focus: the first of them
    // (the program's name) would otherwise get it, with a caret blinking in it.
    unfocusLabels(about_);
    watchDialog(about_);
    setAboutLogo();
  }
  gtk_window_present(GTK_WINDOW(about_));
}

void GtkDesktop::onAboutScaleChanged(GObject*, GParamSpec*, gpointer data) noexcept {
  auto* self = static_cast<GtkDesktop*>(data);
  callGuarded("About logo", [self] { self->setAboutLogo(); });
}

void GtkDesktop::setAboutLogo() {
  if (about_ == nullptr) return;
  // The logo is drawn from the icon's scalable source at the output's scale, so that it is as
  // sharp at scale 2 as at 1; a copy without the source shows the largest size the windows'
  // icon was set from, else the icon theme's entry of its name.
  const std::string svg = sys::joinPath(
      sys::resourcesDir(), std::string("icons/hicolor/scalable/apps/") + kIconName + ".svg");
  const int scale = std::max(1, gtk_widget_get_scale_factor(about_));
  auto* image =
      GTK_IMAGE(gtk_widget_get_template_child(about_, GTK_TYPE_ABOUT_DIALOG, "logo_image"));
  GdkPixbuf* drawn = gdk_pixbuf_new_from_file_at_size(svg.c_str(), kAboutLogoSize * scale,
                                                      kAboutLogoSize * scale, nullptr);
  if (drawn != nullptr && scale == 1) {
    gtk_about_dialog_set_logo(GTK_ABOUT_DIALOG(about_), drawn);
    g_object_unref(drawn);
    return;
  }
  if (drawn != nullptr && image != nullptr) {
    // A surface of the output's pixels, which the image shows at 128 points, unscaled.
    cairo_surface_t* surface = gdk_cairo_surface_create_from_pixbuf(drawn, scale, nullptr);
    gtk_image_set_from_surface(image, surface);
    cairo_surface_destroy(surface);
    g_object_unref(drawn);
    return;
  }
  if (drawn != nullptr) g_object_unref(drawn);
  GdkPixbuf* logo = nullptr;
  GList* icons = gtk_window_get_default_icon_list();
  for (GList* it = icons; it != nullptr; it = it->next) {
    auto* icon = static_cast<GdkPixbuf*>(it->data);
    if (logo == nullptr || gdk_pixbuf_get_width(icon) > gdk_pixbuf_get_width(logo)) logo = icon;
  }
  if (logo != nullptr) {
    gtk_about_dialog_set_logo(GTK_ABOUT_DIALOG(about_), logo);
  } else {
    gtk_about_dialog_set_logo_icon_name(GTK_ABOUT_DIALOG(about_), kIconName);
  }
  g_list_free(icons);
}

}  // namespace kavo
