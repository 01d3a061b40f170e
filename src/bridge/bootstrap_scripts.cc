#include "bridge/bootstrap_scripts.h"

#include <array>
#include <cstring>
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

// The bytes that each ASCII byte takes inside the literal: 1 as it is, 2 for a two-letter
// escape, 6 for \u00xx; 0 marks the bytes from 0x80 up, which start a character beyond ASCII.
constexpr std::array<unsigned char, 256> kEscapedSize = [] {
  std::array<unsigned char, 256> sizes{};
  for (unsigned c = 0; c < 0x80; ++c) sizes[c] = c < 0x20 ? 6 : 1;
  for (const unsigned char c : {'"', '\\', '\b', '\f', '\n', '\r', '\t'}) sizes[c] = 2;
  return sizes;
}();

// True for the ASCII bytes that a script string literal takes as they are.
bool plainAscii(unsigned char c) { return kEscapedSize[c] == 1; }

// The bytes that the ASCII byte `c` takes inside the literal.
size_t escapedSize(unsigned char c) { return kEscapedSize[c]; }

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

char* put(char* out, std::string_view text) {
  // An empty view may have no data pointer at all, which memcpy must not be given.
  if (!text.empty()) std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

char* putUnit(char* out, unsigned unit) {
  out[0] = '\\';
  out[1] = 'u';
  out[2] = kHex[(unit >> 12) & 0xF];
  out[3] = kHex[(unit >> 8) & 0xF];
  out[4] = kHex[(unit >> 4) & 0xF];
  out[5] = kHex[unit & 0xF];
  return out + 6;
}

// Writes the ASCII-only literal of `text`, which must be UTF-8, into the room at `out` (its size
// is asciiLiteralSize plus the two quotation marks) and gives the end. ASCII is escaped exactly
// as jsString escapes it; every other character becomes \uxxxx, or the two escapes of its UTF-16
// pair beyond U+FFFF, so the literal reads back as the same string.
char* putAsciiLiteral(char* out, std::string_view text) {
  *out++ = '"';
  size_t i = 0;
  while (i < text.size()) {
    size_t run = i;
    while (run < text.size() && plainAscii(static_cast<unsigned char>(text[run]))) ++run;
    out = put(out, text.substr(i, run - i));
    i = run;
    if (i == text.size()) break;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const char32_t code = decodeUtf8(text, &i).value_or(0xFFFD);
      if (code > 0xFFFF) {
        out = putUnit(out, 0xD800 + ((code - 0x10000) >> 10));
        out = putUnit(out, 0xDC00 + ((code - 0x10000) & 0x3FF));
      } else {
        out = putUnit(out, code);
      }
      continue;
    }
    ++i;
    char letter = 0;
    switch (c) {
      case '"':
      case '\\':
        letter = static_cast<char>(c);
        break;
      case '\b':
        letter = 'b';
        break;
      case '\f':
        letter = 'f';
        break;
      case '\n':
        letter = 'n';
        break;
      case '\r':
        letter = 'r';
        break;
      case '\t':
        letter = 't';
        break;
      default:
        out = putUnit(out, c);
        continue;
    }
    *out++ = '\\';
    *out++ = letter;
  }
  *out++ = '"';
  return out;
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
  const std::optional<size_t> saveSize = saveText ? asciiLiteralSize(*saveText) : 0;
  const std::optional<size_t> versionSize = asciiLiteralSize(version);
  const std::string_view menuLine = debug ? std::string_view() : kNoContextMenu;
  if (saveSize && versionSize) {
    // Sized exactly and written in place, so the script takes no more memory than its text.
    const size_t saveLiteral = saveText ? *saveSize + 2 : kNull.size();
    std::string script(kHead.size() + saveLiteral + kMiddle.size() + *versionSize + 2 +
                           kTail.size() + menuLine.size() + kEnd.size(),
                       '\0');
    char* out = put(script.data(), kHead);
    out = saveText ? putAsciiLiteral(out, *saveText) : put(out, kNull);
    out = put(out, kMiddle);
    out = putAsciiLiteral(out, version);
    out = put(out, kTail);
    out = put(out, menuLine);
    put(out, kEnd);
    return script;
  }

  // Text that is not UTF-8 (which the save store never hands out) takes jsString's form, which
  // replaces what cannot be read. appendJsString works in room past the end of the script; what
  // it leaves unused is reused by the pieces that follow, so with typical texts the script is
  // built without growing.
  std::string script;
  script.reserve(kHead.size() + (saveText ? jsStringRoom(saveText->size()) : kNull.size()) +
                 kMiddle.size() + jsStringRoom(version.size()) + kTail.size() + menuLine.size() +
                 kEnd.size());
  script.append(kHead);
  if (saveText) {
    appendJsString(script, *saveText);
  } else {
    script.append(kNull);
  }
  script.append(kMiddle);
  appendJsString(script, version);
  script.append(kTail);
  script.append(menuLine);
  script.append(kEnd);
  return script;
}

std::string_view styleScript() { return kStyleScript; }

}  // namespace kavo
