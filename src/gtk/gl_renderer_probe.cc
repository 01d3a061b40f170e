#include "gtk/gl_renderer_probe.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstring>

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#include <wayland-client.h>
#endif

#include <glib.h>

namespace kavo {

namespace {

constexpr unsigned kGlRenderer = 0x1F01;  // GL_RENDERER
using GetString = const unsigned char* (*)(unsigned);

bool hasExtension(EGLDisplay display, const char* name) {
  const char* list = eglQueryString(display, EGL_EXTENSIONS);
  if (list == nullptr) return false;
  const size_t length = std::strlen(name);
  for (const char* at = std::strstr(list, name); at != nullptr; at = std::strstr(at + 1, name)) {
    if ((at == list || at[-1] == ' ') && (at[length] == ' ' || at[length] == '\0')) return true;
  }
  return false;
}

std::string readRenderer(EGLDisplay display) {
  // A context needs neither a configuration nor a surface where these two extensions exist,
  // which Mesa and the proprietary drivers all offer.
  if (!hasExtension(display, "EGL_KHR_no_config_context") ||
      !hasExtension(display, "EGL_KHR_surfaceless_context") || !eglBindAPI(EGL_OPENGL_ES_API)) {
    return {};
  }
  const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 2, EGL_NONE};
  EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
  if (context == EGL_NO_CONTEXT) return {};
  std::string renderer;
  // The caller's current context, if any, is put back afterwards.
  EGLContext before = eglGetCurrentContext();
  EGLDisplay beforeDisplay = eglGetCurrentDisplay();
  EGLSurface beforeDraw = eglGetCurrentSurface(EGL_DRAW);
  EGLSurface beforeRead = eglGetCurrentSurface(EGL_READ);
  if (eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
    auto getString = reinterpret_cast<GetString>(eglGetProcAddress("glGetString"));
    const unsigned char* text = getString != nullptr ? getString(kGlRenderer) : nullptr;
    if (text != nullptr) renderer = reinterpret_cast<const char*>(text);
    if (before != EGL_NO_CONTEXT) {
      eglMakeCurrent(beforeDisplay, beforeDraw, beforeRead, before);
    } else {
      eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
  }
  eglDestroyContext(display, context);
  return renderer;
}

#ifdef GDK_WINDOWING_WAYLAND
// The renderer on Wayland, read through a connection of the probe's own to the compositor GDK
// talks to, which EGL asks for its device just as it does for GDK's connection (and so for the
// GPU WebKit draws with). GDK's own wl_display is not shared: a second EGL user of it was seen to
// leave GTK's final flush waiting forever on a read another thread had claimed. The EGL display
// is terminated and the connection closed before the answer is returned, so nothing of the probe
// outlives it. Only WAYLAND_DISPLAY is followed: where GDK was handed a socket (WAYLAND_SOCKET,
// which it used up) there is no telling which compositor that was, and the answer is "unknown".
std::string probeWayland() {
  const char* name = g_getenv("WAYLAND_DISPLAY");
  if (name == nullptr || *name == '\0') return {};
  // EGL's client extensions, which name the platforms it can open displays on.
  if (!hasExtension(EGL_NO_DISPLAY, "EGL_KHR_platform_wayland") &&
      !hasExtension(EGL_NO_DISPLAY, "EGL_EXT_platform_wayland")) {
    return {};
  }
  wl_display* connection = wl_display_connect(name);
  if (connection == nullptr) return {};
  std::string renderer;
  EGLDisplay egl = eglGetPlatformDisplay(EGL_PLATFORM_WAYLAND_KHR, connection, nullptr);
  if (egl != EGL_NO_DISPLAY && eglInitialize(egl, nullptr, nullptr)) {
    renderer = readRenderer(egl);
    eglTerminate(egl);
  }
  wl_display_disconnect(connection);
  return renderer;
}
#endif

}  // namespace

std::string probeGlRenderer(GdkDisplay* display) {
#if KAVO_TEST_HOOKS
  if (const char* forced = g_getenv("KAVO_TEST_GL_RENDERER")) return forced;
#endif
  if (display == nullptr) return {};
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(display)) {
    EGLDisplay egl =
        eglGetPlatformDisplay(EGL_PLATFORM_X11_KHR, gdk_x11_display_get_xdisplay(display), nullptr);
    if (egl == EGL_NO_DISPLAY || !eglInitialize(egl, nullptr, nullptr)) return {};
    // Left initialised: WebKit opens the same display and finds the driver loaded.
    return readRenderer(egl);
  }
#endif
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_DISPLAY(display)) return probeWayland();
#endif
  return {};
}

}  // namespace kavo
