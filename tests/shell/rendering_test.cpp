/*
 * Checks how a rendering mode is chosen from the GL renderer's name and from the user's own
 * request, which takes precedence when there is one.
 */
#include "shell/rendering.h"

#include <gtest/gtest.h>

namespace cinderhold::shell {
namespace {

// Passes no user request, so the name alone decides. Single words can mislead: LLVM 15.0.6 appears
// in both the llvmpipe and the radeonsi name, and D3D12 is judged by the adapter in its brackets.
// An empty or blank name counts as having no GL.
TEST(Rendering, SoftwareRasterisersAndNoGlChooseTheMemorySavingMode) {
  struct Case {
    const char* renderer;
    RenderingMode mode;
  };
  const Case cases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", RenderingMode::MemorySaving},
      {"softpipe", RenderingMode::MemorySaving},
      {"Software Rasterizer", RenderingMode::MemorySaving},
      {"Mesa DRI swrast", RenderingMode::MemorySaving},
      {"Google SwiftShader", RenderingMode::MemorySaving},
      {"D3D12 (Microsoft Basic Render Driver)", RenderingMode::MemorySaving},
      {"GDI Generic", RenderingMode::MemorySaving},
      {"", RenderingMode::MemorySaving},
      {"  ", RenderingMode::MemorySaving},
      // A virtual GPU that hands its work to the host's: the "LLVM" in it is the shader compiler.
      {"SVGA3D; build: RELEASE;  LLVM;", RenderingMode::Gpu},
      {"virgl (AMD Radeon RX 6600)", RenderingMode::Gpu},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", RenderingMode::Gpu},
      {"AMD Radeon RX 7900 XTX (radeonsi, navi31, LLVM 15.0.6, DRM 3.54, 6.5.0)",
       RenderingMode::Gpu},
      {"NVIDIA GeForce RTX 3060/PCIe/SSE2", RenderingMode::Gpu},
      {"D3D12 (NVIDIA GeForce GTX 1650)", RenderingMode::Gpu},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(choose_rendering_mode(std::nullopt, c.renderer), c.mode) << '"' << c.renderer << '"';
  }
}

// A request must match its word exactly: capitals or a trailing space make it no request at all,
// which leaves the choice to the renderer. The last two checks pair each request with a renderer
// that would choose the opposite mode.
TEST(Rendering, TheUsersRequestWinsOverTheRenderer) {
  EXPECT_EQ(requested_rendering_mode("gpu"), RenderingMode::Gpu);
  EXPECT_EQ(requested_rendering_mode("memory"), RenderingMode::MemorySaving);
  for (const char* other : {"", "GPU", "cairo", "memory "}) {
    EXPECT_EQ(requested_rendering_mode(other), std::nullopt) << '"' << other << '"';
  }
  EXPECT_EQ(choose_rendering_mode(RenderingMode::Gpu, "llvmpipe (LLVM 15.0.6, 256 bits)"),
            RenderingMode::Gpu);
  EXPECT_EQ(choose_rendering_mode(RenderingMode::MemorySaving, "NVIDIA GeForce RTX 3060/PCIe/SSE2"),
            RenderingMode::MemorySaving);
}

}  // namespace
}  // namespace cinderhold::shell
