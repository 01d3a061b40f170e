#include "gtk/gtk_web_view.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "bridge/bridge_handler.h"
#include "bridge/console_script.h"
#include "content/game_scheme_handler.h"
#include "embedded/gtk/canvas_signal_js.h"
#include "embedded/gtk/file_read_js.h"
#include "gtk/game_file_reads.h"
#include "gtk/gl_renderer_probe.h"
#include "gtk/glib_main_loop.h"
#include "gtk/media_shim.h"
#include "gtk/pointer_lock.h"
#include "gtk/posted_save.h"
#include "gtk/rendering_plan.h"
#include "gtk/scheme_glue.h"
#include "gtk/shared_memory.h"
#include "gtk/web_process.h"
#include "gtk/webkit_compat.h"
#include "util/fixed_names.h"
#include "util/log.h"

namespace kavo {

namespace {

GdkRGBA rgba(unsigned rgb) {
  return GdkRGBA{((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0,
                 1.0};
}

std::optional<std::string> requestUri(WebKitNavigationAction* action) {
  WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (uri == nullptr || *uri == '\0') return std::nullopt;
  return std::string(uri);
}

// The error's own message; WebKit leaves some empty (a revoked blob, for one), and those get a
// sentence naming the URL and the error's domain and code instead of nothing.
std::string describe(const GError* error, const char* uri) {
  if (error != nullptr && error->message != nullptr && *error->message != '\0') {
    return error->message;
  }
  std::string text = "could not load ";
  text += uri != nullptr ? uri : "the page";
  if (error != nullptr) {
    text += " (";
    text += g_quark_to_string(error->domain);
    text += " ";
    text += std::to_string(error->code);
    text += ")";
  }
  return text;
}

// The message handler through which canvas_signal.js says that the page draws on a canvas, and
// later that it has animated since compositing came on (kCompositedMessage).
constexpr char kCompositingChannel[] = "kavoCompositing";
constexpr char kCompositedMessage[] = "composited";

// Paints on the CPU what WebKit would otherwise paint through OpenGL (page tiles and 2D canvases)
// when the plan says so, and starts without accelerated compositing when the plan says so (it is
// turned on for canvas games, see GtkWebView::onCompositingMessage).
void applyRenderingPlan(WebKitSettings* settings, const RenderingPlan& plan) {
  if (!plan.compositingFromStart) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  if (plan.glPainting) return;
  webkit_settings_set_enable_2d_canvas_acceleration(settings, FALSE);
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); i++) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (g_strcmp0(webkit_feature_get_identifier(feature), "AcceleratedDrawing") == 0) {
      webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
  }
  webkit_feature_list_unref(features);
}

void addScript(WebKitUserContentManager* content, const std::string& source,
               WebKitUserScriptInjectionTime when) {
  WebKitUserScript* script = webkit_user_script_new(
      source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, when, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

// Repaints the whole view after a draw of part of it. With accelerated compositing, WebKitGTK
// paints a draw that covers only part of the view (what an X server without a compositing
// manager asks for when a menu or a dialog above it closes) with the window's colour instead of
// the page's last frame, while a draw of the whole view shows that frame; a still page sends no
// new frame, so the dark area stayed until the page changed. A full draw costs one copy of the
// last frame, and follows only such partial exposes (the engine's own frames redraw the whole
// view). Without accelerated compositing the extra draw is harmless.
gboolean onPartialDraw(GtkWidget* widget, cairo_t* cr, gpointer) noexcept {
  double left = 0, top = 0, right = 0, bottom = 0;
  cairo_clip_extents(cr, &left, &top, &right, &bottom);
  GtkAllocation area;
  gtk_widget_get_allocation(widget, &area);
  if (left > 0 || top > 0 || right < area.width || bottom < area.height) {
    gtk_widget_queue_draw(widget);
  }
  return FALSE;
}

}  // namespace

GtkWebView::GtkWebView(const GameWindowConfig& setup, WebViewEvents& events)
    : events_(events),
      bridge_(setup.bridge),
      channel_(fixed::kMessageChannel),
      debug_(setup.debug) {
  WebKitWebContext* context = webkit_web_context_get_default();
  // Both before the view starts the context's first web process.
  prepareWebProcesses(context, setup.debug);
  enableSharedMemory(context);
  if (setup.schemeHandler) registerGameScheme(context, setup.schemeName, setup.schemeHandler);

  content_ = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  // Connected before the handler is registered, so no early message can slip past.
  const std::string signal = "script-message-received::" + channel_;
  g_signal_connect(content_.get(), signal.c_str(), G_CALLBACK(onScriptMessage), this);
  webkit_user_content_manager_register_script_message_handler(content_.get(), channel_.c_str());
  // The machine's GL decides how pages are drawn; read once, for the one view, before the
  // scripts, which depend on it.
  const std::string renderer = probeGlRenderer(gdk_display_get_default());
  RenderingPlan plan = planRendering(renderer);
#if KAVO_TEST_HOOKS
  // Test hook: compositing from the start whatever the renderer, to measure against.
  if (g_getenv("KAVO_TEST_COMPOSITING_FROM_START") != nullptr) plan.compositingFromStart = true;
#endif
  compositingPending_ = !plan.compositingFromStart;
  if (compositingPending_) {
    // With a reply: the page learns when the shell has turned compositing on (see
    // canvas_signal.js).
    const std::string compositingSignal =
        std::string("script-message-with-reply-received::") + kCompositingChannel;
    g_signal_connect(content_.get(), compositingSignal.c_str(), G_CALLBACK(onCompositingMessage),
                     this);
    webkit_user_content_manager_register_script_message_handler_with_reply(
        content_.get(), kCompositingChannel, nullptr);
  }
  setUserScripts(setup.documentStartScript, setup.documentEndScript);
  WebKitUserStyleSheet* plainText =
      webkit_user_style_sheet_new(plainTextStyleSheet(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                  WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
  webkit_user_content_manager_add_style_sheet(content_.get(), plainText);
  webkit_user_style_sheet_unref(plainText);

  GObjectPtr<WebKitSettings> settings = GObjectPtr<WebKitSettings>::adopt(webkit_settings_new());
  webkit_settings_set_media_playback_requires_user_gesture(settings.get(), FALSE);
  webkit_settings_set_enable_developer_extras(settings.get(), setup.debug ? TRUE : FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings.get(), FALSE);
  applyRenderingPlan(settings.get(), plan);
  if (setup.debug) {
    logLine("GL renderer: " + (renderer.empty() ? std::string("unknown") : renderer) +
            (plan.glPainting ? "" : " (software: pages painted on the CPU)") +
            (plan.compositingFromStart ? "" : ", compositing from the first canvas"));
  }
  // Media starts without a gesture, with sound, as the game expects of a native shell.
  GObjectPtr<WebKitWebsitePolicies> policies = GObjectPtr<WebKitWebsitePolicies>::adopt(
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));

  GtkWidget* widget = GTK_WIDGET(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content_.get(),
      "settings", settings.get(), "website-policies", policies.get(), nullptr));
  view_ = GObjectPtr<WebKitWebView>::refSink(WEBKIT_WEB_VIEW(widget));
  // KavoNative.readFile: the game's files found as the scheme finds them.
  if (setup.schemeHandler) {
    serveGameFileReads(view_.get(), std::shared_ptr<const GameFileFinder>(
                                        setup.schemeHandler, &setup.schemeHandler->finder()));
  }

  // The window's colour shows until the page paints, instead of a white flash.
  const GdkRGBA background = rgba(setup.backgroundRgb);
  webkit_web_view_set_background_color(view_.get(), &background);

  g_signal_connect(widget, "decide-policy", G_CALLBACK(onDecidePolicy), this);
  g_signal_connect(widget, "create", G_CALLBACK(onCreate), this);
  g_signal_connect(widget, "load-changed", G_CALLBACK(onLoadChanged), this);
  g_signal_connect(widget, "load-failed", G_CALLBACK(onLoadFailed), this);
  g_signal_connect(widget, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), this);
  g_signal_connect(widget, "context-menu", G_CALLBACK(onContextMenu), this);
  g_signal_connect(widget, "draw", G_CALLBACK(onPartialDraw), nullptr);
  cover_ = std::make_unique<FrameCover>(widget);
  guardPointerLock(widget);
}

GtkWebView::~GtkWebView() {
  g_signal_handlers_disconnect_by_data(view_.get(), this);
  g_signal_handlers_disconnect_by_data(content_.get(), this);
}

void GtkWebView::evaluateScript(const std::string& script) {
  compat::evaluateScript(view_.get(), script);
}

void GtkWebView::setUserScripts(const std::string& documentStart, const std::string& documentEnd) {
  WebKitUserContentManager* content = content_.get();
  webkit_user_content_manager_remove_all_scripts(content);
  addScript(content, documentStart, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START);
  addScript(content, documentEnd, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END);
  addScript(content, std::string(mediaShimScript()), WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START);
  addScript(content, std::string(embedded::kFileReadJs),
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START);
  if (compositingPending_) {
    addScript(content, std::string(embedded::kCanvasSignalJs),
              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START);
  }
  if (debug_) {
    addScript(content, std::string(consoleScript()), WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START);
  }
}

void GtkWebView::load(const std::string& url) {
  GObjectPtr<WebKitURIRequest> request =
      GObjectPtr<WebKitURIRequest>::adopt(webkit_uri_request_new(url.c_str()));
  webkit_web_view_load_request(view_.get(), request.get());
}

gboolean GtkWebView::onCompositingMessage(WebKitUserContentManager*, JSCValue* value,
                                          WebKitScriptMessageReply* reply, gpointer data) noexcept {
  auto* self = static_cast<GtkWebView*>(data);
  GCharPtr text(jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr);
  if (text && g_strcmp0(text.get(), kCompositedMessage) == 0) {
    // The page has animated for a few frames since compositing came on, each paced by a
    // composited frame: the view has its own picture again.
    if (self->cover_->holding()) {
      self->cover_->release();
      if (self->debug_) logLine("composited frames show: the held picture is let go");
    }
  } else if (self->compositingPending_) {
    self->compositingPending_ = false;
    // Entering compositing, the view drops its picture and shows nothing until the web process
    // sends its first composited frame (see FrameCover); the picture of now stays in its place.
    self->cover_->hold();
    // WebKit applies a changed policy to the running page: the page enters compositing mode and
    // its canvases are composited from then on, a WebGL context made before included. Kept for
    // the pages loaded after this one.
    webkit_settings_set_hardware_acceleration_policy(
        webkit_web_view_get_settings(self->view_.get()),
        WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
    if (self->debug_) logLine("the page draws on a canvas: compositing on");
  }
  // Sent after the policy's change, on the same connection to the web process: the page hears
  // the answer once the engine has the change.
  webkit_script_message_reply_return_value(
      reply,
      GObjectPtr<JSCValue>::adopt(jsc_value_new_undefined(jsc_value_get_context(value))).get());
  return TRUE;
}

void GtkWebView::onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                 gpointer data) noexcept {
  auto* self = static_cast<GtkWebView*>(data);
  if (self->bridge_ == nullptr) return;
  callGuarded("script message", [self, result] {
    // Asked first, so that a quit goes ahead of a queue of messages and an ending application
    // spends nothing on reading them.
    if (!self->bridge_->readyForMessage()) return;
    if (std::shared_ptr<SaveText> json = plainSaveText(
            result != nullptr ? webkit_javascript_result_get_js_value(result) : nullptr)) {
      self->bridge_->saveReceived(std::move(json));
      return;
    }
    self->bridge_->messageReceived(compat::postedValueJson(result));
  });
}

gboolean GtkWebView::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer data) noexcept {
  auto* self = static_cast<GtkWebView*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // The page's document is made only after this answer, so scripts replaced here reach it.
    if (compat::isMainFrameMainResource(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
      callGuarded("main-frame response", [self] { self->events_.mainFrameResponseArrived(); });
    }
    return FALSE;  // WebKit's own rule (show what it can display)
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  // Anything that goes wrong in deciding keeps the page where it is.
  bool allow = false;
  callGuarded("navigation policy", [&] {
    const bool link = action != nullptr && webkit_navigation_action_get_navigation_type(action) ==
                                               WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    allow = self->events_.allowNavigation(requestUri(action), link);
  });
  if (allow) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

GtkWidget* GtkWebView::onCreate(WebKitWebView*, WebKitNavigationAction* action,
                                gpointer data) noexcept {
  auto* self = static_cast<GtkWebView*>(data);
  callGuarded("new window request", [&] { self->events_.newWindowRequested(requestUri(action)); });
  return nullptr;
}

void GtkWebView::onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) noexcept {
  auto* self = static_cast<GtkWebView*>(data);
  if (event == WEBKIT_LOAD_STARTED) {
    self->loadFailed_ = false;
    self->cover_->release();  // a picture held for the page before (if it never animated)
  } else if (event == WEBKIT_LOAD_FINISHED) {
    // WebKitGTK also ends a failed load with FINISHED; that one has been reported as a failure.
    if (self->loadFailed_) return;
    callGuarded("load finished", [self] { self->events_.loadFinished(); });
  }
}

gboolean GtkWebView::onLoadFailed(WebKitWebView*, WebKitLoadEvent event, const char* uri,
                                  GError* error, gpointer data) noexcept {
  auto* self = static_cast<GtkWebView*>(data);
  self->loadFailed_ = true;
  // Our own "ignore" answer to a navigation ends its load this way; it was blocked, not failed.
  if (g_error_matches(error, WEBKIT_POLICY_ERROR,
                      WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
    return TRUE;
  }
  callGuarded("load failed", [&] {
    const std::string description = describe(error, uri);
    if (event == WEBKIT_LOAD_COMMITTED) {
      self->events_.loadFailed(description);
    } else {
      self->events_.loadFailedBeforeCommit(description);
    }
  });
  return TRUE;  // no error page: the view keeps what it showed
}

void GtkWebView::onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                        gpointer data) noexcept {
  auto* self = static_cast<GtkWebView*>(data);
  callGuarded("web process ended", [self] { self->events_.webProcessTerminated(); });
}

gboolean GtkWebView::onContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                   WebKitHitTestResult*, gpointer data) noexcept {
  return static_cast<GtkWebView*>(data)->debug_ ? FALSE : TRUE;
}

}  // namespace kavo
