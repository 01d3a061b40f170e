// How the web view draws on this machine, decided from the name of the machine's OpenGL renderer
// (the GL_RENDERER text the desktop reads once at start).
//
// WebKit composites the page with OpenGL and, by default, also paints the page's tiles and its 2D
// canvases with OpenGL. On a GPU that is the fast path. On a software renderer (Mesa's llvmpipe,
// softpipe or swrast, SwiftShader, ...) every one of those GL shaders is compiled by the CPU
// before the first picture, which kept the first frame of a canvas game seconds behind its
// "ready", and painting on the CPU through GL is no faster than painting on the CPU directly. So
// with a software renderer the tiles and 2D canvases are painted on the CPU while compositing
// (and with it WebGL) stays available. Compositing itself starts off on a software renderer:
// its start-up (more shaders, the first commit of a layer tree) held the first picture of every
// page a second or more behind "ready", while a page drawn without it shows in about half a
// second. A busy canvas, though, draws slower without compositing (WebGL far slower), so the
// shell turns compositing on once the page's first canvas (2D or WebGL) has painted its first
// picture. Pages without a canvas stay on the quick path.
//
// A renderer that is not known to be software, and a renderer that could not be read at all,
// keep WebKit's defaults: nothing is changed on a guess.
//
// Thread rules: pure functions.
#pragma once

#include <string_view>

namespace kavo {

struct RenderingPlan {
  // Page tiles and 2D canvases painted with OpenGL (WebKit's default) rather than on the CPU.
  bool glPainting = true;
  // Accelerated compositing from the start (WebKit's default). When false the page is drawn
  // without it until its first canvas has painted its first frames.
  bool compositingFromStart = true;

  bool operator==(const RenderingPlan&) const = default;
};

// Whether the GL_RENDERER text names a renderer that runs on the CPU. Empty: unknown, false.
bool isSoftwareRenderer(std::string_view glRenderer);

// The plan for a machine whose GL_RENDERER text is `glRenderer` (empty when it could not be read).
RenderingPlan planRendering(std::string_view glRenderer);

}  // namespace kavo
