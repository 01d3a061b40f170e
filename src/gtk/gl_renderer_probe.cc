#include "gtk/gl_renderer_probe.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstring>

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#if KAVO_TEST_HOOKS
#include <glib.h>
#endif

namespace kavo {

namespace {

constexpr unsigned kGlRenderer = 0x1F01;  // GL_RENDERER
using GetString = const unsigned char* (*)(unsigned);

EGLDisplay eglDisplayFor(GdkDisplay* display) {
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(display)) {
    return eglGetPlatformDisplay(EGL_PLATFORM_X11_KHR, gdk_x11_display_get_xdisplay(display),
                                 nullptr);
  }
#endif
  // Not probed on Wayland: a second EGL user of GDK's wl_display was seen to leave GTK's final
  // flush waiting forever on a read another thread had claimed; Wayland keeps WebKit's defaults
  // until that is understood.
  (void)display;
  return EGL_NO_DISPLAY;
}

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

}  // namespace

std::string probeGlRenderer(GdkDisplay* display) {
#if KAVO_TEST_HOOKS
  if (const char* forced = g_getenv("KAVO_TEST_GL_RENDERER")) return forced;
#endif
  if (display == nullptr) return {};
  EGLDisplay egl = eglDisplayFor(display);
  if (egl == EGL_NO_DISPLAY || !eglInitialize(egl, nullptr, nullptr)) return {};
  return readRenderer(egl);
}

}  // namespace kavo
