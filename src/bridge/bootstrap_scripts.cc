#include "bridge/bootstrap_scripts.h"

#include <optional>

#include "bridge/js_string.h"
#include "util/utf8.h"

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

constexpr char kHex[] = "0123456789abcdef";

// True for the ASCII bytes that a script string literal takes as they are.
bool plainAscii(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

// The bytes that the ASCII byte `c` takes inside the literal.
size_t escapedSize(unsigned char c) {
  if (plainAscii(c)) return 1;
  switch (c) {
    case '"':
    case '\\':
    case '\b':
    case '\f':
    case '\n':
    case '\r':
    case '\t':
      return 2;
    default:
      return 6;  // \u00xx
  }
}

// The size of the ASCII-only literal of `text` between its quotation marks, or nothing when
// `text` is not UTF-8.
std::optional<size_t> asciiLiteralSize(std::string_view text) {
  size_t size = 0;
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      size += escapedSize(c);
      ++i;
      continue;
    }
    const std::optional<char32_t> code = decodeUtf8(text, &i);
    if (!code) return std::nullopt;
    size += *code > 0xFFFF ? 12 : 6;  // a UTF-16 pair, or one unit
  }
  return size;
}

void appendUnit(std::string& out, unsigned unit) {
  const char escape[6] = {'\\',
                          'u',
                          kHex[(unit >> 12) & 0xF],
                          kHex[(unit >> 8) & 0xF],
                          kHex[(unit >> 4) & 0xF],
                          kHex[unit & 0xF]};
  out.append(escape, sizeof escape);
}

// Appends the ASCII-only literal of `text`, which must be UTF-8 (see asciiLiteralSize). ASCII is
// escaped exactly as jsString escapes it; every other character becomes \uxxxx, or the two
// escapes of its UTF-16 pair beyond U+FFFF, so the literal reads back as the same string.
void appendAsciiLiteral(std::string& out, std::string_view text) {
  out.push_back('"');
  size_t i = 0;
  while (i < text.size()) {
    size_t run = i;
    while (run < text.size() && plainAscii(static_cast<unsigned char>(text[run]))) ++run;
    out.append(text.data() + i, run - i);
    i = run;
    if (i == text.size()) break;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const char32_t code = decodeUtf8(text, &i).value_or(0xFFFD);
      if (code > 0xFFFF) {
        appendUnit(out, 0xD800 + ((code - 0x10000) >> 10));
        appendUnit(out, 0xDC00 + ((code - 0x10000) & 0x3FF));
      } else {
        appendUnit(out, code);
      }
      continue;
    }
    ++i;
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      default:
        appendUnit(out, c);
        break;
    }
  }
  out.push_back('"');
}

constexpr std::string_view kStyleScript =
    "(function () {\n"
    "  var s = document.createElement('style');\n"
    "  s.textContent = 'html,body{overscroll-behavior:none;overflow:hidden}';\n"
    "  (document.head || document.documentElement).appendChild(s);\n"
    "})();";

}  // namespace

std::string bootstrapScript(std::optional<std::string_view> saveText, std::string_view version,
                            bool debug) {
  // The literals' sizes with their quotation marks; nothing for a text that is not UTF-8.
  const auto literalSize = [](std::string_view text) -> std::optional<size_t> {
    const std::optional<size_t> inside = asciiLiteralSize(text);
    return inside ? std::optional<size_t>(*inside + 2) : std::nullopt;
  };
  const std::optional<size_t> saveSize = saveText ? literalSize(*saveText) : kNull.size();
  const std::optional<size_t> versionSize = literalSize(version);
  const bool ascii = saveSize && versionSize;
  std::string script;
  if (ascii) {
    // Sized exactly, so the script takes no more memory than its text.
    script.reserve(kHead.size() + *saveSize + kMiddle.size() + *versionSize + kTail.size() +
                   kNoContextMenu.size() + kEnd.size());
  } else {
    // appendJsString works in room past the end of the script; what it leaves unused is reused
    // by the pieces that follow, so with typical texts the script is built without growing.
    script.reserve(kHead.size() + (saveText ? jsStringRoom(saveText->size()) : kNull.size()) +
                   kMiddle.size() + jsStringRoom(version.size()) + kTail.size() +
                   kNoContextMenu.size() + kEnd.size());
  }
  // Text that is not UTF-8 (which the save store never hands out) takes jsString's form, which
  // replaces what cannot be read.
  const auto literal = [&](std::string_view text) {
    if (ascii) {
      appendAsciiLiteral(script, text);
    } else {
      appendJsString(script, text);
    }
  };
  script.append(kHead);
  if (saveText) {
    literal(*saveText);
  } else {
    script.append(kNull);
  }
  script.append(kMiddle);
  literal(version);
  script.append(kTail);
  if (!debug) script.append(kNoContextMenu);
  script.append(kEnd);
  return script;
}

std::string_view styleScript() { return kStyleScript; }

}  // namespace kavo
