// An application delegate for tests of the desktop's rules: records every call by name and
// answers applicationShouldTerminate with what the test set.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "desktop/desktop.h"

namespace kavo {

class RecordingShell : public ApplicationDelegate {
 public:
  void applicationDidFinishLaunching() override { calls.push_back("didFinishLaunching"); }
  TerminateReply applicationShouldTerminate() override {
    calls.push_back("shouldTerminate");
    if (onShouldTerminate) onShouldTerminate();
    return replies.empty() ? TerminateReply::kNow : next(replies);
  }
  void applicationWillTerminate() override {
    calls.push_back("willTerminate");
    if (onWillTerminate) onWillTerminate();
  }
  void applicationWillResignActive() override { calls.push_back("willResignActive"); }
  void visibilityNotification() override { calls.push_back("visibility"); }
  void performMenuAction(MenuAction) override { calls.push_back("menu"); }

  std::vector<std::string> calls;
  // Answers to applicationShouldTerminate, first to last; "now" once they are used up.
  std::vector<TerminateReply> replies;
  std::function<void()> onShouldTerminate;
  std::function<void()> onWillTerminate;

 private:
  static TerminateReply next(std::vector<TerminateReply>& queue) {
    const TerminateReply reply = queue.front();
    queue.erase(queue.begin());
    return reply;
  }
};

}  // namespace kavo
