// Turns text into a double-quoted script string literal, the only form in which the shell places
// text into page script (command words, relay replies, the save and version in the bootstrap
// script). The literal is a JSON string literal that also escapes U+2028 and U+2029, so it is safe
// both as JSON and as a JavaScript string literal, and it reads back as exactly the input text.
//
// What is escaped: quotation mark and backslash (\" and \\); line feed, carriage return, tab,
// backspace and form feed (\n \r \t \b \f); every other character below U+0020 as \u00xx with
// lower-case hex digits; U+2028 and U+2029 as \u2028 and \u2029. Everything else, the apostrophe,
// the solidus, DEL and all other non-ASCII characters included, is copied unchanged.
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

// Gives the script string literal of `text`, quotation marks included.
std::string jsString(std::string_view text);

// Appends the script string literal of `text` to `out`. Lets a caller build a larger script, or
// reuse one buffer, without an intermediate string.
void appendJsString(std::string& out, std::string_view text);

// The free room appendJsString works in beyond the current size of `out` for a text of
// `textSize` bytes: a caller that reserves this much (plus what it appends afterwards) ahead of
// the call avoids a second allocation for typical texts.
size_t jsStringRoom(size_t textSize);

// The script that delivers a command word to the page's command receiver:
// window.KavoGame && window.KavoGame.command("word"). A page without the receiver ignores it.
std::string commandScript(std::string_view word);

// The script that delivers a relay reply to the page:
// window.KavoNet && window.KavoNet.reply(id, status, "text"), id and status in decimal.
std::string relayReplyScript(long long id, long long status, std::string_view text);

}  // namespace kavo
