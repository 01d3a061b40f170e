/*
 * Turns the number of quick endings in a row into a delay or a refusal.
 */
#include "shell/restart_backoff.h"

#include <algorithm>

namespace kavo {

RestartBackoff::Decision RestartBackoff::ended(std::chrono::milliseconds now) {
  const bool quick = lastRestart_ && now - *lastRestart_ < kQuickWindow;
  quickEndings_ = quick ? quickEndings_ + 1 : 0;
  if (quickEndings_ == 0) return Decision{};
  if (quickEndings_ >= kGiveUpAfter) return Decision{false, std::chrono::milliseconds{0}};
  std::chrono::milliseconds delay = kFirstDelay;
  // Quick endings 1 to 4 wait 500, 1000, 2000 and 4000 ms; the fifth returned above.
  for (int i = 1; i < quickEndings_ && delay < kLongestDelay; ++i) delay *= 2;
  return Decision{true, std::min(delay, kLongestDelay)};
}

}  // namespace kavo
