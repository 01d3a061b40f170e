/*
 * Shows the updater's alerts and its single progress panel as GTK dialogs and passes the user's
 * answers back through callbacks. Each alert has a heap record in open_, whose address is the data
 * of its "response" signal; user answers and closeAll both end in answer, which removes the record
 * before calling back. The progress panel is kept in panel_, bar_, pulse_ and cancel_, which are
 * set together when it opens and cleared together in closeProgress. Throughout, handlers are
 * disconnected before a dialog is destroyed, and callbacks run only after it is gone.
 */
#include "gtk/gtk_update_dialogs.h"

#include <algorithm>
#include <string>
#include <utility>

#include "gtk/glib_main_loop.h"
#include "util/log.h"
#if KAVO_TEST_HOOKS
#include <gdk/gdkx.h>

#include "bridge/js_string.h"
#endif

namespace kavo {

// One alert waiting for its answer. The "response" signal carries a raw pointer to this record, so
// it has to stay at one heap address until that handler is disconnected; buttons is at least 1,
// which answer relies on.
struct GtkUpdateDialogs::Open {
  GtkUpdateDialogs* owner;
  GtkWidget* dialog;
  size_t buttons;
  std::function<void(size_t)> answered;
};

namespace {

// The widest an alert's text runs before it wraps, in average characters.
constexpr int kAlertWidthChars = 60;

#if KAVO_TEST_HOOKS
// g_object_get hands back a newly allocated copy of a string property, which has to be freed here;
// a null property reads as an empty string.
std::string propertyText(GObject* object, const char* name) {
  gchar* value = nullptr;
  g_object_get(object, name, &value, nullptr);
  std::string text = value != nullptr ? value : "";
  g_free(value);
  return text;
}

// What the player sees, read back from the dialog's own widgets.
void logShownAlert(GtkWidget* dialog, gpointer) noexcept {
  callGuarded("alert hook", [dialog] {
    GtkMessageType type = GTK_MESSAGE_OTHER;
    g_object_get(dialog, "message-type", &type, nullptr);
    std::string line = "test hook: alert {\"modal\":";
    line += gtk_window_get_modal(GTK_WINDOW(dialog)) ? "true" : "false";
    line += ",\"transient\":";
    line += gtk_window_get_transient_for(GTK_WINDOW(dialog)) != nullptr ? "true" : "false";
    line += ",\"style\":";
    line += type == GTK_MESSAGE_WARNING ? "\"warning\""
            : type == GTK_MESSAGE_INFO  ? "\"informational\""
                                        : "\"other\"";
    line += ",\"message\":" + jsString(propertyText(G_OBJECT(dialog), "text"));
    line += ",\"informative\":" + jsString(propertyText(G_OBJECT(dialog), "secondary-text"));
    line += ",\"buttons\":[";
    // showAlert always adds a button with response 0, so its parent is used to reach the box that
    // holds all the buttons.
    GtkWidget* first = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), 0);
    GtkWidget* box = first != nullptr ? gtk_widget_get_parent(first) : nullptr;
    if (box != nullptr) {
      GList* children = gtk_container_get_children(GTK_CONTAINER(box));
      bool any = false;
      for (GList* it = children; it != nullptr; it = it->next) {
        if (!GTK_IS_BUTTON(it->data) || !gtk_widget_get_visible(GTK_WIDGET(it->data))) continue;
        const char* label = gtk_button_get_label(GTK_BUTTON(it->data));
        if (any) line += ",";
        line += jsString(label != nullptr ? label : "");
        any = true;
      }
      // Frees the list cells only; the buttons still belong to the box.
      g_list_free(children);
    }
    line += "],\"focus\":";
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(dialog));
    const char* focused = focus != nullptr && GTK_IS_BUTTON(focus)
                              ? gtk_button_get_label(GTK_BUTTON(focus))
                              : nullptr;
    line += focused != nullptr ? jsString(focused) : "null";
    GdkWindow* window = gtk_widget_get_window(dialog);
    const unsigned long xid =
        window != nullptr && GDK_IS_X11_WINDOW(window) ? gdk_x11_window_get_xid(window) : 0;
    // The scale GTK draws the dialog at (2 on a doubled output or with GDK_SCALE=2).
    line += ",\"scale\":" + std::to_string(gtk_widget_get_scale_factor(dialog));
    line += ",\"window\":" + std::to_string(xid);
    // Its size and the size of the screen it is on, to tell whether all of it can be seen.
    line += ",\"size\":[" + std::to_string(gtk_widget_get_allocated_width(dialog)) + "," +
            std::to_string(gtk_widget_get_allocated_height(dialog)) + "]";
    // Stays 0 by 0 in the logged line when the dialog has no window yet.
    GdkRectangle screen{};
    if (window != nullptr) {
      gdk_monitor_get_geometry(
          gdk_display_get_monitor_at_window(gtk_widget_get_display(dialog), window), &screen);
    }
    line +=
        ",\"screen\":[" + std::to_string(screen.width) + "," + std::to_string(screen.height) + "]}";
    logLine(line, true);
  });
}
#endif

}  // namespace

