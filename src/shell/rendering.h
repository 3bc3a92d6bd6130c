// How the windows draw: on the GPU, or in a memory-saving mode where the only GL on offer is a
// software rasteriser (there, GPU compositing only adds memory). Decided once at start.
#pragma once

#include <optional>
#include <string_view>

namespace cinderhold::shell {

enum class RenderingMode {
  // The engine's own acceleration and the toolkit's default renderer.
  Gpu,
  // No accelerated compositing of pages and a CPU renderer for the windows.
  MemorySaving,
};

// The environment variable through which the user picks a mode: "gpu" or "memory".
inline constexpr std::string_view kRenderingVariable = "CINDERHOLD_RENDERING";

// The mode a value of kRenderingVariable asks for; absent for any other text.
std::optional<RenderingMode> requested_rendering_mode(std::string_view value);

// Whether a GL_RENDERER string names a software rasteriser. An empty string (no GL at all)
// counts as software.
bool is_software_renderer(std::string_view gl_renderer);

// The user's request when there is one, otherwise what the display's GL renderer makes worth it.
RenderingMode choose_rendering_mode(std::optional<RenderingMode> requested,
                                    std::string_view gl_renderer);

}  // namespace cinderhold::shell
