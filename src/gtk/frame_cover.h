// Keeps a widget's current picture on screen while the widget itself has none to show.
//
// When WebKitGTK's view enters accelerated compositing, the view drops the picture it painted
// without compositing at once, and draws the composited one only when the web process has
// rendered and sent its first frame: until then it draws nothing, and the window's background
// showed in the page's place (0.1-0.4 s on the test machine's software renderer, and for
// seconds with a full-window canvas at scale 2 on a loaded machine). A FrameCover copies what the
// view shows just before the switch and paints that copy under the view's own drawing until it
// is released: the view's composited frames are opaque and cover it as soon as there is one.
//
// Thread rules: main thread only.
#pragma once

#include <gtk/gtk.h>

#include <memory>

namespace kavo {

class FrameCover {
 public:
  explicit FrameCover(GtkWidget* widget) : widget_(widget) {}
  ~FrameCover() { release(); }
  FrameCover(const FrameCover&) = delete;
  FrameCover& operator=(const FrameCover&) = delete;

  // Copies what the widget shows now (by drawing it, at its window's scale) and paints the copy
  // in every later draw of the widget, below the widget's own drawing, until release(). Does
  // nothing when the widget is not drawn (not yet shown, or hidden) or already held.
  void hold();
  // Stops painting the copy and frees it; the widget is drawn again.
  void release();
  bool holding() const { return picture_ != nullptr; }

 private:
  struct SurfaceFree {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
  };
  static gboolean onDraw(GtkWidget* widget, cairo_t* cr, gpointer self) noexcept;

  GtkWidget* widget_;
  std::unique_ptr<cairo_surface_t, SurfaceFree> picture_;
  gulong handler_ = 0;
};

}  // namespace kavo
