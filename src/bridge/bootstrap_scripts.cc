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

// The two ways a literal is written. Both are ASCII throughout, so WebKit keeps the script at one
// byte per character (a single other character would make it convert, hold and send the whole
// script, save included, as UTF-16 at twice the size).
//
// kJsStringForm is jsString's literal with every character beyond ASCII written as \uxxxx (beyond
// U+FFFF, the two escapes of its UTF-16 pair); the version is written so.
//
// kSaveForm is what the save travels in. JavaScriptCore's lexer reads an 8-bit string literal on a
// fast path as long as it meets only one-letter and \x escapes; the first \u sends the whole
// literal down a path that gathers it in 16-bit units and narrows it again, about a third more
// work for a 5 MiB save. A save is JSON, full of quotation marks and nearly free of apostrophes,
// so the literal is delimited by apostrophes, leaves quotation marks as they are, and writes the
// characters up to U+00FF that need an escape as \xhh; only characters beyond U+00FF (U+2028 and
// U+2029 among them) take \u.
struct LiteralForm {
  char quote;
  bool hexEscapes;  // \xhh for control characters and U+0080..U+00FF, rather than \u00hh
};
constexpr LiteralForm kJsStringForm{'"', false};
constexpr LiteralForm kSaveForm{'\'', true};

// The bytes that each ASCII byte takes inside a literal of `form`: 1 as it is, 2 for a one-letter
// escape, 4 for \xhh, 6 for \u00hh; 0 marks the bytes from 0x80 up, which start a character
// beyond ASCII.
constexpr std::array<unsigned char, 256> escapedSizes(LiteralForm form) {
  std::array<unsigned char, 256> sizes{};
  for (unsigned c = 0; c < 0x80; ++c) sizes[c] = c >= 0x20 ? 1 : form.hexEscapes ? 4 : 6;
  for (const unsigned char c : {'\\', '\b', '\f', '\n', '\r', '\t'}) sizes[c] = 2;
  sizes[static_cast<unsigned char>(form.quote)] = 2;
  return sizes;
}
constexpr std::array<unsigned char, 256> kJsStringSizes = escapedSizes(kJsStringForm);
constexpr std::array<unsigned char, 256> kSaveSizes = escapedSizes(kSaveForm);

constexpr const std::array<unsigned char, 256>& sizesOf(LiteralForm form) {
  return form.hexEscapes ? kSaveSizes : kJsStringSizes;
}

// The size of the literal of `text` in `form` between its quotation marks, or nothing when `text`
// is not UTF-8.
std::optional<size_t> literalSize(std::string_view text, LiteralForm form) {
  const std::array<unsigned char, 256>& sizes = sizesOf(form);
  size_t size = 0;
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      size += sizes[c];
      ++i;
      continue;
    }
    const std::optional<char32_t> code = decodeUtf8(text, &i);
    if (!code) return std::nullopt;
    if (*code > 0xFFFF) {
      size += 12;  // a UTF-16 pair
    } else {
      size += *code <= 0xFF && form.hexEscapes ? 4 : 6;
    }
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

char* putByte(char* out, unsigned byte) {
  out[0] = '\\';
  out[1] = 'x';
  out[2] = kHex[(byte >> 4) & 0xF];
  out[3] = kHex[byte & 0xF];
  return out + 4;
}

// Writes the literal of `text` in `form`, which must be UTF-8, into the room at `out` (its size is
// literalSize plus the two quotation marks) and gives the end. The literal reads back as the
// same string.
char* putLiteral(char* out, std::string_view text, LiteralForm form) {
  const std::array<unsigned char, 256>& sizes = sizesOf(form);
  *out++ = form.quote;
  size_t i = 0;
  while (i < text.size()) {
    size_t run = i;
    while (run < text.size() && sizes[static_cast<unsigned char>(text[run])] == 1) ++run;
    out = put(out, text.substr(i, run - i));
    i = run;
    if (i == text.size()) break;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const char32_t code = decodeUtf8(text, &i).value_or(0xFFFD);
      if (code > 0xFFFF) {
        out = putUnit(out, 0xD800 + ((code - 0x10000) >> 10));
        out = putUnit(out, 0xDC00 + ((code - 0x10000) & 0x3FF));
      } else if (code <= 0xFF && form.hexEscapes) {
        out = putByte(out, code);
      } else {
        out = putUnit(out, code);
      }
      continue;
    }
    ++i;
    char letter = 0;
    switch (c) {
      case '\\':
        letter = '\\';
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
        if (c == static_cast<unsigned char>(form.quote)) {
          letter = form.quote;
          break;
        }
        out = form.hexEscapes ? putByte(out, c) : putUnit(out, c);
        continue;
    }
    *out++ = '\\';
    *out++ = letter;
  }
  *out++ = form.quote;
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
  const std::optional<size_t> saveSize = saveText ? literalSize(*saveText, kSaveForm) : 0;
  const std::optional<size_t> versionSize = literalSize(version, kJsStringForm);
  const std::string_view menuLine = debug ? std::string_view() : kNoContextMenu;
  if (saveSize && versionSize) {
    // Sized exactly and written in place, so the script takes no more memory than its text.
    const size_t saveLiteral = saveText ? *saveSize + 2 : kNull.size();
    std::string script(kHead.size() + saveLiteral + kMiddle.size() + *versionSize + 2 +
                           kTail.size() + menuLine.size() + kEnd.size(),
                       '\0');
    char* out = put(script.data(), kHead);
    out = saveText ? putLiteral(out, *saveText, kSaveForm) : put(out, kNull);
    out = put(out, kMiddle);
    out = putLiteral(out, version, kJsStringForm);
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
