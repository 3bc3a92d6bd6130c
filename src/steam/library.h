// Loads the Steam client library at run time, so that a launcher without it still starts.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "steam/flat_api.h"

namespace cinderhold::steam {

// An open library with every entry point resolved; closed when destroyed.
class Library {
 public:
  struct Handle;

  Library(std::unique_ptr<Handle> handle, const FlatApi& api);
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  const FlatApi& api() const { return api_; }

 private:
  std::unique_ptr<Handle> handle_;
  FlatApi api_;
};

struct LoadResult {
  std::unique_ptr<Library> library;  // null on failure
  std::string failure;               // why it could not be loaded; empty on success
};

// The library's file name on this platform: "libsteam_api.so" or "steam_api64.dll".
std::string library_file_name();

// The library file beside the launcher's executable; empty when the executable cannot be found.
std::filesystem::path library_beside_launcher();

// Opens `file` and resolves every function of FlatApi. A missing file, a file that does not load
// and a missing function are failures with a reason text; a library that lacks a function which
// came with the oldest Steamworks SDK the launcher works with (1.61) is named as older than it.
LoadResult load_library(const std::filesystem::path& file);

}  // namespace cinderhold::steam
