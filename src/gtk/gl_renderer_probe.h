// Reads the name of the OpenGL renderer that the display's EGL gives this process (GL_RENDERER,
// e.g. "llvmpipe (LLVM 15.0.6, 256 bits)" or "AMD Radeon RX 6600 (navi23, ...)"), for the core's
// RenderingPlan. It makes one OpenGL ES context without a surface, reads the text and lets the
// context go. On X11 the EGL display is left initialised: WebKit opens the same one for its
// compositing, which then finds the driver already loaded instead of loading it a second time. On
// Wayland the probe reads it through a connection of its own to the compositor, closed again
// before it returns (GDK's connection is never used by a second EGL user).
//
// Test hook (builds with KAVO_TEST_HOOKS only): KAVO_TEST_GL_RENDERER, when set, is the answer
// and nothing is probed.
//
// Thread rules: main thread, after GTK is initialised.
#pragma once

#include <gdk/gdk.h>

#include <string>

namespace kavo {

// The GL_RENDERER text for `display` (X11 or Wayland), or empty when it cannot be read or the
// display is of another kind.
std::string probeGlRenderer(GdkDisplay* display);

}  // namespace kavo