// Either function may be empty, and both are tested before use. The parent is asked for again at
// each dialog, so a game window that appears or changes later is picked up.
GtkUpdateDialogs::GtkUpdateDialogs(std::function<GtkWindow*()> parent,
                                   std::function<void(GtkWidget*)> created)
    : parent_(std::move(parent)), created_(std::move(created)) {}

// Alerts still open are destroyed without their callbacks being called; closeAll has to run first
// if they need an answer. Disconnecting comes first, so that no handler can reach a record or this
// object while it is being torn down.
GtkUpdateDialogs::~GtkUpdateDialogs() {
  closeProgress();
  for (const auto& open : open_) {
    g_signal_handlers_disconnect_by_data(open->dialog, open.get());
    gtk_widget_destroy(open->dialog);
  }
}

void GtkUpdateDialogs::showAlert(const Alert& alert, std::function<void(size_t)> answered) {
  GtkWindow* parent = parent_ ? parent_() : nullptr;
  // Every style other than informational gets the warning icon.
  const GtkMessageType type =
      alert.style == AlertStyle::kInformational ? GTK_MESSAGE_INFO : GTK_MESSAGE_WARNING;
  // The message goes in as an argument to "%s", so a percent sign in it is shown as text and not
  // read as a format.
  GtkWidget* dialog = gtk_message_dialog_new(
      parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
      GTK_BUTTONS_NONE, "%s", alert.message.c_str());
  if (!alert.informative.empty()) {
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                             alert.informative.c_str());
  }
  // Long texts (a path, a tool's message) wrap within a readable width, even inside a word, so
  // that the alert never grows wider than the screen.
  GList* labels = gtk_container_get_children(
      GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))));
  for (GList* it = labels; it != nullptr; it = it->next) {
    if (!GTK_IS_LABEL(it->data)) continue;
    gtk_label_set_line_wrap(GTK_LABEL(it->data), TRUE);
    gtk_label_set_line_wrap_mode(GTK_LABEL(it->data), PANGO_WRAP_WORD_CHAR);
    gtk_label_set_max_width_chars(GTK_LABEL(it->data), kAlertWidthChars);
  }
  g_list_free(labels);
  gtk_window_set_title(GTK_WINDOW(dialog), g_get_application_name());
  // An alert without buttons could not be answered; it gets the one every alert has.
  std::vector<std::string> buttons = alert.buttons;
  if (buttons.empty()) buttons.push_back("OK");
  // This desktop's order: the default (first) button at the right end, the others to its left
  // in order, the last leftmost. The action area lays its buttons out in the order they are
  // added, so they go in from the last to the first; each keeps its own number as its response.
  for (size_t i = buttons.size(); i-- > 0;) {
    // With three buttons, i takes the values 2, 1, 0. The test comes before the decrement, so the
    // unsigned index ends the loop at zero instead of wrapping inside it.
    gtk_dialog_add_button(GTK_DIALOG(dialog), buttons[i].c_str(), static_cast<gint>(i));
  }
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
  // The default response and the keyboard focus are separate in GTK: a focused button takes Enter
  // itself. Focusing button 0 as well keeps both on the same button.
  if (GtkWidget* first = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), 0)) {
    gtk_widget_grab_focus(first);
  }

  // The size is taken from the local list, after "OK" was put into an empty one, so it is never
  // zero.
  auto open = std::make_unique<Open>(Open{this, dialog, buttons.size(), std::move(answered)});
  g_signal_connect(dialog, "response", G_CALLBACK(onResponse), open.get());
