// The game window's first size, worked out from the screen: the design size when it fits in 95% of
// the usable area (with room for the title bar), else that size scaled down to fit, never below
// the minimum. Pure; any thread.
#pragma once

#include <optional>

#include "desktop/size.h"

namespace kavo {

inline constexpr Size kDesignContentSize{1600, 1000};
inline constexpr Size kMinimumContentSize{960, 600};

// `visibleArea` is the screen without panels, or nothing when there is no screen (then a
// 1600 x 1000 screen is assumed). The result has whole-number dimensions.
Size contentSize(std::optional<Size> visibleArea);

}  // namespace kavo
