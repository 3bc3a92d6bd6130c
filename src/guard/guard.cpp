#include "guard/guard.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace cinderhold::guard {
namespace {

// Process names of well-known memory editors, cheat tools and debuggers aimed at game processes,
// in lower case and without a ".exe" suffix (Windows tools run here under Wine). General-purpose
// developer debuggers such as gdb are deliberately absent.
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

// The whole file, or nothing when it cannot be read (the process has gone or is not ours to see).
std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::string content{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  if (file.bad()) return std::nullopt;
  return content;
}

bool is_process_id(const std::string& name) {
  return !name.empty() && std::all_of(name.begin(), name.end(),
                                      [](unsigned char c) { return std::isdigit(c) != 0; });
}

}  // namespace

std::string_view base_name(std::string_view path) {
  std::size_t separator = path.find_last_of("/\\");
  return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

std::vector<std::string> running_processes() {
  std::vector<std::string> names;
  std::error_code error;
  std::filesystem::directory_iterator entries("/proc", error);
  if (error) return names;
  for (auto entry = entries; entry != std::filesystem::directory_iterator();
       entry.increment(error)) {
    if (error) break;
    if (!is_process_id(entry->path().filename().string())) continue;
    std::optional<std::string> comm = read_file(entry->path() / "comm");
    if (!comm) continue;
    if (!comm->empty() && comm->back() == '\n') comm->pop_back();
    if (!comm->empty()) names.push_back(*comm);
    // Kernel threads have an empty command line; otherwise argv[0] ends at the first NUL.
    std::optional<std::string> command_line = read_file(entry->path() / "cmdline");
    if (!command_line || command_line->empty()) continue;
    std::string program(base_name(command_line->c_str()));
    if (!program.empty() && program != *comm) names.push_back(std::move(program));
  }
  return names;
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
