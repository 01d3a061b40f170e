#include "gtk/window_frame.h"

#include <algorithm>
#include <cstdint>

#include "desktop/main_loop.h"

namespace kavo {

namespace {

// Length of the overlap of [a, a + aLength) and [b, b + bLength), 0 when they do not meet.
int64_t overlap(int64_t a, int64_t aLength, int64_t b, int64_t bLength) {
  return std::max<int64_t>(0, std::min(a + aLength, b + bLength) - std::max(a, b));
}

}  // namespace

std::optional<OpeningFrame> openingFrame(const std::optional<WindowFrame>& remembered,
                                         const std::vector<ScreenArea>& monitors, int minimumWidth,
                                         int minimumHeight) {
  if (!remembered) return std::nullopt;
  const WindowFrame& f = *remembered;
  if (f.width < minimumWidth || f.height < minimumHeight) return std::nullopt;
  if (monitors.empty()) return OpeningFrame{f.width, f.height, std::nullopt};

  const ScreenArea* target = &monitors.front();
  int64_t bestArea = 0;
  bool onSomeMonitor = false;
  for (const ScreenArea& m : monitors) {
    const int64_t across = overlap(f.x, f.width, m.x, m.width);
    const int64_t down = overlap(f.y, f.height, m.y, m.height);
    if (across * down > bestArea) {
      bestArea = across * down;
      target = &m;
    }
    if (across >= kFrameMinimumOverlap && down >= kFrameMinimumOverlap) onSomeMonitor = true;
  }

  OpeningFrame opening;
  // A window larger than the monitor it opens on would hide its own edges; the minimum still
  // wins, as the game cannot be laid out below it.
  opening.width = std::max(minimumWidth, std::min(f.width, target->width));
  opening.height = std::max(minimumHeight, std::min(f.height, target->height));
  if (onSomeMonitor) opening.position = OpeningFrame::Position{f.x, f.y};
  return opening;
}

GeometryRecorder::GeometryRecorder(WindowFrameStore& store, MainLoop& loop, std::string name,
                                   std::chrono::milliseconds wait,
                                   std::function<std::optional<WindowFrame>()> current)
    : store_(store),
      loop_(loop),
      name_(std::move(name)),
      wait_(wait),
      current_(std::move(current)),
      written_(store.loadFrame(name_)) {}

GeometryRecorder::~GeometryRecorder() = default;

void GeometryRecorder::frameChanged() {
  if (waiting_) return;  // the running wait reads the frame at its end
  waiting_ = std::make_shared<int>(0);
  std::weak_ptr<int> token = waiting_;
  loop_.after(wait_, [this, token] {
    if (token.expired()) return;
    waiting_.reset();
    writeIfChanged();
  });
}

void GeometryRecorder::flush() {
  waiting_.reset();
  writeIfChanged();
}

void GeometryRecorder::writeIfChanged() {
  const std::optional<WindowFrame> frame = current_ ? current_() : std::nullopt;
  if (!frame || frame == written_) return;
  store_.saveFrame(name_, *frame);
  written_ = frame;
}

}  // namespace kavo
