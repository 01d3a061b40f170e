// Every difference between the WebKitGTK releases this program builds against lives here, so the
// rest of the platform layer reads as if there were one API. The oldest release supported is
// 2.36 (webkit2gtk-4.1 with libsoup 3, where custom-scheme requests expose their headers); Debian
// 12 ships 2.50.
//
// Thread rules: main thread only, like WebKitGTK itself.
#pragma once

#include <webkit2/webkit2.h>

#include <optional>
#include <string>

#if !WEBKIT_CHECK_VERSION(2, 36, 0)
#error "WebKitGTK 2.36 or later is needed (custom-scheme request headers and responses)"
#endif

namespace kavo::compat {

// The compact JSON text of a value posted on a script message channel, or nothing when the value
// has no JSON form. JavaScriptCore gives NULL for values it cannot serialise (undefined, a
// function, a cyclic object, or one nested too deeply for its serialiser), and such a message is
// then dropped rather than half-delivered. The GTK 3 API hands the signal a WebKitJavascriptResult
// wrapping the value; the GTK 4 API (webkit-6.0) hands the JSCValue itself.
inline std::optional<std::string> postedValueJson(WebKitJavascriptResult* result) {
  if (result == nullptr) return std::nullopt;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (value == nullptr) return std::nullopt;
  char* json = jsc_value_to_json(value, 0);
  if (json == nullptr) return std::nullopt;
  std::string text(json);
  g_free(json);
  return text;
}

// True when a response decision is for the main frame's document. Releases before 2.40 cannot
// tell, and every response counts there.
inline bool isMainFrameMainResource(WebKitResponsePolicyDecision* decision) {
#if WEBKIT_CHECK_VERSION(2, 40, 0)
  return webkit_response_policy_decision_is_main_frame_main_resource(decision) != FALSE;
#else
  (void)decision;
  return true;
#endif
}

// Runs `script` in the main frame's default world with no completion callback: the result and
// any exception are discarded, as the shell never reads them.
inline void evaluateScript(WebKitWebView* view, const std::string& script) {
#if WEBKIT_CHECK_VERSION(2, 40, 0)
  webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
#else
  webkit_web_view_run_javascript(view, script.c_str(), nullptr, nullptr, nullptr);
#endif
}

}  // namespace kavo::compat
