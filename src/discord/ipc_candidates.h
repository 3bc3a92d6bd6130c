// Where the Discord client listens for local IPC connections, in the order the launcher tries them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cinderhold::discord {

inline constexpr int kIpcIndexCount = 10;  // discord-ipc-0 to discord-ipc-9

// Answers an environment variable's value, or nothing when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The folder that holds the Unix sockets: the first of XDG_RUNTIME_DIR, TMPDIR, TMP and TEMP that
// is set and not empty, else "/tmp".
std::string ipc_base_folder(const EnvironmentLookup& environment);

// The Unix socket paths in the order they are tried: for each index from 0 to 9, the socket in the
// base folder itself, then inside the Flatpak sandbox folders "app/com.discordapp.Discord/" and
// ".flatpak/com.discordapp.Discord/xdg-run/", then inside the Snap folder "snap.discord/".
std::vector<std::string> ipc_socket_candidates(std::string_view base_folder);

// The Windows named pipes, "\\?\pipe\discord-ipc-0" to "\\?\pipe\discord-ipc-9", in that order.
std::vector<std::string> ipc_pipe_names();

}  // namespace cinderhold::discord
