#include "bridge/bootstrap_scripts.h"

#include "bridge/js_string.h"

namespace kavo {
namespace {

// The fixed text around the two literals. Every line ends in a line feed except the last one of
// the script; the literals sit at the ends of kHead and kMiddle.
constexpr std::string_view kHead =
    "(function () {\n"
    "  var save = null;\n"
    "  var raw = ";

constexpr std::string_view kMiddle =
    ";\n"
    "  try { save = raw === null ? null : JSON.parse(raw); } catch (e) { save = null; }\n"
    "  window.KavoNative = {\n"
    "    platform: 'mac',\n"
    "    appVersion: ";

constexpr std::string_view kTail =
    ",\n"
    "    initialSave: save,\n"
    "    post: function (msg) { try { window.webkit.messageHandlers.kavo.postMessage(msg); } "
    "catch (e) {} }\n"
    "  };\n"
    "  function fwd(msg) { try { window.webkit.messageHandlers.kavo.postMessage({ cmd: 'log', "
    "level: 'error', msg: String(msg) }); } catch (e) {} }\n"
    "  window.addEventListener('error', function (e) {\n"
    "    var t = e.target;\n"
    "    if (t && t !== window && (t.src || t.href)) fwd('failed to load ' + (t.src || t.href));\n"
    "    else fwd((e.message || 'error') + (e.filename ? ' @ ' + e.filename + ':' + e.lineno : "
    "''));\n"
    "  }, true);\n"
    "  window.addEventListener('unhandledrejection', function (e) { fwd('unhandled rejection: ' + "
    "(e.reason && (e.reason.stack || e.reason))); });\n"
    "  ";

// Left out in debug mode, so that the page keeps its context menu for inspecting.
constexpr std::string_view kNoContextMenu =
    "document.addEventListener('contextmenu', function (e) { e.preventDefault(); }, true);";

constexpr std::string_view kEnd =
    "\n"
    "})();";

constexpr std::string_view kNull = "null";

constexpr std::string_view kStyleScript =
    "(function () {\n"
    "  var s = document.createElement('style');\n"
    "  s.textContent = 'html,body{overscroll-behavior:none;overflow:hidden}';\n"
    "  (document.head || document.documentElement).appendChild(s);\n"
    "})();";

}  // namespace

std::string bootstrapScript(std::optional<std::string_view> saveText, std::string_view version,
                            bool debug) {
  std::string script;
  // appendJsString works in room past the end of the script; what it leaves unused is reused by
  // the pieces that follow, so with typical texts the script is built without growing.
  script.reserve(kHead.size() + (saveText ? jsStringRoom(saveText->size()) : kNull.size()) +
                 kMiddle.size() + jsStringRoom(version.size()) + kTail.size() +
                 kNoContextMenu.size() + kEnd.size());
  script.append(kHead);
  if (saveText) {
    appendJsString(script, *saveText);
  } else {
    script.append(kNull);
  }
  script.append(kMiddle);
  appendJsString(script, version);
  script.append(kTail);
  if (!debug) script.append(kNoContextMenu);
  script.append(kEnd);
  return script;
}

std::string_view styleScript() { return kStyleScript; }

}  // namespace kavo
