// The probes of a test run keep their single-instance locks in a private runtime folder of that run
// (handed to them through XDG_RUNTIME_DIR), removed at its end, rather than leaving a per-user
// folder under /tmp behind for every identifier they use.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

class PrivateRuntimeFolder {
 public:
  PrivateRuntimeFolder() {
    char pattern[] = "/tmp/shell-runtime-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return;
    path_ = pattern;
    ::setenv("XDG_RUNTIME_DIR", pattern, 1);
  }
  ~PrivateRuntimeFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  PrivateRuntimeFolder(const PrivateRuntimeFolder&) = delete;
  PrivateRuntimeFolder& operator=(const PrivateRuntimeFolder&) = delete;

 private:
  std::string path_;
};