#if KAVO_TEST_HOOKS
  g_signal_connect(dialog, "map", G_CALLBACK(logShownAlert), nullptr);
#endif
  // Stored before the dialog is handed out or shown, because answer ignores a record it can't find
  // in open_. Moving the unique_ptr leaves the record's address as the signal has it.
  open_.push_back(std::move(open));
  if (created_) created_(dialog);
  gtk_window_present(GTK_WINDOW(dialog));
}

void GtkUpdateDialogs::onResponse(GtkDialog*, gint response, gpointer data) noexcept {
  auto* open = static_cast<Open*>(data);
  open->owner->answer(open, response);
}

// Takes the record out of open_ first, then destroys the dialog, then calls back. The callback
// therefore sees an updated list and may open another alert, which could reallocate the vector and
// make the iterator invalid.
void GtkUpdateDialogs::answer(Open* open, gint response) {
  const auto it =
      std::find_if(open_.begin(), open_.end(), [open](const auto& o) { return o.get() == open; });
  // A record that has left the list has had its answer, so the callback runs at most once.
  if (it == open_.end()) return;
  std::unique_ptr<Open> done = std::move(*it);
  open_.erase(it);
  // A button's own number; anything else (Escape, the close button, a quit) is the last button.
  const size_t button = response >= 0 && static_cast<size_t>(response) < done->buttons
                            ? static_cast<size_t>(response)
                            : done->buttons - 1;
  g_signal_handlers_disconnect_by_data(done->dialog, done.get());
  gtk_widget_destroy(done->dialog);
#if KAVO_TEST_HOOKS
  logLine("test hook: alert answered " + std::to_string(button), true);
#endif
  callGuarded("alert answer", [&] { done->answered(button); });
}

// Works from the newest alert to the oldest. The list is read again on each turn, so an alert
// opened by one of the callbacks is answered too.
void GtkUpdateDialogs::closeAll() {
  while (!open_.empty()) answer(open_.back().get(), GTK_RESPONSE_DELETE_EVENT);
}

// ---- Progress panel --------------------------------------------------------------------------

void GtkUpdateDialogs::showProgress(const std::string& label, bool determinate,
                                    std::function<void()> cancel) {
  // There is one panel at a time: an earlier one is closed, and its cancel callback is dropped
  // without being called.
  closeProgress();
  GtkWindow* parent = parent_ ? parent_() : nullptr;
  GtkWidget* panel = gtk_dialog_new();
  gtk_window_set_title(GTK_WINDOW(panel), "Update");
  if (parent != nullptr) gtk_window_set_transient_for(GTK_WINDOW(panel), parent);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(panel), TRUE);
  gtk_window_set_resizable(GTK_WINDOW(panel), FALSE);
  gtk_window_set_position(GTK_WINDOW(panel), GTK_WIN_POS_CENTER_ON_PARENT);
  gtk_window_set_default_size(GTK_WINDOW(panel), 380, 118);

  GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(panel));
  gtk_container_set_border_width(GTK_CONTAINER(content), 20);
  gtk_box_set_spacing(GTK_BOX(content), 12);
  GtkWidget* text = gtk_label_new(label.c_str());
  gtk_label_set_xalign(GTK_LABEL(text), 0.0f);
  // A minimum width: 340 plus the content's border of 20 on each side makes the 380 asked for
  // above.
  gtk_widget_set_size_request(text, 340, -1);
  GtkWidget* bar = gtk_progress_bar_new();
  // A tenth of the bar at each 100 ms tick, so the block crosses it in about a second.
  gtk_progress_bar_set_pulse_step(GTK_PROGRESS_BAR(bar), 0.1);
  gtk_box_pack_start(GTK_BOX(content), text, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(content), bar, FALSE, FALSE, 0);
  // Escape and the close button answer GTK_RESPONSE_DELETE_EVENT, which also cancels.
  GtkWidget* button = gtk_dialog_add_button(GTK_DIALOG(panel), "Cancel", GTK_RESPONSE_CANCEL);
  gtk_widget_set_size_request(button, 96, -1);

  // Set before the signal and the timer are connected, since both handlers get only this object
  // and read these fields.
  panel_ = panel;
  bar_ = bar;
  cancel_ = std::move(cancel);
  g_signal_connect(panel, "response", G_CALLBACK(onProgressResponse), this);
  if (!determinate) pulse_ = g_timeout_add(100, pulse, this);
  if (created_) created_(panel);
  gtk_widget_show_all(panel);
  gtk_window_present(GTK_WINDOW(panel));
