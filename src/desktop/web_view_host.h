// The game's web view as the core sees it, and the callbacks the core answers for it. The real
// view is WebKitGTK's (src/gtk); FakeWebView records what the core asked of it. Everything
// here runs on the main thread.
#pragma once

#include <optional>
#include <string>

namespace kavo {

class WebViewHost {
 public:
  virtual ~WebViewHost() = default;
  // Runs `script` in the page's main frame later; its result and errors are discarded.
  virtual void evaluateScript(const std::string& script) = 0;
  // Replaces every user script with these two: `documentStart` runs before any page script,
  // `documentEnd` once the document is parsed; both in the main frame only, on every later load.
  virtual void setUserScripts(const std::string& documentStart, const std::string& documentEnd) = 0;
  // Loads `url` in the main frame.
  virtual void load(const std::string& url) = 0;
};

// What the web view reports; the shell answers.
class WebViewEvents {
 public:
  virtual ~WebViewEvents() = default;
  // A navigation of the main frame or of a subframe. `linkClicked` is true when the player
  // clicked a link. Returns true to let it load in the view.
  virtual bool allowNavigation(const std::optional<std::string>& url, bool linkClicked) = 0;
  // The page asked for a new window (target=_blank, window.open). No view is ever created.
  virtual void newWindowRequested(const std::optional<std::string>& url) = 0;
  // The main frame's load finished.
  virtual void loadFinished() = 0;
  // The main frame's load failed after its document was committed, or before.
  virtual void loadFailed(const std::string& description) = 0;
  virtual void loadFailedBeforeCommit(const std::string& description) = 0;
  // The web process that ran the page ended (it crashed or was killed).
  virtual void webProcessTerminated() = 0;
  // A main-frame load has its response and its document is about to be made: the user scripts in
  // place when this returns are the ones that document runs. Comes after the page's beforeunload
  // handlers, so a save they post has already been delivered.
  virtual void mainFrameResponseArrived() {}
};

}  // namespace kavo
