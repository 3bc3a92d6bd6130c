/*
 * Picks the drawing mode from two texts, the user's setting and the GL renderer's name; the name
 * counts only when the setting gave no mode.
 */
#include "shell/rendering.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace cinderhold::shell {
namespace {

std::string lower(std::string_view text) {
  std::string result(text);
  // The character is taken as unsigned because std::tolower is undefined for negative values other
  // than EOF.
  std::transform(result.begin(), result.end(), result.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return result;
}

}  // namespace

// The match is exact, so "GPU" or "gpu " asks for nothing.
std::optional<RenderingMode> requested_rendering_mode(std::string_view value) {
  if (value == "gpu") return RenderingMode::Gpu;
  if (value == "memory") return RenderingMode::MemorySaving;
  return std::nullopt;
}

bool is_software_renderer(std::string_view gl_renderer) {
  std::string name = lower(gl_renderer);
  // A name of only spaces and tabs is treated like an empty one.
  if (name.find_first_not_of(" \t") == std::string::npos) return true;
  // Mesa's rasterisers (llvmpipe, softpipe, the classic swrast), Google's SwiftShader and the
  // Windows fallbacks (GDI's OpenGL 1.1, the Basic Render Driver under D3D12).
  static constexpr std::string_view kSoftware[] = {
      "llvmpipe",    "softpipe",           "swrast", "software rasterizer", "swiftshader",
      "gdi generic", "basic render driver"};
  // Markers are looked for anywhere in the lowered name, so "Google SwiftShader" matches
  // "swiftshader"; a new marker must be in lower case.
  return std::any_of(std::begin(kSoftware), std::end(kSoftware), [&](std::string_view marker) {
    return name.find(marker) != std::string::npos;
  });
}

RenderingMode choose_rendering_mode(std::optional<RenderingMode> requested,
                                    std::string_view gl_renderer) {
  // A request for Gpu holds even on a software rasteriser.
  if (requested) return *requested;
  return is_software_renderer(gl_renderer) ? RenderingMode::MemorySaving : RenderingMode::Gpu;
}

}  // namespace cinderhold::shell
