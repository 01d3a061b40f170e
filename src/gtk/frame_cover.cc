#include "gtk/frame_cover.h"

namespace kavo {

void FrameCover::hold() {
  if (picture_ || !gtk_widget_is_drawable(widget_)) return;
  GdkWindow* window = gtk_widget_get_window(widget_);
  GtkAllocation area;
  gtk_widget_get_allocation(widget_, &area);
  if (window == nullptr || area.width < 1 || area.height < 1) return;
  // The page's view paints itself opaque (its background colour is), so the copy needs no alpha;
  // in device pixels (the size this call takes) at the window's scale, so that it is as sharp as
  // the picture it stands for.
  const int scale = gtk_widget_get_scale_factor(widget_);
  cairo_surface_t* picture = gdk_window_create_similar_image_surface(
      window, CAIRO_FORMAT_RGB24, area.width * scale, area.height * scale, scale);
  if (cairo_surface_status(picture) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(picture);
    return;
  }
  cairo_t* cr = cairo_create(picture);
  gtk_widget_draw(widget_, cr);
  cairo_destroy(cr);
  picture_.reset(picture);
  // Ahead of the widget's own drawing, which is the class handler of "draw" (run last).
  handler_ = g_signal_connect(widget_, "draw", G_CALLBACK(onDraw), this);
}

void FrameCover::release() {
  if (!picture_) return;
  g_signal_handler_disconnect(widget_, handler_);
  handler_ = 0;
  picture_.reset();
  gtk_widget_queue_draw(widget_);
}

gboolean FrameCover::onDraw(GtkWidget*, cairo_t* cr, gpointer data) noexcept {
  auto* self = static_cast<FrameCover*>(data);
  cairo_save(cr);
  cairo_set_source_surface(cr, self->picture_.get(), 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
  return FALSE;
}

}  // namespace kavo
