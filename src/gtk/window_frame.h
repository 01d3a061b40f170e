// The game window's remembered geometry: where the window was and how big it was when the player
// last moved or resized it, kept in the settings key file under the window's geometry group
// ("KavoDashMainWindow") and given back at the next start in place of the computed, centred
// frame.
//
// A frame is the window's outer position on the desktop (the top-left corner of the window
// manager's frame, as gtk_window_get_position reports it and gtk_window_move takes it) and the
// size of the window itself (gtk_window_get_size and gtk_window_set_default_size). Only the
// ordinary state is remembered: while the window is maximised, full screen or minimised its last
// ordinary frame stays, so the next start opens it as the player last arranged it.
//
// openingFrame() decides what of a remembered frame is used; GeometryRecorder writes changes, a
// few at a time. Neither touches GTK, so both are tested without a display.
//
// Thread rules: main thread only.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kavo {

class MainLoop;

struct WindowFrame {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const WindowFrame&) const = default;
};

// A rectangle of the desktop, e.g. a monitor's workarea (without panels).
struct ScreenArea {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// How the window opens when a remembered frame is used: always its size, and its position when
// that is on a monitor (otherwise the window is centred).
struct OpeningFrame {
  int width = 0;
  int height = 0;
  struct Position {
    int x = 0;
    int y = 0;
    bool operator==(const Position&) const = default;
  };
  std::optional<Position> position;
  bool operator==(const OpeningFrame&) const = default;
};

// How much of the window must lie on one monitor's usable area, in each direction, for its
// remembered position to count as on that monitor: enough to see it and to take hold of it.
inline constexpr int kFrameMinimumOverlap = 64;

// What of `remembered` the window opens with, given the usable areas of the monitors and the
// window's smallest size. Nothing (use the computed, centred frame) when there is no remembered
// frame or it is smaller than the minimum in either direction. Otherwise its size, shrunk to the
// usable area of the monitor it opens on (the one it overlaps most, else the first) but never
// below the minimum; and its position when at least kFrameMinimumOverlap pixels of it in each
// direction lie on some monitor, else no position: a frame left on a monitor that is gone opens
// centred rather than out of sight. Without any monitor the size is kept as it is.
std::optional<OpeningFrame> openingFrame(const std::optional<WindowFrame>& remembered,
                                         const std::vector<ScreenArea>& monitors, int minimumWidth,
                                         int minimumHeight);

// Where remembered frames are kept. The real store is the settings key file (KeyFileSettings).
class WindowFrameStore {
 public:
  virtual ~WindowFrameStore() = default;
  // The frame stored under `name`, or nothing when there is none or it cannot be read whole.
  virtual std::optional<WindowFrame> loadFrame(const std::string& name) const = 0;
  // Stores `frame` under `name` durably; a failure is the store's to report.
  virtual void saveFrame(const std::string& name, const WindowFrame& frame) = 0;
};

// Writes the window's frame to the store as it changes. A move or resize arrives as a stream of
// configure notices; the first one starts a short wait, and when it ends the frame is read afresh
// and written if it differs from what the store holds. Reading it at the end of the wait, rather
// than taking the frame a notice carried, keeps the frame of a window that was just made full
// screen or maximised out of the store, since those states are often reported after the size.
class GeometryRecorder {
 public:
  // `current` gives the window's ordinary frame now, or nothing while it is maximised, full
  // screen, minimised or not shown. `store` and `loop` must outlive this object.
  GeometryRecorder(WindowFrameStore& store, MainLoop& loop, std::string name,
                   std::chrono::milliseconds wait,
                   std::function<std::optional<WindowFrame>()> current);
  ~GeometryRecorder();
  GeometryRecorder(const GeometryRecorder&) = delete;
  GeometryRecorder& operator=(const GeometryRecorder&) = delete;

  // The frame remembered from an earlier run (read at construction).
  const std::optional<WindowFrame>& remembered() const { return written_; }
  // The window moved, was resized, or changed state: a write follows after the wait.
  void frameChanged();
  // Writes the current frame now if it changed (the application is ending); a wait that is
  // running ends without writing again.
  void flush();

 private:
  void writeIfChanged();

  WindowFrameStore& store_;
  MainLoop& loop_;
  const std::string name_;
  const std::chrono::milliseconds wait_;
  std::function<std::optional<WindowFrame>()> current_;
  std::optional<WindowFrame> written_;
  // Lets a timer that fires after this object is gone do nothing; a new token is made for every
  // wait, so flush() can cancel the running one by dropping it.
  std::shared_ptr<int> waiting_;
};

}  // namespace kavo
