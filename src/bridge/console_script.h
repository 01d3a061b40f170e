// The debug-only user script that copies the page's console output into the shell's log.
//
// With KAVO_DEBUG=1 a game maker sees what the page writes with console.log, info, warn, error
// and debug among the shell's own lines, as "[game] " lines on the stream that fits the level:
// log and info on standard output without a label, debug on standard output as "debug: ",
// warn and error on standard error as "warn: " and "error: " (the bridge's log command does the
// routing, see game_log.h). The console's own methods still run, so the inspector shows the same.
//
// The script is separate from the two bootstrap scripts, whose text stays the same in every
// mode, and is installed after them at document start, in the main frame, only in debug mode.
// Arguments are joined with spaces the way a console prints them: text as it is, errors with
// their stack, other values as JSON where they have a JSON form, and "%s", "%d", "%i", "%f",
// "%o", "%O" and "%c" in a first text argument filled from the arguments that follow. The text is
// bridge/console.js, embedded by the build.
#pragma once

#include <string_view>

namespace kavo {

std::string_view consoleScript();

}  // namespace kavo
