#include "launch/endpoints.h"

#include "config/config.h"
#include "shell/diagnostics.h"

namespace cinderhold::launch {

url::Url resolve_game_address() {
  auto parsed = url::parse(config::kGameAddress);
  if (!parsed) shell::fatal("valid default game url");
  return *std::move(parsed);
}

}  // namespace cinderhold::launch
