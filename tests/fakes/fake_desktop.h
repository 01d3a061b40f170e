// An in-memory desktop for tests: records what the core asks of the window, the web view and the
// application, and lets a test set the visibility readings and drive the callbacks. The main
// loop, HTTP client and settings are injected so a test can use the fakes of each.
//
// Quitting and the window's visibility notices run through the same core rules as on the real
// desktop (QuitSequence, FirstFocusGate): requestQuit() asks the shell set with setShell()
// and, once the quit has gone through, records it in `ended`.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "desktop/desktop.h"
#include "fakes/fake_update_dialogs.h"
#include "shell/first_focus_gate.h"
#include "shell/quit_sequence.h"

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
      : loop_(loop),
        http_(httpClient),
        settings_(store),
        visibility_(loop, [this] { return window != nullptr && window->current.active; }) {}

  void setShell(DesktopEvents& shell) {
    shell_ = &shell;
    quit_.setShell(shell);
    visibility_.setShell(shell);
  }
  // What the real window reports: its close button, and changes of focus and visibility.
  void windowCloseRequested() { requestQuit(); }
  void windowFocusLost() { visibility_.focusLost(); }
  void windowVisibilityChanged() { visibility_.visibilityChanged(); }
  // One of the application's own dialogs shown or hidden, as the real desktop reports them:
  // straight to the shell, whether or not the window has had its first focus.
  void dialogShown() { shell_->dialogShown(); }
  void dialogHidden() { shell_->dialogHidden(); }

  std::optional<Size> screenVisibleArea() override { return screen; }
  void buildMenu(const std::vector<MenuConfig>& menus, bool autoUpdatesOn) override {
    menuCount = static_cast<int>(menus.size());
    autoUpdatesChecked = autoUpdatesOn;
    calls.push_back("buildMenu");
  }
  void setAutoUpdatesChecked(bool on) override { autoUpdatesChecked = on; }
  void observeVisibility() override {
    calls.push_back("observeVisibility");
    visibility_.observe();
  }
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
  void requestQuit() override {
    ++quitRequests;
    quit_.request();
  }
  void continueQuit() override {
    ++quitContinues;
    quit_.proceed();
  }
  void activate() override { calls.push_back("activate"); }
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
  int quitRequests = 0;
  int quitContinues = 0;
  bool ended = false;  // the quit went through; a real desktop would end its loop now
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
  QuitSequence quit_{[this] { ended = true; }};
  FirstFocusGate visibility_;
};

}  // namespace kavo
