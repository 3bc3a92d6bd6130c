/*
 * Parses the configured address anew on each call and treats a failure as fatal, leaving callers
 * no error to handle.
 */
#include "launch/endpoints.h"

#include "base/diagnostics.h"
#include "config/config.h"

namespace cinderhold::launch {

url::Url resolve_game_address() {
  auto parsed = url::parse(config::kGameAddress);
  if (!parsed) base::fatal("valid default game url");
  return *std::move(parsed);
}

}  // namespace cinderhold::launch
