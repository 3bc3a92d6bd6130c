// Starts the engine as the launcher does, from its own folder: a missing loader, a loader without
// its entry, or a runtime that is not installed each end in the runtime-missing message.
#include <cstdio>
#include <string>

#include "shell/webview2/engine_loader.h"

int main() {
  using namespace cinderhold::shell::webview2;
  auto loader = EngineLoader::load();
  if (!loader) exit_runtime_missing("Cinderhold", loader.message());
  if (cinderhold::base::Status usable = (*loader)->check_runtime("Cinderhold"); !usable) {
    exit_runtime_unusable("Cinderhold", usable.message());
  }
  HRESULT result = (*loader)->create_environment()(nullptr, nullptr, nullptr, nullptr);
  if (FAILED(result)) exit_runtime_missing("Cinderhold", environment_failure_reason(result));
  std::printf("engine started\n");
  return 0;
}
