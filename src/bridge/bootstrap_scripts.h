// The two scripts the shell installs into every main-frame document load. The bootstrap script runs
// at document start, before any of the game's own script: it defines window.KavoNative (platform,
// version, the current save already parsed, and `post` for bridge messages), forwards the page's
// uncaught errors and rejected promises to the shell's log as "log" messages, and, outside debug
// mode, turns off the page's context menu. The style script runs at document end and keeps the page
// from scrolling or bouncing.
//
// The texts are bridge/bootstrap.js (a template with marked places for the save, the version and
// the line left out in debug mode) and bridge/style.js, embedded by the build. Only the script
// text lives here; installing it into the web view is the shell's business.
// Pure functions; usable from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kavo {

// Gives the bootstrap script: nineteen lines joined by line feeds, without a final line feed. The
// save travels as an escaped string literal that the page parses with its own JSON parser, so its
// content is never placed into the script as code; with no save (`saveText` empty) the literal is
// null. With `debug` on, the line that suppresses the context menu is left blank (two spaces).
//
// The literals read as exactly the strings that jsString's would, and the script is ASCII
// throughout: WebKit keeps an ASCII script at one byte per character, where a single other
// character would make it convert, hold and send the whole script, save included, as UTF-16 at
// twice the size. The version literal is jsString's with every character beyond ASCII written as
// a \u escape (a character beyond U+FFFF as its UTF-16 pair). The save literal is delimited by
// apostrophes, so the quotation marks that fill a JSON text stay unescaped, and writes what needs
// an escape up to U+00FF as \xhh: JavaScriptCore's lexer then reads it on its 8-bit fast path
// (LiteralForm::kAsciiJson and LiteralForm::kSave in js_string.h). When either text is not UTF-8,
// both literals keep jsString's form.
std::string bootstrapScript(std::optional<std::string_view> saveText, std::string_view version,
                            bool debug);

// Gives the style script: five lines joined by line feeds, without a final line feed.
std::string_view styleScript();

}  // namespace kavo
