// The updater's alerts on GTK 3: one GtkMessageDialog per alert, modal and transient for the game
// window, with the alert's message as its text, the informative text as its secondary text, a
// warning or information icon, and the buttons in the alert's order from right to left, as this
// desktop lays out a dialog: the first button, the default (Enter), at the right end, the last
// (Escape, the window's close button and a quit answer it) at the left.
// The dialog is not run in a loop of its own: it is shown, the call returns, and the answer
// arrives from the dialog's "response" signal, so an open alert never holds the program open.
//
// Test hook (builds with KAVO_TEST_HOOKS only): when an alert appears on screen, a line
//   test hook: alert {"modal":true,"style":"warning","message":...,"informative":...,
//                     "buttons":[...],"focus":...,"scale":N,"window":XID}
// read back from the dialog's widgets (the buttons in the order they sit in the dialog, left to
// right) goes to
// standard error, and "test hook: alert answered N" when it is answered, so that end-to-end tests
// can check what the player saw.
//
// The install's progress panel is a small dialog titled "Update", transient for the game window
// but not modal (the game keeps running under it): the label, a GtkProgressBar that fills or,
// for work of unknown size, pulses ten times a second, and a Cancel button, which Escape and the
// panel's close button also press. Test builds write "test hook: progress shown <label>" (with the
// panel's window id) and "test hook: progress closed" on standard error.
//
// Thread rules: main thread only.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "desktop/update_dialogs.h"

namespace kavo {

class GtkUpdateDialogs final : public UpdateDialogs {
 public:
  // `parent` gives the window the alerts belong to (null while there is none); `created` is
  // handed each alert and progress panel before it is shown.
  explicit GtkUpdateDialogs(std::function<GtkWindow*()> parent,
                            std::function<void(GtkWidget*)> created = {});
  ~GtkUpdateDialogs() override;
  GtkUpdateDialogs(const GtkUpdateDialogs&) = delete;
  GtkUpdateDialogs& operator=(const GtkUpdateDialogs&) = delete;

  void showAlert(const Alert& alert, std::function<void(size_t)> answered) override;
  void presentInstallProgress() override;
  void showProgress(const std::string& label, bool determinate,
                    std::function<void()> cancel) override;
  void setProgress(double fraction) override;
  void setProgressDetail(const std::string& text) override;
  void setProgressIndeterminate() override;
  void closeProgress() override;

  // Answers every open alert with its last button and closes it; used when the application quits.
  void closeAll();
  bool anyOpen() const { return !open_.empty(); }

 private:
  struct Open;
  static void onResponse(GtkDialog* dialog, gint response, gpointer data) noexcept;
  void answer(Open* open, gint response);

  static void onProgressResponse(GtkDialog* dialog, gint response, gpointer data) noexcept;
  static gboolean pulse(gpointer data) noexcept;
  void stopPulse();

  std::function<GtkWindow*()> parent_;
  std::function<void(GtkWidget*)> created_;
  std::vector<std::unique_ptr<Open>> open_;
  GtkWidget* panel_ = nullptr;  // the progress panel, while open
  GtkWidget* bar_ = nullptr;    // inside panel_
  guint pulse_ = 0;
  std::function<void()> cancel_;
};

}  // namespace kavo
