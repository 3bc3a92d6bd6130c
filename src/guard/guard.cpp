#include "guard/guard.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace cinderhold::guard {
namespace {

// Process names of well-known memory editors, cheat tools and debuggers aimed at game processes,
// in lower case and without a ".exe" suffix: Windows names its executables with one, in any case,
// and Linux sees Windows tools that run under Wine by those names. General-purpose developer
// debuggers such as gdb are deliberately absent.
constexpr std::array<std::string_view, 17> kForbiddenTools = {
    "cheatengine",
    "cheat engine",
    "cheatengine-i386",
    "cheatengine-x86_64",
    "cheatengine-x86_64-sse4-avx2",
    "scanmem",
    "gameconqueror",
    "pince",
    "ugtrain",
    "artmoney",
    "squalr",
    "x32dbg",
    "x64dbg",
    "x96dbg",
    "ollydbg",
    "gameguardian",
    "wemod",
};

// The name as the list spells it: lower case, no ".exe".
std::string comparable_name(std::string_view name) {
  std::string result(name);
  std::transform(result.begin(), result.end(), result.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  constexpr std::string_view kExe = ".exe";
  if (result.size() > kExe.size() && result.ends_with(kExe))
    result.resize(result.size() - kExe.size());
  return result;
}

}  // namespace

std::string_view base_name(std::string_view path) {
  std::size_t separator = path.find_last_of("/\\");
  return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

std::optional<std::string> find_forbidden_tool(const ProcessLister& list) {
  for (const std::string& name : list()) {
    std::string comparable = comparable_name(name);
    auto listed = std::find(kForbiddenTools.begin(), kForbiddenTools.end(), comparable);
    if (listed != kForbiddenTools.end()) return std::string(*listed);
  }
  return std::nullopt;
}

}  // namespace cinderhold::guard
