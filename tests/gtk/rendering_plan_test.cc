/*
 * Checks how a GL renderer text is turned into a rendering plan: a table pairs texts with whether
 * they mean software rendering, one test runs the classifier and the planner over it, and the
 * other compares whole plans with a default-made one.
 */
#include "gtk/rendering_plan.h"

#include <gtest/gtest.h>

#include <string_view>

namespace kavo {
namespace {

struct RendererCase {
  std::string_view renderer;
  bool software;
};

// GL_RENDERER texts as drivers report them.
constexpr RendererCase kRenderers[] = {
    {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
    {"softpipe", true},
    {"Mesa DRI swrast", true},
    {"zink (llvmpipe (LLVM 15.0.6, 256 bits))", true},
    {"zink Vulkan 1.3(llvmpipe (LLVM 15.0.6, 256 bits) (MESA_LLVMPIPE))", true},
    {"virgl (LLVMPIPE (LLVM 15.0.6, 256 bits))", true},
    {"Google SwiftShader", true},
    {"ANGLE (Google, Vulkan 1.3.0 (SwiftShader Device (Subzero) (0x0000C0DE)), SwiftShader driver)",
     true},
    {"Software Rasterizer", true},
    {"D3D12 (Microsoft Basic Render Driver)", true},
    {"D3D12 (NVIDIA GeForce RTX 3060)", false},
    {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
    {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-18-amd64)", false},
    {"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
    {"virgl (AMD Radeon RX 6600)", false},
    {"Apple M1", false},
    {"", false},  // not read: no guess
};

TEST(RenderingPlanTest, SoftwareRenderersPaintOnTheCpuAndStartWithoutCompositing) {
  for (const RendererCase& c : kRenderers) {
    SCOPED_TRACE(c.renderer);
    EXPECT_EQ(isSoftwareRenderer(c.renderer), c.software);
    // The planner gets the raw text, not the verdict above, so both must reach the same answer on
    // their own: "softpipe" turns both flags off, "Apple M1" leaves both on.
    const RenderingPlan plan = planRendering(c.renderer);
    EXPECT_EQ(plan.glPainting, !c.software);
    EXPECT_EQ(plan.compositingFromStart, !c.software);
  }
}

TEST(RenderingPlanTest, UnknownRendererKeepsEveryEngineDefault) {
  // Together with the empty row of the table, this fixes both flags of a default plan at true.
  EXPECT_EQ(planRendering(""), RenderingPlan{});
  EXPECT_EQ(planRendering("Some Future GPU 9000"), RenderingPlan{});
}

}  // namespace
}  // namespace kavo
