/*
 * Turns the usable screen area into a first window size: the design size is kept or scaled by one
 * factor, then raised to the minimum.
 */
#include "shell/window_size.h"

#include <algorithm>
#include <cmath>

namespace kavo {

namespace {
constexpr double kScreenShare = 0.95;
constexpr double kTitleBarAllowance = 28;
}  // namespace

Size contentSize(std::optional<Size> visibleArea) {
  const Size area = visibleArea.value_or(Size{1600, 1000});
  const double usableWidth = kScreenShare * area.width;
  const double usableHeight = kScreenShare * area.height - kTitleBarAllowance;
  Size size = kDesignContentSize;
  if (!(usableWidth >= kDesignContentSize.width && usableHeight >= kDesignContentSize.height)) {
    // The tighter direction sets the scale: 1366 x 768 leaves 1297.7 x 701.6, so 0.7016 gives 1123
    // x 702.
    const double scale =
        std::min(usableHeight / kDesignContentSize.height, usableWidth / kDesignContentSize.width);
    // std::round rounds halves away from zero.
    size = {std::round(kDesignContentSize.width * scale),
            std::round(kDesignContentSize.height * scale)};
  }
  // Applied last, so on a small screen the result may exceed the usable area.
  size.width = std::max(size.width, kMinimumContentSize.width);
  size.height = std::max(size.height, kMinimumContentSize.height);
  return size;
}

}  // namespace kavo