#if KAVO_TEST_HOOKS
  GdkWindow* window = gtk_widget_get_window(panel);
  const unsigned long xid =
      window != nullptr && GDK_IS_X11_WINDOW(window) ? gdk_x11_window_get_xid(window) : 0;
  logLine("test hook: progress shown " + label + " window " + std::to_string(xid), true);
#endif
}

// Giving a fraction ends the pulsing, which would otherwise go on moving the bar. Values outside
// the range are clamped: 1.3 fills the bar, -0.2 empties it.
void GtkUpdateDialogs::setProgress(double fraction) {
  if (bar_ == nullptr) return;
  stopPulse();
  gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bar_), std::clamp(fraction, 0.0, 1.0));
}

// An empty text hides the line on the bar again.
void GtkUpdateDialogs::setProgressDetail(const std::string& text) {
  if (bar_ == nullptr) return;
  gtk_progress_bar_set_text(GTK_PROGRESS_BAR(bar_), text.c_str());
  gtk_progress_bar_set_show_text(GTK_PROGRESS_BAR(bar_), !text.empty());
}

void GtkUpdateDialogs::setProgressIndeterminate() {
  // A nonzero pulse_ means that a timer is running; starting a second would overwrite its id, and
  // stopPulse could then no longer remove it.
  if (bar_ == nullptr || pulse_ != 0) return;
  pulse_ = g_timeout_add(100, pulse, this);
}

gboolean GtkUpdateDialogs::pulse(gpointer data) noexcept {
  auto* self = static_cast<GtkUpdateDialogs*>(data);
  if (self->bar_ == nullptr) {
    // Returning G_SOURCE_REMOVE ends the source, so its id is forgotten here to keep stopPulse
    // from removing a source that no longer exists.
    self->pulse_ = 0;
    return G_SOURCE_REMOVE;
  }
  gtk_progress_bar_pulse(GTK_PROGRESS_BAR(self->bar_));
  return G_SOURCE_CONTINUE;
}

void GtkUpdateDialogs::stopPulse() {
  if (pulse_ != 0) g_source_remove(std::exchange(pulse_, 0));
}

void GtkUpdateDialogs::presentInstallProgress() {
  if (panel_ != nullptr) gtk_window_present(GTK_WINDOW(panel_));
}

// Does nothing when no panel is open, so it can be called repeatedly. The timer stops and the
// pointers are cleared before the widgets are destroyed, and cancel_ is dropped without a call:
// closing the panel from code is not a cancel.
void GtkUpdateDialogs::closeProgress() {
  if (panel_ == nullptr) return;
  stopPulse();
  GtkWidget* panel = std::exchange(panel_, nullptr);
  bar_ = nullptr;
  cancel_ = nullptr;
  g_signal_handlers_disconnect_by_data(panel, this);
  gtk_widget_destroy(panel);
#if KAVO_TEST_HOOKS
  logLine("test hook: progress closed", true);
#endif
}

// Any response counts as a cancel, so its number isn't read. The callback is moved out first
// because closeProgress clears cancel_, and it is called last so that it may open a new panel
// without having it closed here.
void GtkUpdateDialogs::onProgressResponse(GtkDialog*, gint, gpointer data) noexcept {
  auto* self = static_cast<GtkUpdateDialogs*>(data);
  std::function<void()> cancel = std::move(self->cancel_);
  self->closeProgress();
  if (cancel) callGuarded("install cancel", [&] { cancel(); });
}

}  // namespace kavo
