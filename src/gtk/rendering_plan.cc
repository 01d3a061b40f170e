#include "gtk/rendering_plan.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace kavo {

namespace {

// Names that the software rasterisers put in GL_RENDERER, lower case: Mesa's llvmpipe, softpipe
// and the old swrast, Zink or virgl over one of them (whose text names it too), lavapipe under
// Zink, Google's SwiftShader, Mesa's generic "Software Rasterizer", and Microsoft's Basic Render
// Driver (WARP, the CPU adapter that Mesa's D3D12 driver names under WSL).
constexpr std::array<std::string_view, 7> kSoftwareNames = {
    "llvmpipe",           "softpipe", "swrast", "lavapipe", "swiftshader", "software rasterizer",
    "basic render driver"};

}  // namespace

bool isSoftwareRenderer(std::string_view glRenderer) {
  std::string lower(glRenderer);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return std::any_of(kSoftwareNames.begin(), kSoftwareNames.end(),
                     [&](std::string_view name) { return lower.find(name) != std::string::npos; });
}

RenderingPlan planRendering(std::string_view glRenderer) {
  RenderingPlan plan;
  if (isSoftwareRenderer(glRenderer)) {
    plan.glPainting = false;
    plan.compositingFromStart = false;
  }
  return plan;
}

}  // namespace kavo
