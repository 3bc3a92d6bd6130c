// Starts the engine as the launcher does, from its own folder: a missing loader, a loader without
// its entry, or a runtime that is not installed each end in the runtime-missing message.
#include <cstdio>
#include <string>

#include "shell/webview2/engine_loader.h"

int main() {
  using namespace cinderhold::shell::webview2;
  cinderhold::base::Status failure = cinderhold::base::Status::ok();
  std::unique_ptr<EngineLoader> loader = EngineLoader::load(failure);
  if (!loader) exit_runtime_missing("Cinderhold", failure.message());
  if (std::string unusable = loader->check_runtime("Cinderhold"); !unusable.empty()) {
    exit_runtime_unusable("Cinderhold", unusable);
  }
  HRESULT result = loader->create_environment()(nullptr, nullptr, nullptr, nullptr);
  if (FAILED(result)) exit_runtime_missing("Cinderhold", environment_failure_reason(result));
  std::printf("engine started\n");
  return 0;
}
