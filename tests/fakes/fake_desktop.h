// An in-memory desktop for tests: records what the core asks of the window, the web view and the
// application, and lets a test set the visibility readings and report what the real desktop
// reports (the window's close button, its focus and state, the application's own dialogs). The
// main loop, HTTP client and settings are injected so a test can use the fakes of each.
//
// Like the real desktop it reports events raw and decides nothing: the quit and the visibility
// rules are the shell's. The quit's end (endLoop) is recorded in `loopEnds`.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "desktop/desktop.h"
#include "fakes/fake_update_dialogs.h"

namespace kavo {

class FakeWebView : public WebViewHost {
 public:
  void evaluateScript(const std::string& script) override { scripts.push_back(script); }
  void setUserScripts(const std::string& documentStart, const std::string& documentEnd) override {
    userScripts = {documentStart, documentEnd};
    ++userScriptInstalls;
  }
  void load(const std::string& url) override { loads.push_back(url); }

  std::vector<std::string> scripts;
  std::pair<std::string, std::string> userScripts;
  int userScriptInstalls = 0;
  std::vector<std::string> loads;
};

class FakeGameWindow : public GameWindowHost {
 public:
  VisibilityReadings readings() const override { return current; }
  void toggleFullScreen() override { ++fullScreenToggles; }
  void focusWebView() override { ++focusRequests; }

  VisibilityReadings current;
  int fullScreenToggles = 0;
  int focusRequests = 0;
};

class FakeDesktop : public Desktop {
 public:
  FakeDesktop(MainLoop& loop, HttpClient& httpClient, Settings& store)
      : loop_(loop), http_(httpClient), settings_(store) {}

  void setShell(DesktopEvents& shell) { shell_ = &shell; }
  // What the real window reports: its close button, and changes of focus and visibility.
  void windowCloseRequested() { shell_->closeRequested(); }
  void windowFocusLost() { shell_->focusLost(); }
  void windowVisibilityChanged() { shell_->visibilityChanged(); }
  // One of the application's own dialogs shown or hidden.
  void dialogShown() { shell_->dialogShown(); }
  void dialogHidden() { shell_->dialogHidden(); }

  std::optional<Size> workArea() override { return screen; }
  void buildMenu(const std::vector<MenuConfig>& menus, bool autoUpdatesOn) override {
    menuCount = static_cast<int>(menus.size());
    autoUpdatesChecked = autoUpdatesOn;
    calls.push_back("buildMenu");
  }
  void setAutoUpdatesChecked(bool on) override { autoUpdatesChecked = on; }
  GameWindow buildWindow(const GameWindowConfig& config, WebViewEvents& events) override {
    calls.push_back("buildWindow");
    lastWindowConfig = config;
    viewEvents = &events;
    auto w = std::make_unique<FakeGameWindow>();
    auto v = std::make_unique<FakeWebView>();
    window = w.get();
    webView = v.get();
    v->userScripts = {config.documentStartScript, config.documentEndScript};
    return GameWindow{std::move(w), std::move(v)};
  }
  void openInBrowser(const std::string& url) override { opened.push_back(url); }
  void present() override { calls.push_back("present"); }
  void closeDialogs() override { ++dialogCloses; }
  void endLoop() override { ++loopEnds; }
  void inhibitIdle(bool on) override { idleInhibits.push_back(on); }
  void showAbout(const std::string& appName, const std::string&,
                 const std::string& credits) override {
    aboutShown.push_back(appName + "|" + credits);
  }
  void showMessage(WindowMessage which, const std::string& text) override {
    messages[which] = text;
    messageLog.push_back("show " + text);
  }
  void hideMessage(WindowMessage which) override {
    if (messages.erase(which) > 0) messageLog.push_back("hide");
  }
  MainLoop& mainLoop() override { return loop_; }
  HttpClient& http() override { return http_; }
  Settings& settings() override { return settings_; }
  UpdateDialogs& updateDialogs() override { return dialogs; }

  std::optional<Size> screen = Size{2560, 1415};
  std::vector<std::string> calls;
  int menuCount = 0;
  bool autoUpdatesChecked = false;
  GameWindowConfig lastWindowConfig;
  WebViewEvents* viewEvents = nullptr;
  FakeGameWindow* window = nullptr;  // owned by the shell once built
  FakeWebView* webView = nullptr;    // owned by the shell once built
  std::vector<std::string> opened;
  int dialogCloses = 0;  // closeDialogs calls: every quit asked before the end
  int loopEnds = 0;      // endLoop calls
  // The quit went through; a real desktop would end its loop now.
  bool ended() const { return loopEnds > 0; }
  std::vector<std::string> aboutShown;
  std::vector<bool> idleInhibits;                 // every inhibitIdle call, in order
  std::map<WindowMessage, std::string> messages;  // shown now
  std::vector<std::string> messageLog;            // "show <text>" and "hide", in order
  FakeUpdateDialogs dialogs;

 private:
  MainLoop& loop_;
  HttpClient& http_;
  Settings& settings_;
  DesktopEvents* shell_ = nullptr;
};

}  // namespace kavo
