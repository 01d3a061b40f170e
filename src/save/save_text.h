// The "json" text of a plain save on its way from the page to the disk. The platform layer reads
// it out of the posted value only when it is asked for, so a save that a later one replaces before
// it is written is never read. Main thread only.
#pragma once

#include <string_view>

namespace kavo {

class SaveText {
 public:
  virtual ~SaveText() = default;
  // The text as UTF-8. The first call reads it; later calls give the same bytes.
  virtual std::string_view read() = 0;
};

}  // namespace kavo
