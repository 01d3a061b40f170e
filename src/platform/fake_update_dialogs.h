// Dialogs for tests: every alert shown waits in `shown` until the test answers it.
#pragma once

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/update_dialogs.h"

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

  std::vector<Shown> shown;
  int progressPresented = 0;
};

}  // namespace kavo
