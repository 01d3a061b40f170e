#include "bridge/console_script.h"

#include "embedded/bridge/console_js.h"

namespace kavo {

// The text is bridge/console.js. Only what it saved at document start is used later, so a page
// that replaces JSON or the message handler does not break its own logging, and a value that
// throws while being described costs one line, never the page's call.
std::string_view consoleScript() { return embedded::kConsoleJs; }

}  // namespace kavo
