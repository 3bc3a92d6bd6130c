/*
 * Thin wrappers over the Win32 loader that limit where DLLs are searched for and make a path
 * absolute before loading it.
 */
#include "os/windows_library.h"

#include <system_error>

namespace cinderhold::os {

bool set_default_dll_directories() {
  return SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS) != 0;
}

HMODULE load_own_library(const std::filesystem::path& file) {
  // LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR takes only a fully qualified path with backslashes.
  std::error_code ignored;
  std::filesystem::path full = std::filesystem::absolute(file, ignored);
  // absolute() gives an empty path on error; the path as given is tried instead.
  if (full.empty()) full = file;
  full.make_preferred();
  return LoadLibraryExW(full.c_str(), nullptr,
                        LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
}

}  // namespace cinderhold::os
