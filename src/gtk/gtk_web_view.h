// The game's web view on WebKitGTK: a WebKitWebView with the game scheme, the "kavo" message
// channel and the user scripts in place before its first load, and the engine's signals turned
// into the core's WebViewEvents callbacks.
//
// Mapping of the engine's signals:
// - "decide-policy" for navigation and new-window actions asks allowNavigation (a clicked
//   link is WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) and uses or ignores the decision; for the
//   main frame's response it reports mainFrameResponseArrived and leaves the decision to WebKit;
// - "create" reports newWindowRequested and never makes a view;
// - "load-changed" FINISHED reports loadFinished, unless the same load failed;
// - "load-failed" reports loadFailedBeforeCommit for a load that failed before it was
//   committed and loadFailed after, with the error's message; a load that our own policy
//   answer stopped is not reported (a blocked navigation is not a failure), and WebKit's error
//   page is suppressed so the page stays as it was;
// - "web-process-terminated" reports webProcessTerminated;
// - "context-menu" shows the engine's menu only in debug mode.
// A posted plain save hands the bridge its "json" text alone (saveReceived), turned into UTF-8
// only when the core reads it; every other posted message is handed to it as compact JSON, and a
// value without a JSON form (including one nested too deeply for the serialiser) is dropped.
//
// The load time-out of 60 seconds that the core asks for cannot be set per request in
// WebKitGTK; its network layer's own time-outs apply instead.
//
// Thread rules: main thread only. The view's signal handlers are disconnected when this host is
// destroyed, so WebKit never calls into a dead host.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "desktop/desktop.h"
#include "gtk/frame_cover.h"
#include "gtk/gobject_ptr.h"

namespace kavo {

class GtkWebView final : public WebViewHost {
 public:
  // Registers `setup.schemeName` with `setup.schemeHandler` on WebKit's default web context (which
  // keeps page storage in the user's XDG data and cache folders) and builds the view on it.
  GtkWebView(const GameWindowConfig& setup, WebViewEvents& events);
  ~GtkWebView() override;
  GtkWebView(const GtkWebView&) = delete;
  GtkWebView& operator=(const GtkWebView&) = delete;

  GtkWidget* widget() const { return GTK_WIDGET(view_.get()); }
  WebKitWebView* view() const { return view_.get(); }

  // WebViewHost
  void evaluateScript(const std::string& script) override;
  // Besides the two scripts, always re-adds the media script (see media_shim.h) after them.
  void setUserScripts(const std::string& documentStart, const std::string& documentEnd) override;
  void load(const std::string& url) override;

 private:
  static void onScriptMessage(WebKitUserContentManager* manager, WebKitJavascriptResult* result,
                              gpointer self) noexcept;
  // canvas_signal.js: the page's first canvas painted its first frames (compositing is turned
  // on, the view's picture held until a composited one shows), and later that the page has
  // animated under compositing (the held picture is let go).
  static gboolean onCompositingMessage(WebKitUserContentManager* manager, JSCValue* value,
                                       WebKitScriptMessageReply* reply, gpointer self) noexcept;
  static gboolean onDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer self) noexcept;
  static GtkWidget* onCreate(WebKitWebView* view, WebKitNavigationAction* action,
                             gpointer self) noexcept;
  static void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self) noexcept;
  static gboolean onLoadFailed(WebKitWebView* view, WebKitLoadEvent event, const char* uri,
                               GError* error, gpointer self) noexcept;
  static void onWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                     gpointer self) noexcept;
  static gboolean onContextMenu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent* event,
                                WebKitHitTestResult* hit, gpointer self) noexcept;

  WebViewEvents& events_;
  BridgeHandler* bridge_;
  const std::string channel_;
  const bool debug_;
  // Drawn without compositing until the page draws on a canvas (see RenderingPlan).
  bool compositingPending_ = false;
  bool loadFailed_ = false;  // the current load reported a failure; its FINISHED is not a finish
  GObjectPtr<WebKitUserContentManager> content_;
  GObjectPtr<WebKitWebView> view_;
  // The picture shown through the switch to compositing; after view_, so released before it.
  std::unique_ptr<FrameCover> cover_;
};

}  // namespace kavo
