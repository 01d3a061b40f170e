// A width and a height in the desktop's logical pixels, as the screen and the window report them.
// Plain value; any thread.
#pragma once

namespace kavo {

struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};

}  // namespace kavo
