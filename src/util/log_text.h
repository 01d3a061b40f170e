// The text of a log line made unambiguous. Log lines carry text the shell does not control (the
// game's own messages, bridge commands it refuses, file names), and a terminal or a log reader
// takes that text at its word: a line feed in it starts what looks like a new line of the shell's
// own, and an escape sequence can move the cursor, recolour or retitle the terminal.
//
// escapeLogText keeps every character of the text but writes the control characters as visible
// escapes, so one log call is always exactly one line and the terminal gets printable text only:
//
//   line feed U+000A          -> \n
//   carriage return U+000D    -> \r
//   other C0 controls and DEL -> \xHH   (two lower-case hex digits, e.g. ESC is \x1b)
//   C1 controls U+0080-U+009F -> \u00HH (e.g. U+009B, the one-character CSI, is \u009b)
//
// The tab is kept as it is. A backslash already in the text is not doubled: the escapes exist to
// keep lines whole and terminals inert, not to make the text reversible. Bytes that are not UTF-8
// are passed through unchanged; a lone byte 0x80-0x9F is not a C1 control in UTF-8.
//
// Pure functions; usable from any thread.
#pragma once

#include <string>
#include <string_view>

namespace kavo {

// Appends `text` to `out` with its control characters escaped as above. One pass; text without
// control characters is appended in runs, not byte by byte.
void appendEscapedLogText(std::string& out, std::string_view text);

// `text` with its control characters escaped as above.
std::string escapeLogText(std::string_view text);

}  // namespace kavo
