// Dialogs for tests: every alert shown waits in `shown` until the test answers it.
#pragma once

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "desktop/update_dialogs.h"

namespace kavo {

class FakeUpdateDialogs : public UpdateDialogs {
 public:
  struct Shown {
    Alert alert;
    std::function<void(size_t)> answered;
    bool open = true;
  };

  void showAlert(const Alert& alert, std::function<void(size_t)> answered) override {
    shown.push_back(Shown{alert, std::move(answered), true});
  }
  void presentInstallProgress() override { ++progressPresented; }

  void showProgress(const std::string& label, bool determinate,
                    std::function<void()> cancel) override {
    progress = Progress{true, label, determinate, 0.0, std::move(cancel)};
    ++progressShown;
  }
  void setProgress(double fraction) override { progress.fraction = fraction; }
  void setProgressDetail(const std::string& text) override { progressDetail = text; }
  void setProgressIndeterminate() override { progress.determinate = false; }
  void closeProgress() override { progress.open = false; }
  // Presses the panel's Cancel; false when no panel is open.
  bool pressCancel() {
    if (!progress.open) return false;
    progress.open = false;
    auto cancel = std::move(progress.cancel);
    if (cancel) cancel();
    return true;
  }

  // The alert shown last. Throws when none was shown.
  const Alert& last() const {
    if (shown.empty()) throw std::logic_error("no alert was shown");
    return shown.back().alert;
  }
  size_t openCount() const {
    size_t n = 0;
    for (const auto& s : shown) n += s.open ? 1 : 0;
    return n;
  }
  // Answers the last open alert with the button titled `title`; false when there is no open alert
  // or it has no such button.
  bool press(const std::string& title) {
    for (auto it = shown.rbegin(); it != shown.rend(); ++it) {
      if (!it->open) continue;
      for (size_t i = 0; i < it->alert.buttons.size(); ++i) {
        if (it->alert.buttons[i] == title) {
          it->open = false;
          auto answered = std::move(it->answered);
          answered(i);
          return true;
        }
      }
      return false;
    }
    return false;
  }

  struct Progress {
    bool open = false;
    std::string label;
    bool determinate = false;
    double fraction = 0;
    std::function<void()> cancel;
  };

  std::vector<Shown> shown;
  int progressPresented = 0;
  std::string progressDetail;  // the last detail line of the progress panel
  int progressShown = 0;
  Progress progress;
};

}  // namespace kavo
