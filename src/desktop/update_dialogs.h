// The updater's dialogs as the core sees them: application-modal message alerts with a style, a
// message, an informative text and buttons in order, answered later on the main loop. The real
// ones are GTK message dialogs (gtk/gtk_update_dialogs.h); FakeUpdateDialogs (tests)
// records each alert and lets the test answer it; it also keeps the progress panel's state.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace kavo {

enum class AlertStyle { kWarning, kInformational };

struct Alert {
  AlertStyle style = AlertStyle::kWarning;
  std::string message;               // the bold first line
  std::string informative;           // the text under it
  std::vector<std::string> buttons;  // in order; the first is the default (Enter)
};

class UpdateDialogs {
 public:
  virtual ~UpdateDialogs() = default;
  // Shows `alert` modally over the application and returns at once. `answered` runs exactly once,
  // on the main loop, with the index of the chosen button (0 for the first). Closing the alert in
  // any other way (Escape, the window's close button, the application quitting) answers the last
  // button.
  virtual void showAlert(const Alert& alert, std::function<void(size_t button)> answered) = 0;
  // Brings the panel of the install in progress to the front; nothing when there is none.
  virtual void presentInstallProgress() = 0;

  // The install's progress panel: a label, a bar and a Cancel button (also Escape). Showing it
  // replaces any panel already open. The bar starts empty when `determinate`, else it pulses.
  // `cancel` runs on the main loop when the player presses Cancel; the panel is closed by then.
  virtual void showProgress(const std::string& label, bool determinate,
                            std::function<void()> cancel) = 0;
  // Sets the bar to `fraction` (0 to 1) of its length.
  virtual void setProgress(double fraction) = 0;
  // Shows `text` (bytes so far, rate, time left) with the bar until the next call.
  virtual void setProgressDetail(const std::string& text) { (void)text; }
  // Makes the bar pulse from now on (the size of the remaining work is unknown).
  virtual void setProgressIndeterminate() = 0;
  // Closes the panel, without calling its `cancel`; nothing when none is open.
  virtual void closeProgress() = 0;
};

}  // namespace kavo
