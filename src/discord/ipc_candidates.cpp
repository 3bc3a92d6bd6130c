/*
 * Builds the ordered lists of endpoint names that a connection attempt walks through. Environment
 * variables are read through the callback the caller passes in, and the list builders do not check
 * whether any endpoint exists.
 */
#include "discord/ipc_candidates.h"

#include <array>

namespace cinderhold::discord {

std::string ipc_base_folder(const EnvironmentLookup& environment) {
  for (std::string_view name : {"XDG_RUNTIME_DIR", "TMPDIR", "TMP", "TEMP"}) {
    std::optional<std::string> value = environment(name);
    if (value && !value->empty()) return *value;
  }
  return "/tmp";
}

std::vector<std::string> ipc_socket_candidates(std::string_view base_folder) {
  static constexpr std::array<std::string_view, 4> kSubfolders = {
      "", "app/com.discordapp.Discord/", ".flatpak/com.discordapp.Discord/xdg-run/",
      "snap.discord/"};
  std::string base(base_folder);
  // A base with or without its final slash gives the same paths: "/tmp" and "/tmp/" both start
  // with "/tmp/discord-ipc-0".
  if (base.empty() || base.back() != '/') base.push_back('/');
  std::vector<std::string> candidates;
  for (int index = 0; index < kIpcIndexCount; ++index) {
    for (std::string_view subfolder : kSubfolders) {
      candidates.push_back(base + std::string(subfolder) + "discord-ipc-" + std::to_string(index));
    }
  }
  return candidates;
}

std::vector<std::string> ipc_pipe_names() {
  std::vector<std::string> names;
  for (int index = 0; index < kIpcIndexCount; ++index) {
    names.push_back("\\\\?\\pipe\\discord-ipc-" + std::to_string(index));
  }
  return names;
}

}  // namespace cinderhold::discord
