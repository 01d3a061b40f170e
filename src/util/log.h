// The shell's one log facility. A line is "[native] " + message + line feed, UTF-8, with no time
// stamp or level. Ordinary lines go to standard output, flushed at once so they keep their order
// in a pipe; error lines go to standard error in one write. Write errors are ignored.
// Control characters in a line (line feeds included) are written as escapes (see util/log_text.h),
// so one call always writes exactly one line and never a terminal control sequence.
// Main thread only (the two streams are not locked against each other).
#pragma once

#include <string_view>

namespace kavo {

void logLine(std::string_view message, bool error = false);

// Writes `line` and a line feed as they are (no prefix): used for the game's own "[game] " lines
// and the few lines that other parts write directly.
void writeRawLine(std::string_view line, bool toStderr);

}  // namespace kavo
