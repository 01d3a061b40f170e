#include "gtk/media_shim.h"

#include "embedded/gtk/media_shim_js.h"

namespace kavo {

// The text is gtk/media_shim.js, written in the ES2017 that WebKitGTK runs, as one function that
// touches only what it saved from the page's globals at document start, so a game that later
// replaces fetch or URL does not change how its media loads.
std::string_view mediaShimScript() { return embedded::kMediaShimJs; }

}  // namespace kavo
