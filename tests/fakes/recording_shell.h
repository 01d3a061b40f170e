// A shell for tests of the desktop's rules: records every call by name and
// answers quitRequested with what the test set.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "desktop/desktop.h"

namespace kavo {

class RecordingShell : public DesktopEvents {
 public:
  void launched() override { calls.push_back("launched"); }
  QuitReply quitRequested() override {
    calls.push_back("quitRequested");
    if (onQuitRequested) onQuitRequested();
    return replies.empty() ? QuitReply::kNow : next(replies);
  }
  void quitting() override {
    calls.push_back("quitting");
    if (onQuitting) onQuitting();
  }
  void focusLost() override { calls.push_back("focusLost"); }
  void visibilityChanged() override { calls.push_back("visibility"); }
  void dialogShown() override { calls.push_back("dialogShown"); }
  void dialogHidden() override { calls.push_back("dialogHidden"); }
  void performMenuAction(MenuAction) override { calls.push_back("menu"); }

  std::vector<std::string> calls;
  // Answers to quitRequested, first to last; "now" once they are used up.
  std::vector<QuitReply> replies;
  std::function<void()> onQuitRequested;
  std::function<void()> onQuitting;

 private:
  static QuitReply next(std::vector<QuitReply>& queue) {
    const QuitReply reply = queue.front();
    queue.erase(queue.begin());
    return reply;
  }
};

}  // namespace kavo
