// Turns text into a script string literal, the only form in which the shell places text into page
// script (command words, relay replies, the save and version in the bootstrap script). One writer
// makes every literal; the form it writes is its parameter (see LiteralForm), and every form reads
// back as exactly the input text.
//
// jsString's form (LiteralForm::kJson) is a double-quoted JSON string literal that also escapes
// U+2028 and U+2029, so it is safe both as JSON and as a JavaScript string literal. What is
// escaped: quotation mark and backslash (\" and \\); line feed, carriage return, tab, backspace
// and form feed (\n \r \t \b \f); every other character below U+0020 as \u00xx with lower-case hex
// digits; U+2028 and U+2029 as \u2028 and \u2029. Everything else, the apostrophe, the solidus, DEL
// and all other non-ASCII characters included, is copied unchanged.
//
// The input is meant to be UTF-8. Bytes that are not valid UTF-8 (the shell never produces such
// text itself, but a caller may pass bytes from outside) still give a valid, safe literal: each
// maximal ill-formed subsequence, in the sense of the Unicode Standard's "best practice for U+FFFD
// substitution" (the rule browsers' TextDecoder follows), is replaced by one U+FFFD.
//
// Pure functions without state; usable from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kavo {

// The ways a literal is written.
enum class LiteralForm {
  // jsString's: the double-quoted JSON string literal described above.
  kJson,
  // The same literal in ASCII throughout: every character beyond ASCII written as \uxxxx (beyond
  // U+FFFF, the two escapes of its UTF-16 pair). WebKit keeps an ASCII script at one byte per
  // character, where a single other character makes it convert, hold and send the whole script as
  // UTF-16 at twice the size.
  kAsciiJson,
  // The bootstrap script's form for the save, ASCII throughout as well. JavaScriptCore's lexer
  // reads an 8-bit string literal on a fast path as long as it meets only one-letter and \x
  // escapes; the first \u sends the whole literal down a path that gathers it in 16-bit units and
  // narrows it again, about a third more work for a 5 MiB save. A save is JSON, full of quotation
  // marks and nearly free of apostrophes, so the literal is delimited by apostrophes (\' inside),
  // leaves quotation marks as they are, and writes the control characters other than the five
  // one-letter ones and the characters U+0080..U+00FF as \xhh; only characters beyond U+00FF
  // (U+2028 and U+2029 among them) take \u, as in kAsciiJson.
  kSave,
};

// Appends the literal of `text` in `form`, quotation marks included, to `out`. Gives false when
// `text` is not UTF-8: each ill-formed part then stands as one U+FFFD, written as the form writes
// that character. Lets a caller build a larger script, or reuse one buffer, without an
// intermediate string.
bool appendScriptLiteral(std::string& out, std::string_view text, LiteralForm form);

// Gives the script string literal of `text`, quotation marks included.
std::string jsString(std::string_view text);

// appendScriptLiteral in jsString's form.
void appendJsString(std::string& out, std::string_view text);

// The free room appendScriptLiteral works in beyond the current size of `out` for a text of
// `textSize` bytes, whatever the form: a caller that reserves this much (plus what it appends
// afterwards) ahead of the call avoids a second allocation for typical texts.
size_t jsStringRoom(size_t textSize);

// The script that delivers a command word to the page's command receiver:
// window.KavoGame && window.KavoGame.command("word"). A page without the receiver ignores it.
std::string commandScript(std::string_view word);

// The script that delivers a relay reply to the page:
// window.KavoNet && window.KavoNet.reply(id, status, "text"), id and status in decimal.
std::string relayReplyScript(long long id, long long status, std::string_view text);

}  // namespace kavo
